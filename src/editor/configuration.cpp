// The configuration by name: settings, their cells, values and checks, shared by every mode.
#include "editor/configuration.h"

#include "editor/duplicate_key.h"
#include "editor/main_flow.h"
#include "editor/parameter_block.h"
#include "image/image_writer.h"
#include "text/cp437.h"
#include "text/number_text.h"

namespace vx {

namespace {

// Two hex digits of either case that read as `value`: the cell need not be rewritten for it.
bool holdsValue(const std::string& text, int value) {
  return isHexPair(text) && parseHex(text) == value;
}

// A key cell as its symbol; a code the editor cannot show keeps its stored digits.
std::string keyText(const EepromCells& cells, int c) {
  const std::string symbol = symbolForCode(parseHex(cells[c]));
  return symbol.empty() ? cells[c] : symbol;
}

bool symbolValid(const EepromCells& cells, int c) {
  return !symbolForCode(parseHex(cells[c])).empty();
}

// Decimal digits only, as the timer fields take them; nullopt for anything else.
std::optional<int> decimalValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Past any range: the exact value no longer matters.
    value = value > 9999 ? value : value * 10 + (c - '0');
  }
  return value;
}

// Every key setting takes all sixteen symbols, as the device-ID prompt's text names them.
constexpr std::string_view kKeyRange = "0-9 A-D # *";

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

ParsedSetting refused(std::string complaint) {
  return {{}, std::move(complaint)};
}

std::vector<int> cellsOf(const Setting& s) {
  switch (s.kind) {
    case SettingKind::kMode:
      return {cell::kMode[s.channel]};
    case SettingKind::kMinutes:
      return {cell::kMinutes};
    case SettingKind::kSeconds:
      return {cell::kSeconds};
    case SettingKind::kDeviceId:
      return {cell::kDeviceId[0], cell::kDeviceId[1]};
    case SettingKind::kKey:
      return {cell::kActivation[s.channel]};
    case SettingKind::kReply:
      return {cell::kReply[s.channel]};
  }
  return {};
}

// The setting's cells that the image does not hold: "20", "5, 6".
std::string cellList(const Setting& s, const EepromCells& cells) {
  std::string text;
  for (int c : cellsOf(s)) {
    if (!cells[c].empty()) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(c);
  }
  return text;
}

Problem settingProblem(const Setting& s, const EepromCells& cells, std::string code,
                       std::string_view reason) {
  return {std::move(code), std::string(s.name),
          std::string(s.name) + " = " + settingText(cells, s) + ": " + std::string(reason), true};
}

}  // namespace

bool settingPresent(const EepromCells& cells, const Setting& setting) {
  for (int c : cellsOf(setting))
    if (cells[c].empty()) return false;
  return true;
}

std::string_view minutesComplaint(int minutes) {
  return minutes != 0 && minutes <= kMaxMinutes ? std::string_view() : kMinutesMessage;
}

std::string_view secondsComplaint(int seconds) {
  return seconds != 0 && seconds <= kMaxSeconds ? std::string_view() : kSecondsMessage;
}

std::string duplicateKeyMessage(std::string_view duplicated) {
  return "Char [" + std::string(duplicated) + "] already in use in other channel!";
}

const Setting* findSetting(std::string_view name) {
  for (const Setting& s : kSettings)
    if (s.name == name) return &s;
  return nullptr;
}

std::string settingText(const EepromCells& cells, const Setting& s) {
  switch (s.kind) {
    case SettingKind::kMode: {
      const int mode = parseHex(cells[cell::kMode[s.channel]]);
      return mode == 1 ? "timer" : mode == 0 ? "toggle" : toDecimal(mode);
    }
    case SettingKind::kMinutes:
      return toDecimal(parseHex(cells[cell::kMinutes]));
    case SettingKind::kSeconds:
      return toDecimal(parseHex(cells[cell::kSeconds]));
    case SettingKind::kDeviceId:
      return keyText(cells, cell::kDeviceId[0]) + keyText(cells, cell::kDeviceId[1]);
    case SettingKind::kKey:
      return keyText(cells, cell::kActivation[s.channel]);
    case SettingKind::kReply:
      return keyText(cells, cell::kReply[s.channel]);
  }
  return {};
}

ParsedSetting parseSetting(const Setting& s, std::string_view text) {
  const std::vector<int> at = cellsOf(s);
  const std::string value = upperCased(text);
  // Any of the sixteen symbols, so that every key an accepted image holds can be copied.
  auto symbols = [&](std::size_t length) -> ParsedSetting {
    if (value.size() != length)
      return refused(s.kind == SettingKind::kDeviceId
                         ? std::string(kDeviceIdMessage)
                         : quoted(text) + " is not one key of " + std::string(kKeyRange));
    ParsedSetting p;
    for (std::size_t k = 0; k < length; ++k) {
      if (kReplyKeys.find(value[k]) == std::string_view::npos)
        return refused(quoted(text.substr(k, 1)) + " is not one of " + std::string(kKeyRange));
      p.cells.emplace_back(at[k], codeForSymbol(value.substr(k, 1)));
    }
    return p;
  };
  switch (s.kind) {
    case SettingKind::kMode:
      if (value == "TIMER" || value == "1") return {{{at[0], 1}}, {}};
      if (value == "TOGGLE" || value == "0") return {{{at[0], 0}}, {}};
      return refused(quoted(text) + " is not timer or toggle [1=TIMER, 0=TOGGLE]");
    case SettingKind::kMinutes:
    case SettingKind::kSeconds: {
      const std::optional<int> v = decimalValue(text);
      if (!v) return refused(quoted(text) + " is not a whole number");
      // A timer no channel uses may hold any byte, as an image --show calls clean may: 0 is what
      // a run stores there. The whole check holds a timer in use to its prompt's range.
      if (*v > 255)
        return refused(utf8(s.kind == SettingKind::kMinutes ? kMinutesMessage : kSecondsMessage));
      return {{{at[0], *v}}, {}};
    }
    case SettingKind::kDeviceId:
      return symbols(2);
    case SettingKind::kKey:
      // * and # too: the prompts keep a stored one, so a copied configuration may hold them.
      return symbols(1);
    case SettingKind::kReply:
      return symbols(1);
  }
  return refused("unknown setting");
}

void storeSetting(EepromCells& cells, const ParsedSetting& parsed) {
  for (const auto& [c, value] : parsed.cells)
    if (!holdsValue(cells[c], value)) cells[c] = toHexPair(value);
}

std::string changeLine(const EepromCells& before, const EepromCells& after, const Setting& s) {
  std::string rewritten;
  for (int c : cellsOf(s))
    if (before[c] != after[c] && parseHex(before[c]) == parseHex(after[c]))
      rewritten +=
          (rewritten.empty() ? "" : ", ") + ("cell " + toDecimal(c) + " held " + quoted(before[c]));
  const std::string from = settingText(before, s);
  const std::string to = settingText(after, s);
  if (from == to && rewritten.empty()) return {};
  return std::string(s.name) + " " + from + " -> " + to +
         (rewritten.empty() ? "" : " (" + rewritten + ")");
}

std::vector<Problem> checkConfiguration(const EepromCells& cells) {
  std::vector<Problem> problems;
  auto value = [&](int c) { return parseHex(cells[c]); };
  bool minutesTimer = false;
  for (const Setting& s : kSettings) {
    // A setting the image does not hold has no value to check; checkImage says it is missing.
    if (!settingPresent(cells, s)) continue;
    switch (s.kind) {
      case SettingKind::kMode: {
        const int mode = value(cell::kMode[s.channel]);
        if (mode != 0 && mode != 1)
          problems.push_back(settingProblem(s, cells, "mode-invalid", kModeMessage));
        if (s.channel < 4 && mode == 1) minutesTimer = true;
        break;
      }
      case SettingKind::kMinutes:
        // Decided by the four modes before it, as the prompt is asked only for a timer.
        break;
      case SettingKind::kSeconds:
        if (value(cell::kMode[4]) == 1 && !secondsComplaint(value(cell::kSeconds)).empty())
          problems.push_back(settingProblem(s, cells, "seconds-range", kSecondsMessage));
        break;
      case SettingKind::kDeviceId:
        // The prompt shows the two symbols joined: a code without a symbol leaves it short.
        if (!symbolValid(cells, cell::kDeviceId[0]) || !symbolValid(cells, cell::kDeviceId[1]))
          problems.push_back(settingProblem(s, cells, "device-id-invalid", kDeviceIdMessage));
        break;
      case SettingKind::kKey: {
        const int c = cell::kActivation[s.channel];
        if (!symbolValid(cells, c)) {
          problems.push_back(settingProblem(s, cells, "key-invalid", kNoKeyMessage));
          break;
        }
        std::string used;
        for (int before = 0; before < s.channel; ++before)
          if (symbolValid(cells, cell::kActivation[before]))
            used += keyText(cells, cell::kActivation[before]);
        const DuplicateKey dup = findDuplicateKey(used, keyText(cells, c));
        if (dup.found)
          problems.push_back(
              settingProblem(s, cells, "duplicate-key", duplicateKeyMessage(dup.duplicated)));
        break;
      }
      case SettingKind::kReply:
        if (!symbolValid(cells, cell::kReply[s.channel]))
          problems.push_back(settingProblem(s, cells, "reply-invalid", kNoKeyMessage));
        break;
    }
  }
  if (minutesTimer && !cells[cell::kMinutes].empty() &&
      !minutesComplaint(value(cell::kMinutes)).empty()) {
    const Setting& minutes = *findSetting("minutes");
    problems.insert(problems.begin(),
                    settingProblem(minutes, cells, "minutes-range", kMinutesMessage));
  }
  for (int c = 1; c < kEepromCells; ++c) {
    const std::string& text = cells[c];
    if (text.empty() || (hexDigitValue(text[0]) >= 0 && hexDigitValue(text.back()) >= 0)) continue;
    problems.push_back({"cell-not-hex", "",
                        "cell " + toDecimal(c) + " holds " + quoted(text) +
                            ", not two hexadecimal digits: a saved record would not be valid "
                            "Intel HEX",
                        true});
  }
  return problems;
}

std::vector<Problem> checkRecords(const std::string& name, const ImageRecords& records) {
  std::vector<Problem> problems;
  const std::string count = toDecimal(records.count);
  if (records.count < kRecordsForAnswers) {
    problems.push_back({"records-too-few", "",
                        cp437::fromUtf8(name) + ": only " + count + " data-EEPROM record" +
                            (records.count == 1 ? "" : "s") + ", the settings need " +
                            toDecimal(kRecordsForAnswers),
                        true});
  } else if (records.count < kEepromRecords) {
    problems.push_back({"records-missing", "",
                        "only " + count + " of the 8 data-EEPROM records are present", false});
  }
  if (records.selectedLines > kEepromRecords)
    problems.push_back({"records-extra", "",
                        std::to_string(records.selectedLines) +
                            " data-EEPROM records: the first 8 are used, the 9th and later are "
                            "ignored and copied as they are",
                        false});
  if (records.dataAfterEnd)
    problems.push_back({"data-after-end", "", std::string(kDataAfterEndMessage), true});
  for (int n = 0; n < records.count; ++n) {
    const std::string& r = records.slots[n];
    const std::string want = recordChecksum(std::string_view(r).substr(0, 41));
    const std::string have = upperCased(r.substr(41, 2));
    if (want != have)
      problems.push_back({"checksum", "",
                          "record " + r.substr(3, 4) + " (line " +
                              std::to_string(records.lines[n]) + ") has checksum " + have +
                              ", its contents need " + want,
                          false});
  }
  return problems;
}

std::vector<Problem> checkImage(const std::string& name, const ImageReading& reading) {
  if (reading.form == ImageForm::recordList) return checkRecords(name, reading.records);
  std::vector<Problem> problems;
  for (const ImageFinding& f : checkImageForm(reading))
    problems.push_back({f.code, "", cp437::fromUtf8(name) + ": " + f.message, f.refused});
  for (const Setting& s : kSettings)
    if (!settingPresent(reading.cells, s))
      problems.push_back({"setting-missing", std::string(s.name),
                          std::string(s.name) + ": the image holds no value (cell " +
                              cellList(s, reading.cells) + ")",
                          false});
  return problems;
}

std::optional<Problem> firstRefusal(const std::vector<Problem>& problems) {
  for (const Problem& p : problems)
    if (p.refused) return p;
  return std::nullopt;
}

std::string utf8(std::string_view cp437Text) {
  std::string out;
  for (char byte : cp437Text) {
    const auto b = static_cast<unsigned char>(byte);
    if (b < 0x80) {
      out += byte;
    } else {
      out += cp437::glyphUtf8(b);
    }
  }
  return out;
}

}  // namespace vx
