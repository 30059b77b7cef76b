// What a front end asks of a setting's prompt: what it shows, whether it is asked, what it takes
// and checks; shared by the full screen and line mode, so both ask exactly the same questions.
#include "editor/prompt_catalogue.h"

#include <algorithm>
#include <vector>

#include "text/number_text.h"

namespace vx {

std::string shownValue(const Setting& p, const EepromCells& cells) {
  if (p.kind == SettingKind::kMinutes || p.kind == SettingKind::kSeconds)
    return toDecimal(parseHex(cells[p.cells[0]]));
  std::string shown;
  for (int c : p.cells) shown += cells[c];
  return shown;
}

int fieldColumn(const Setting& p, const std::string& shown) {
  const bool timer = p.kind == SettingKind::kMinutes || p.kind == SettingKind::kSeconds;
  return p.inputColumn + (timer ? static_cast<int>(shown.size()) : 0);
}

bool isAsked(const Setting& p, const EditedValues& values) {
  return isUsed(p, [&](int ch) { return values.mode[ch]; });
}

std::string annotation(const Setting& p, const EditedValues& values) {
  if (p.kind == SettingKind::kMinutes) return hoursAndMinutes(values.minutes);
  if (p.kind == SettingKind::kSeconds) return " seconds";
  return {};
}

std::string PromptAnswers::complaint(const Setting& p, const std::string& entry) const {
  switch (p.kind) {
    case SettingKind::kMode:
      return entry == "0" || entry == "1" ? "" : std::string(p.check.message);
    case SettingKind::kMinutes:
    case SettingKind::kSeconds:
      return std::string(rangeComplaint(p, parseDecimal(entry)));
    case SettingKind::kDeviceId:
      // A code without a key symbol shows as nothing, so a kept one is short too.
      return static_cast<int>(entry.size()) >= p.maxLength ? "" : std::string(p.check.message);
    case SettingKind::kKey:
      if (entry.empty()) return std::string(p.check.message);
      return duplicateKeyComplaint(usedKeys_, entry);
    case SettingKind::kReply:
      return entry.empty() ? std::string(p.check.message) : "";
  }
  return {};
}

void PromptAnswers::accept(const Setting& p, const std::string& entry) {
  switch (p.kind) {
    case SettingKind::kMode:
      values_.mode[p.channel] = parseDecimal(entry);
      break;
    case SettingKind::kMinutes:
      values_.minutes = parseDecimal(entry);
      break;
    case SettingKind::kSeconds:
      values_.seconds = parseDecimal(entry);
      break;
    case SettingKind::kDeviceId:
      values_.deviceId[0] = codeForSymbol(entry.substr(0, 1));
      values_.deviceId[1] = codeForSymbol(entry.substr(entry.size() - 1));
      break;
    case SettingKind::kKey:
      values_.activation[p.channel] = codeForSymbol(entry);
      usedKeys_ += entry;
      break;
    case SettingKind::kReply:
      values_.reply[p.channel] = codeForSymbol(entry);
      break;
  }
}

namespace {

// Where a character stands when a field's characters are named: digits, letters, then the
// others (# before *), so that every field reads alike whatever order its set is kept in.
int placeOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return 10 + (c - 'A');
  if (c == '#') return 36;
  if (c == '*') return 37;
  return 38 + static_cast<unsigned char>(c);
}

// The allowed characters in that order, runs of three or more consecutive ones as a range:
// "0-9 A-D # *"; two single ones read "0 or 1".
std::string characterRanges(std::string_view allowed) {
  std::string distinct;
  for (char c : allowed)
    if (distinct.find(c) == std::string::npos) distinct += c;
  std::sort(distinct.begin(), distinct.end(),
            [](char a, char b) { return placeOf(a) < placeOf(b); });
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < distinct.size();) {
    std::size_t end = i + 1;
    while (end < distinct.size() && distinct[end] == distinct[end - 1] + 1) ++end;
    if (end - i >= 3) {
      parts.push_back(std::string{distinct[i], '-', distinct[end - 1]});
    } else {
      for (std::size_t k = i; k < end; ++k) parts.emplace_back(1, distinct[k]);
    }
    i = end;
  }
  if (distinct.size() == 2) return parts[0] + " or " + parts[1];
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

}  // namespace

std::string fieldTakes(const Setting& p) {
  // The device ID's check wants the field full; the other fields take fewer characters too.
  const std::string amount = p.maxLength == 1 ? "one character"
                             : p.kind == SettingKind::kDeviceId
                                 ? "two characters"
                                 : "up to " + toDecimal(p.maxLength) + " characters";
  return amount + ": " + characterRanges(p.allowed);
}

}  // namespace vx
