// The configuration by name: settings, their cells, values and checks, shared by every mode.
#include "editor/configuration.h"

#include <bit>
#include <cstddef>

#include "editor/duplicate_key.h"
#include "editor/parameter_block.h"
#include "editor/release.h"
#include "image/image_writer.h"
#include "text/cp437.h"
#include "text/number_text.h"

namespace vx {

namespace {

// Two hex digits of either case that read as `value`: the cell need not be rewritten for it.
bool holdsValue(const std::string& text, int value) {
  // The pair test comes first, so malformed text never counts as holding the value, even if it
  // would parse to it.
  return isHexPair(text) && parseHex(text) == value;
}

// A key cell as its symbol; a code the editor cannot show keeps its stored digits.
std::string keyText(const EepromCells& cells, int c) {
  const std::string symbol = symbolForCode(parseHex(cells[c]));
  return symbol.empty() ? cells[c] : symbol;
}

// Tells whether the cell's code has a key symbol. The checks ask this before they compare or show
// keys, because `keyText` would hand back raw digits for such a cell.
bool symbolValid(const EepromCells& cells, int c) {
  return !symbolForCode(parseHex(cells[c])).empty();
}

// Decimal digits only, as the timer fields take them; nullopt for anything else.
std::optional<int> decimalValue(std::string_view text) {
  // An empty text is refused here, or the loop would let it pass as 0.
  if (text.empty()) return std::nullopt;
  // Growth stops once the value exceeds 9999, so a long input cannot overflow the int: "1234567"
  // ends as 12345, still well above the 255 that `parseSetting` accepts.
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
  return "\"" + shortenedForMessage(text) + "\"";
}

// "-5", "00256": the form of a whole number, whatever its size.
bool wholeNumberForm(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  return decimalValue(text).has_value();
}

// A refusal carries no cells, so passing it to `storeSetting` would change nothing.
ParsedSetting refused(std::string complaint) {
  return {{}, std::move(complaint)};
}

// The setting's cells that the image does not hold: "20", "5, 6".
std::string cellList(const Setting& s, const EepromCells& cells) {
  std::string text;
  for (int c : s.cells) {
    if (!cells[c].empty()) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(c);
  }
  return text;
}

// Every problem built here is marked as refused and quotes the setting's present value, so the
// setting's cells must be filled before the call.
Problem settingProblem(const Setting& s, const EepromCells& cells, std::string code,
                       std::string_view reason) {
  return {std::move(code), std::string(s.name),
          std::string(s.name) + " = " + settingText(cells, s) + ": " + std::string(reason), true};
}

// The problem a prompt would find in the setting's stored value, kept as it is: a number
// outside its range, a code without a key symbol, an activation key in `usedKeys`.
std::optional<Problem> storedValueProblem(const Setting& s, const EepromCells& cells,
                                          std::string_view usedKeys) {
  for (int c : s.cells)
    if (!rangeComplaint(s, parseHex(cells[c])).empty())
      return settingProblem(s, cells, std::string(s.check.problem), s.check.message);
  if (s.kind == SettingKind::kKey)
    if (const std::string dup = duplicateKeyComplaint(usedKeys, keyText(cells, s.cells[0]));
        !dup.empty())
      return settingProblem(s, cells, "duplicate-key", dup);
  return std::nullopt;
}

}  // namespace

bool settingPresent(const EepromCells& cells, const Setting& setting) {
  for (int c : setting.cells)
    if (cells[c].empty()) return false;
  return true;
}

std::string settingText(const EepromCells& cells, const Setting& s) {
  const int first = parseHex(cells[s.cells[0]]);
  switch (s.kind) {
    case SettingKind::kMode:
      return first == 1 ? "timer" : first == 0 ? "toggle" : toDecimal(first);
    case SettingKind::kMinutes:
    case SettingKind::kSeconds:
      return toDecimal(first);
    case SettingKind::kDeviceId:
    case SettingKind::kKey:
    case SettingKind::kReply:
      break;
  }
  std::string text;
  for (int c : s.cells) text += keyText(cells, c);
  return text;
}

ParsedSetting parseSetting(const Setting& s, std::string_view text) {
  const SettingCells& at = s.cells;
  const std::string value = upperCased(text);
  switch (s.kind) {
    case SettingKind::kMode:
      if (value == "TIMER" || value == "1") return {{{at[0], 1}}, {}};
      if (value == "TOGGLE" || value == "0") return {{{at[0], 0}}, {}};
      return refused(quoted(text) + " is not timer or toggle [1=TIMER, 0=TOGGLE]");
    case SettingKind::kMinutes:
    case SettingKind::kSeconds: {
      const std::optional<int> v = decimalValue(text);
      if (!v && wholeNumberForm(text)) return refused(utf8(s.check.message));
      if (!v) return refused(quoted(text) + " is not a whole number");
      // A timer no channel uses may hold any byte, as an image --show calls clean may: 0 is what
      // a run stores there. The whole check holds a timer in use to its prompt's range.
      if (*v > 255) return refused(utf8(s.check.message));
      return {{{at[0], *v}}, {}};
    }
    case SettingKind::kDeviceId:
    case SettingKind::kKey:
    case SettingKind::kReply:
      break;
  }
  // Any of the sixteen symbols, so that every key an accepted image holds can be copied: * and
  // # too, which the prompts keep when stored.
  const auto length = static_cast<std::size_t>(at.count);
  if (value.size() != length)
    return refused(s.kind == SettingKind::kDeviceId
                       ? std::string(kDeviceIdMessage)
                       : quoted(text) + " is not one key of " + std::string(kKeyRange));
  ParsedSetting p;
  for (std::size_t k = 0; k < length; ++k) {
    if (kReplyKeys.find(value[k]) == std::string_view::npos)
      return refused(quoted(text.substr(k, 1)) + " is not one of " + std::string(kKeyRange));
    p.cells.emplace_back(at[static_cast<int>(k)], codeForSymbol(value.substr(k, 1)));
  }
  return p;
}

std::string shortenedForMessage(std::string_view text) {
  constexpr std::size_t kShown = 32;
  std::size_t at = 0, characters = 0;
  for (; at < text.size() && characters < kShown; ++characters)
    at += nextCodePoint(text, at).length;
  if (at == text.size()) return std::string(text);
  for (std::size_t rest = at; rest < text.size(); ++characters)
    rest += nextCodePoint(text, rest).length;
  return std::string(text.substr(0, at)) + "... (" + std::to_string(characters) + " characters)";
}

// A cell that already reads as the value keeps its own spelling: storing 10 over "0a" leaves the
// lower case, so an unchanged setting does not alter the image.
void storeSetting(EepromCells& cells, const ParsedSetting& parsed) {
  for (const auto& [c, value] : parsed.cells)
    if (!holdsValue(cells[c], value)) cells[c] = toHexPair(value);
}

std::string changeLine(const EepromCells& before, const EepromCells& after, const Setting& s) {
  std::string rewritten;
  for (int c : s.cells)
    if (before[c] != after[c] && parseHex(before[c]) == parseHex(after[c]))
      rewritten +=
          (rewritten.empty() ? "" : ", ") + ("cell " + toDecimal(c) + " held " + quoted(before[c]));
  const std::string from = settingText(before, s);
  const std::string to = settingText(after, s);
  if (from == to && rewritten.empty()) return {};
  return std::string(s.name) + " " + from + " -> " + to +
         (rewritten.empty() ? "" : " (" + rewritten + ")");
}

namespace {

// The cells a save would copy into a record that is no longer valid Intel HEX.
void addCellsNotHex(const EepromCells& cells, std::vector<Problem>& problems) {
  for (int c = 1; c < kEepromCells; ++c) {
    const std::string& text = cells[c];
    if (text.empty() || (hexDigitValue(text[0]) >= 0 && hexDigitValue(text.back()) >= 0)) continue;
    problems.push_back({"cell-not-hex", "",
                        "cell " + toDecimal(c) + " holds " + quoted(text) +
                            ", not two hexadecimal digits: a saved record would not be valid "
                            "Intel HEX",
                        true});
  }
}

}  // namespace

std::vector<Problem> checkConfiguration(const EepromCells& cells) {
  std::vector<Problem> problems;
  auto timerMode = [&](int ch) {
    return parseHex(cells[channelSetting(SettingKind::kMode, ch).cells[0]]) == 1 ? 1 : 0;
  };
  // Where the problems of each channel's mode begin.
  std::size_t modeProblemsAt[5] = {};
  std::string usedKeys;
  for (const Setting& s : kSettings) {
    if (s.kind == SettingKind::kMode) modeProblemsAt[s.channel] = problems.size();
    // A setting the image does not hold has no value to check; checkImage says it is missing.
    // A timer no channel uses is not asked for.
    std::optional<Problem> problem;
    if (settingPresent(cells, s) && isUsed(s, timerMode))
      problem = storedValueProblem(s, cells, usedKeys);
    if (s.kind == SettingKind::kKey && symbolValid(cells, s.cells[0]))
      usedKeys += keyText(cells, s.cells[0]);
    if (!problem) continue;
    // A timer's problem stands before those of the modes that decide whether it is asked.
    const auto at = s.askedBy == 0
                        ? problems.end()
                        : problems.begin() + static_cast<std::ptrdiff_t>(
                                                 modeProblemsAt[std::countr_zero(s.askedBy)]);
    problems.insert(at, std::move(*problem));
  }
  addCellsNotHex(cells, problems);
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
  const bool recordList = reading.form == ImageForm::recordList;
  std::vector<Problem> problems;
  if (recordList) problems = checkRecords(name, reading.records);
  for (const ImageFinding& f : checkImageForm(reading))
    problems.push_back({f.code, "", cp437::fromUtf8(name) + ": " + f.message, f.refused});
  if (recordList) return problems;
  for (const Setting& s : kSettings)
    if (!settingPresent(reading.cells, s))
      problems.push_back({"setting-missing", std::string(s.name),
                          std::string(s.name) + ": the image holds no value (cell " +
                              cellList(s, reading.cells) + ")",
                          false});
  return problems;
}

// Returns a copy of the earliest refused problem, so the order in which the checks append decides
// which complaint is given.
std::optional<Problem> firstRefusal(const std::vector<Problem>& problems) {
  for (const Problem& p : problems)
    if (p.refused) return p;
  return std::nullopt;
}

}  // namespace vx
