// The eighteen prompts of a run: what each draws, accepts and checks, in their fixed order.
#include "editor/prompt_chain.h"

#include <string_view>

#include "console/field_editor.h"
#include "console/message_line.h"
#include "editor/configuration.h"
#include "editor/duplicate_key.h"
#include "text/number_text.h"

namespace vx {

namespace {

enum class Kind { kMode, kMinutes, kSeconds, kDeviceId, kActivation, kReply };

struct Prompt {
  Kind kind;
  int channel;  // 0-based; 0 for the prompts that are not per channel
  int row;
  int promptColumn;
  std::string_view text;
  int inputColumn;  // the timer prompts add the length of their shown value
  int maxLength;
  std::string_view allowed;
  bool upperCase;
};

// "\xF6" is the code page 437 division sign, used as a range sign; literals are split after it
// so that a following hex digit does not join the escape.
#define VX_DIV "\xF6"
constexpr Prompt kCatalogue[] = {
    {Kind::kMode, 0, 3, 1, "CH#1 mode [1=TIMER, 0=TOGGLE] (actual=", 42, 1, kModeDigits, false},
    {Kind::kMode, 1, 4, 1, "CH#2 mode [1=TIMER, 0=TOGGLE] (actual=", 42, 1, kModeDigits, false},
    {Kind::kMode, 2, 5, 1, "CH#3 mode [1=TIMER, 0=TOGGLE] (actual=", 42, 1, kModeDigits, false},
    {Kind::kMode, 3, 6, 1, "CH#4 mode [1=TIMER, 0=TOGGLE] (actual=", 42, 1, kModeDigits, false},
    {Kind::kMinutes, 0, 7, 1,
     "CH#1" VX_DIV "CH#4 TIMER discharge in minutes [1" VX_DIV "109] (actual=", 56, 3, kDigits,
     false},
    {Kind::kMode, 4, 9, 1, "CH#5 mode [1=TIMER, 0=TOGGLE] (actual=", 42, 1, kModeDigits, false},
    {Kind::kSeconds, 4, 10, 1, "CH#5 TIMER discharge in seconds [1" VX_DIV "60] (actual=", 50, 2,
     kDigits, false},
    {Kind::kDeviceId, 0, 12, 1, "Assign DEVICE ID [0" VX_DIV "9ABCD#*] (actual=", 42, 2,
     kDeviceKeys, true},
    {Kind::kActivation, 0, 14, 1, "CH#1: activation DTMF Key [0" VX_DIV "9ABCD] (actual=", 48, 1,
     kActivationKeys, true},
    {Kind::kActivation, 1, 15, 1, "CH#2: activation DTMF Key [0" VX_DIV "9ABCD] (actual=", 48, 1,
     kActivationKeys, true},
    {Kind::kActivation, 2, 16, 1, "CH#3: activation DTMF Key [0" VX_DIV "9ABCD] (actual=", 48, 1,
     kActivationKeys, true},
    {Kind::kActivation, 3, 17, 1, "CH#4: activation DTMF Key [0" VX_DIV "9ABCD] (actual=", 48, 1,
     kActivationKeys, true},
    {Kind::kActivation, 4, 18, 1, "CH#5: activation DTMF Key [0" VX_DIV "9ABCD] (actual=", 48, 1,
     kActivationKeys, true},
    {Kind::kReply, 0, 14, 50, "| DTMF for REPLY (actual=", 78, 1, kReplyKeys, true},
    {Kind::kReply, 1, 15, 50, "| DTMF for REPLY (actual=", 78, 1, kReplyKeys, true},
    {Kind::kReply, 2, 16, 50, "| DTMF for REPLY (actual=", 78, 1, kReplyKeys, true},
    {Kind::kReply, 3, 17, 50, "| DTMF for REPLY (actual=", 78, 1, kReplyKeys, true},
    {Kind::kReply, 4, 18, 50, "| DTMF for REPLY (actual=", 78, 1, kReplyKeys, true},
};
#undef VX_DIV

constexpr const Prompt& kModePrompt(int ch) {
  return kCatalogue[ch < 4 ? ch : 5];
}
constexpr const Prompt& kMinutesPrompt = kCatalogue[4];
constexpr const Prompt& kSecondsPrompt = kCatalogue[6];
constexpr const Prompt& kDeviceIdPrompt = kCatalogue[7];
constexpr const Prompt& kActivationPrompt(int ch) {
  return kCatalogue[8 + ch];
}
constexpr const Prompt& kReplyPrompt(int ch) {
  return kCatalogue[13 + ch];
}

enum class Outcome { kAccepted, kAborted };

class Chain {
 public:
  Chain(Console& con, const ParameterBlock& block, EditedValues& values)
      : con_(con), cells_(block.cells), values_(values) {}

  Outcome ask(const Prompt& p) {
    const std::string shown = shownValue(p);
    const bool timer = p.kind == Kind::kMinutes || p.kind == Kind::kSeconds;
    const int inputColumn = p.inputColumn + (timer ? static_cast<int>(shown.size()) : 0);
    std::string entry;
    for (;;) {
      // A short device ID comes back in the field so the user can extend it.
      if (p.kind != Kind::kDeviceId) entry.clear();
      con_.setColours(kLightCyan, kBlack);
      con_.moveTo(p.row, p.promptColumn);
      con_.write(p.text);
      con_.write(shown);
      con_.write("):");
      con_.lineEnd();
      con_.setColours(kLightGrey, kBlack);

      editField(con_, inputColumn, p.row, entry, p.maxLength, " ", p.allowed, p.upperCase ? 1 : 0);
      if (entry == std::string(1, key::kEscape)) return Outcome::kAborted;
      if (entry.empty()) {
        entry = shown;
        con_.setColours(kBlack, kLightGrey);
        con_.moveTo(p.row, inputColumn);
        con_.write(entry);
        if (p.kind != Kind::kSeconds) con_.lineEnd();
        con_.setColours(kLightGrey, kBlack);
      }

      const std::string complaint = check(p, entry);
      if (complaint.empty()) {
        store(p, entry);
        annotate(p);
        return Outcome::kAccepted;
      }
      con_.beep();
      showMessage(con_, complaint);
    }
  }

 private:
  std::string shownValue(const Prompt& p) const {
    switch (p.kind) {
      case Kind::kMode:
        return cells_[cell::kMode[p.channel]];
      case Kind::kMinutes:
        return toDecimal(parseHex(cells_[cell::kMinutes]));
      case Kind::kSeconds:
        return toDecimal(parseHex(cells_[cell::kSeconds]));
      case Kind::kDeviceId:
        return cells_[cell::kDeviceId[0]] + cells_[cell::kDeviceId[1]];
      case Kind::kActivation:
        return cells_[cell::kActivation[p.channel]];
      case Kind::kReply:
        return cells_[cell::kReply[p.channel]];
    }
    return {};
  }

  std::string check(const Prompt& p, const std::string& entry) const {
    switch (p.kind) {
      case Kind::kMode:
        return entry == "0" || entry == "1" ? "" : std::string(kModeMessage);
      case Kind::kMinutes:
        return std::string(minutesComplaint(parseDecimal(entry)));
      case Kind::kSeconds:
        return std::string(secondsComplaint(parseDecimal(entry)));
      case Kind::kDeviceId:
        return entry.size() >= 2 ? "" : std::string(kDeviceIdMessage);
      case Kind::kActivation: {
        if (entry.empty()) return std::string(kNoKeyMessage);
        if (p.channel == 0) return "";
        const DuplicateKey dup = findDuplicateKey(usedKeys_, entry);
        return dup.found ? duplicateKeyMessage(dup.duplicated) : "";
      }
      case Kind::kReply:
        return entry.empty() ? std::string(kNoKeyMessage) : "";
    }
    return {};
  }

  void store(const Prompt& p, const std::string& entry) {
    switch (p.kind) {
      case Kind::kMode:
        values_.mode[p.channel] = parseDecimal(entry);
        break;
      case Kind::kMinutes:
        values_.minutes = parseDecimal(entry);
        break;
      case Kind::kSeconds:
        values_.seconds = parseDecimal(entry);
        break;
      case Kind::kDeviceId:
        values_.deviceId[0] = codeForSymbol(entry.substr(0, 1));
        values_.deviceId[1] = codeForSymbol(entry.substr(entry.size() - 1));
        break;
      case Kind::kActivation:
        values_.activation[p.channel] = codeForSymbol(entry);
        usedKeys_ += entry;
        break;
      case Kind::kReply:
        values_.reply[p.channel] = codeForSymbol(entry);
        break;
    }
  }

  void annotate(const Prompt& p) {
    if (p.kind == Kind::kMinutes) {
      const int minutes = values_.minutes;
      con_.setColours(kLightCyan, kBlack);
      // The stored value's hex length places it, not the new value's.
      con_.moveTo(p.row, 60 + static_cast<int>(cells_[cell::kMinutes].size()));
      con_.write("(");
      if (minutes >= 60) {
        con_.write(toDecimal(minutes / 60));
        con_.write("hrs and ");
      }
      con_.write(toDecimal(minutes % 60));
      con_.write("min)");
      con_.lineEnd();
      con_.setColours(kLightGrey, kBlack);
    } else if (p.kind == Kind::kSeconds) {
      con_.setColours(kLightCyan, kBlack);
      con_.moveTo(p.row, con_.column());
      con_.write(" seconds");
      con_.lineEnd();
      con_.setColours(kLightGrey, kBlack);
    }
  }

  Console& con_;
  const EepromCells& cells_;
  EditedValues& values_;
  std::string usedKeys_;
};

}  // namespace

ChainResult runPromptChain(Console& con, const ParameterBlock& block, int& currentRow,
                           EditedValues& values) {
  Chain chain(con, block, values);
  auto asked = [&](const Prompt& p) { return chain.ask(p) == Outcome::kAccepted; };

  for (int ch = 0; ch < 4; ++ch, ++currentRow)
    if (!asked(kModePrompt(ch))) return ChainResult::kAborted;
  if (values.mode[0] + values.mode[1] + values.mode[2] + values.mode[3] > 0 &&
      !asked(kMinutesPrompt))
    return ChainResult::kAborted;
  currentRow += 2;
  if (!asked(kModePrompt(4))) return ChainResult::kAborted;
  ++currentRow;
  if (values.mode[4] > 0 && !asked(kSecondsPrompt)) return ChainResult::kAborted;
  currentRow += 2;
  if (!asked(kDeviceIdPrompt)) return ChainResult::kAborted;
  currentRow += 2;

  for (int ch = 0; ch < 5; ++ch) {
    if (!asked(kActivationPrompt(ch))) return ChainResult::kAborted;
    currentRow += ch < 4 ? 1 : -4;
  }
  for (int ch = 0; ch < 5; ++ch) {
    if (!asked(kReplyPrompt(ch))) {
      // The replies share the activation rows, so the abort message goes below that block.
      if (ch < 4) {
        currentRow += 4 - ch;
        con.moveTo(currentRow, 1);
        if (ch > 0) con.lineEnd();
      }
      return ChainResult::kAborted;
    }
    ++currentRow;
  }
  return ChainResult::kCompleted;
}

}  // namespace vx
