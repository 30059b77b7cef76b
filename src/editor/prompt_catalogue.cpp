// The eighteen prompts as data, with what each shows, takes and checks: shared by the full
// screen's prompt chain and the line front end, so both ask exactly the same questions.
#include "editor/prompt_catalogue.h"

#include <algorithm>
#include <vector>

#include "editor/duplicate_key.h"
#include "text/number_text.h"

namespace vx {

std::string shownValue(const Prompt& p, const EepromCells& cells) {
  switch (p.kind) {
    case PromptKind::kMode:
      return cells[cell::kMode[p.channel]];
    case PromptKind::kMinutes:
      return toDecimal(parseHex(cells[cell::kMinutes]));
    case PromptKind::kSeconds:
      return toDecimal(parseHex(cells[cell::kSeconds]));
    case PromptKind::kDeviceId:
      return cells[cell::kDeviceId[0]] + cells[cell::kDeviceId[1]];
    case PromptKind::kActivation:
      return cells[cell::kActivation[p.channel]];
    case PromptKind::kReply:
      return cells[cell::kReply[p.channel]];
  }
  return {};
}

bool isAsked(const Prompt& p, const EditedValues& values) {
  switch (p.kind) {
    case PromptKind::kMinutes:
      return values.mode[0] + values.mode[1] + values.mode[2] + values.mode[3] > 0;
    case PromptKind::kSeconds:
      return values.mode[4] > 0;
    default:
      return true;
  }
}

std::string annotation(const Prompt& p, const EditedValues& values) {
  if (p.kind == PromptKind::kMinutes) {
    const int minutes = values.minutes;
    std::string text = "(";
    if (minutes >= 60) text += toDecimal(minutes / 60) + "hrs and ";
    return text + toDecimal(minutes % 60) + "min)";
  }
  if (p.kind == PromptKind::kSeconds) return " seconds";
  return {};
}

std::string PromptAnswers::complaint(const Prompt& p, const std::string& entry) const {
  switch (p.kind) {
    case PromptKind::kMode:
      return entry == "0" || entry == "1" ? "" : std::string(kModeMessage);
    case PromptKind::kMinutes:
      return std::string(minutesComplaint(parseDecimal(entry)));
    case PromptKind::kSeconds:
      return std::string(secondsComplaint(parseDecimal(entry)));
    case PromptKind::kDeviceId:
      return entry.size() >= 2 ? "" : std::string(kDeviceIdMessage);
    case PromptKind::kActivation: {
      if (entry.empty()) return std::string(kNoKeyMessage);
      if (p.channel == 0) return "";
      const DuplicateKey dup = findDuplicateKey(usedKeys_, entry);
      return dup.found ? duplicateKeyMessage(dup.duplicated) : "";
    }
    case PromptKind::kReply:
      return entry.empty() ? std::string(kNoKeyMessage) : "";
  }
  return {};
}

void PromptAnswers::accept(const Prompt& p, const std::string& entry) {
  switch (p.kind) {
    case PromptKind::kMode:
      values_.mode[p.channel] = parseDecimal(entry);
      break;
    case PromptKind::kMinutes:
      values_.minutes = parseDecimal(entry);
      break;
    case PromptKind::kSeconds:
      values_.seconds = parseDecimal(entry);
      break;
    case PromptKind::kDeviceId:
      values_.deviceId[0] = codeForSymbol(entry.substr(0, 1));
      values_.deviceId[1] = codeForSymbol(entry.substr(entry.size() - 1));
      break;
    case PromptKind::kActivation:
      values_.activation[p.channel] = codeForSymbol(entry);
      usedKeys_ += entry;
      break;
    case PromptKind::kReply:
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

static_assert(kDeviceIdPrompt.maxLength == 2, "the device ID is said to take two characters");

std::string fieldTakes(const Prompt& p) {
  // The device ID's check wants the field full; the other fields take fewer characters too.
  const std::string amount = p.maxLength == 1 ? "one character"
                             : p.kind == PromptKind::kDeviceId
                                 ? "two characters"
                                 : "up to " + toDecimal(p.maxLength) + " characters";
  return amount + ": " + characterRanges(p.allowed);
}

}  // namespace vx
