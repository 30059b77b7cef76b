// The eighteen settings as one table: each with its name, cells, prompt and check, read by the
// full screen, line mode, --set and --apply, and --show alike.
#pragma once

#include <string>
#include <string_view>

#include "editor/parameter_block.h"

namespace vx {

// The characters each field takes, exactly as the prompts pass them to the field editor.
inline constexpr std::string_view kModeDigits = "01";
inline constexpr std::string_view kDigits = "01234567890";
inline constexpr std::string_view kDeviceKeys = "#*0123456789ABCD";
inline constexpr std::string_view kActivationKeys = "0123456789ABCD";
// All sixteen key symbols.
inline constexpr std::string_view kReplyKeys = "0123456789ABCD#*";

// The editor's complaints, in code page 437 ("\xF6" is the division sign used as a range sign).
inline constexpr std::string_view kMinutesMessage =
    "TIMER value must be between 1\xF6"
    "109 minutes interval!";
inline constexpr std::string_view kSecondsMessage =
    "TIMER value must be between 1\xF6"
    "60 seconds range!";
inline constexpr std::string_view kDeviceIdMessage = "DEVICE ID must be 2 chars!";
// A stored mode other than 0 or 1, or a stored key code above 15, cannot be kept as it is.
inline constexpr std::string_view kModeMessage = "MODE value must be 0 or 1!";
inline constexpr std::string_view kNoKeyMessage = "Stored DTMF Key is invalid, type a new one!";

enum class SettingKind { kMode, kMinutes, kSeconds, kDeviceId, kKey, kReply };

// The data-EEPROM cells a setting occupies, in the order of its symbols.
struct SettingCells {
  constexpr SettingCells(int only) : at{only, -1}, count(1) {}
  constexpr SettingCells(int first, int second) : at{first, second}, count(2) {}
  int at[2];
  int count;
  constexpr const int* begin() const { return at; }
  constexpr const int* end() const { return at + count; }
  constexpr int operator[](int k) const { return at[k]; }
};

// What a value must be: a number from `low` to `high` (for a key, a code that has a symbol);
// `message` when it is not, `problem` the code under which a script is told so.
struct SettingCheck {
  int low;
  int high;
  std::string_view message;
  std::string_view problem;
};

struct Setting {
  std::string_view name;  // as --set, --apply and --show name it
  SettingKind kind;
  int channel;  // 0-based; 0 for the settings that are not per channel
  SettingCells cells;
  unsigned askedBy;  // a timer: the channels (bit 0 = channel 1) whose timer mode asks for it
  SettingCheck check;
  // Its prompt.
  int row;
  int promptColumn;
  std::string_view text;  // code page 437
  int inputColumn;        // the timer prompts add the length of their shown value
  int maxLength;
  std::string_view allowed;
  bool upperCase;
  int abortRow;  // where Escape at the prompt puts "Program aborted by user!"
};

// Every setting, in the order the prompts ask them.
extern const Setting kSettings[18];

// The row below the prompts, where the run goes on once they are answered.
inline constexpr int kRowAfterPrompts = 19;

// nullptr for a name that is not a setting.
const Setting* findSetting(std::string_view name);
// The setting of a kind for a channel (0-based): its mode, key or reply.
const Setting& channelSetting(SettingKind kind, int channel);
// The timer a channel's timer mode asks for: the minutes, or the seconds of channel 5.
const Setting& timerOf(int channel);

// Whether the setting is asked for, given each channel's mode (1 for a timer): a timer only when
// a channel it serves is one, every other setting always.
template <typename ModeOf>
bool isUsed(const Setting& s, ModeOf modeOf) {
  if (s.askedBy == 0) return true;
  int sum = 0;
  for (int ch = 0; ch < 5; ++ch)
    if (s.askedBy & (1u << ch)) sum += modeOf(ch);
  return sum > 0;
}

// The complaint for a number against the setting's range; empty when it is in range.
std::string_view rangeComplaint(const Setting& s, int value);
// The complaint for an activation key that another channel already uses ("Char [5] already in
// use in other channel!"); empty when `usedKeys` does not hold it.
std::string duplicateKeyComplaint(std::string_view usedKeys, std::string_view key);

// The note the editor gives a minutes value: (45min), (1hrs and 30min).
std::string hoursAndMinutes(int minutes);

}  // namespace vx
