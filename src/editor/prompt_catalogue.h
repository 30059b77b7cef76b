// The eighteen prompts as data, with what each shows, takes and checks: shared by the full
// screen's prompt chain and the line front end, so both ask exactly the same questions.
#pragma once

#include <string>
#include <string_view>

#include "editor/configuration.h"
#include "editor/parameter_block.h"

namespace vx {

enum class PromptKind { kMode, kMinutes, kSeconds, kDeviceId, kActivation, kReply };

struct Prompt {
  PromptKind kind;
  int channel;  // 0-based; 0 for the prompts that are not per channel
  int row;
  int promptColumn;
  std::string_view text;  // code page 437
  int inputColumn;        // the timer prompts add the length of their shown value
  int maxLength;
  std::string_view allowed;
  bool upperCase;
};

// "\xF6" is the code page 437 division sign, used as a range sign; literals are split after it
// so that a following hex digit does not join the escape.
#define VX_DIV "\xF6"
// In the order they are asked.
inline constexpr Prompt kCatalogue[] = {
    {PromptKind::kMode, 0, 3, 1, "CH#1 mode [1=TIMER, 0=TOGGLE] (actual=", 42, 1, kModeDigits,
     false},
    {PromptKind::kMode, 1, 4, 1, "CH#2 mode [1=TIMER, 0=TOGGLE] (actual=", 42, 1, kModeDigits,
     false},
    {PromptKind::kMode, 2, 5, 1, "CH#3 mode [1=TIMER, 0=TOGGLE] (actual=", 42, 1, kModeDigits,
     false},
    {PromptKind::kMode, 3, 6, 1, "CH#4 mode [1=TIMER, 0=TOGGLE] (actual=", 42, 1, kModeDigits,
     false},
    {PromptKind::kMinutes, 0, 7, 1,
     "CH#1" VX_DIV "CH#4 TIMER discharge in minutes [1" VX_DIV "109] (actual=", 56, 3, kDigits,
     false},
    {PromptKind::kMode, 4, 9, 1, "CH#5 mode [1=TIMER, 0=TOGGLE] (actual=", 42, 1, kModeDigits,
     false},
    {PromptKind::kSeconds, 4, 10, 1, "CH#5 TIMER discharge in seconds [1" VX_DIV "60] (actual=", 50,
     2, kDigits, false},
    {PromptKind::kDeviceId, 0, 12, 1, "Assign DEVICE ID [0" VX_DIV "9ABCD#*] (actual=", 42, 2,
     kDeviceKeys, true},
    {PromptKind::kActivation, 0, 14, 1, "CH#1: activation DTMF Key [0" VX_DIV "9ABCD] (actual=", 48,
     1, kActivationKeys, true},
    {PromptKind::kActivation, 1, 15, 1, "CH#2: activation DTMF Key [0" VX_DIV "9ABCD] (actual=", 48,
     1, kActivationKeys, true},
    {PromptKind::kActivation, 2, 16, 1, "CH#3: activation DTMF Key [0" VX_DIV "9ABCD] (actual=", 48,
     1, kActivationKeys, true},
    {PromptKind::kActivation, 3, 17, 1, "CH#4: activation DTMF Key [0" VX_DIV "9ABCD] (actual=", 48,
     1, kActivationKeys, true},
    {PromptKind::kActivation, 4, 18, 1, "CH#5: activation DTMF Key [0" VX_DIV "9ABCD] (actual=", 48,
     1, kActivationKeys, true},
    {PromptKind::kReply, 0, 14, 50, "| DTMF for REPLY (actual=", 78, 1, kReplyKeys, true},
    {PromptKind::kReply, 1, 15, 50, "| DTMF for REPLY (actual=", 78, 1, kReplyKeys, true},
    {PromptKind::kReply, 2, 16, 50, "| DTMF for REPLY (actual=", 78, 1, kReplyKeys, true},
    {PromptKind::kReply, 3, 17, 50, "| DTMF for REPLY (actual=", 78, 1, kReplyKeys, true},
    {PromptKind::kReply, 4, 18, 50, "| DTMF for REPLY (actual=", 78, 1, kReplyKeys, true},
};
#undef VX_DIV

constexpr const Prompt& modePrompt(int channel) {
  return kCatalogue[channel < 4 ? channel : 5];
}
inline constexpr const Prompt& kMinutesPrompt = kCatalogue[4];
inline constexpr const Prompt& kSecondsPrompt = kCatalogue[6];
inline constexpr const Prompt& kDeviceIdPrompt = kCatalogue[7];
constexpr const Prompt& activationPrompt(int channel) {
  return kCatalogue[8 + channel];
}
constexpr const Prompt& replyPrompt(int channel) {
  return kCatalogue[13 + channel];
}

// The value shown after the prompt text: the cell's display text, the timers in decimal.
std::string shownValue(const Prompt& prompt, const EepromCells& cells);

// Whether the prompt is asked after the answers so far: a timer only when a channel it serves
// is in timer mode.
bool isAsked(const Prompt& prompt, const EditedValues& values);

// The text drawn after an accepted timer, from the accepted values: "(1hrs and 30min)" for the
// minutes, " seconds" for the seconds; empty for the other prompts.
std::string annotation(const Prompt& prompt, const EditedValues& values);

// The answers accepted so far, with the activation keys they have used up.
class PromptAnswers {
 public:
  explicit PromptAnswers(EditedValues& values) : values_(values) {}

  // The complaint for an entry (an empty entry has already become the shown value); empty when
  // the entry is taken.
  std::string complaint(const Prompt& prompt, const std::string& entry) const;
  // Stores a taken entry in the values.
  void accept(const Prompt& prompt, const std::string& entry);
  const EditedValues& values() const { return values_; }

 private:
  EditedValues& values_;
  std::string usedKeys_;
};

// What the prompt's field lets through, for a front end without the field editor: "one
// character: 0 or 1", "up to 3 characters: 0-9", "two characters: 0-9 A-D # *".
std::string fieldTakes(const Prompt& prompt);

}  // namespace vx
