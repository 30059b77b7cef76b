// The eighteen settings as one table: each with its name, cells, prompt and check, read by the
// full screen, line mode, --set and --apply, and --show alike.
#include "editor/setting_table.h"

#include "editor/duplicate_key.h"
#include "text/number_text.h"

namespace vx {

namespace {

using K = SettingKind;
using namespace cell;

constexpr SettingCheck kModeCheck{0, 1, kModeMessage, "mode-invalid"};
constexpr SettingCheck kMinutesCheck{1, 109, kMinutesMessage, "minutes-range"};
constexpr SettingCheck kSecondsCheck{1, 60, kSecondsMessage, "seconds-range"};
// The codes that have a key symbol.
constexpr SettingCheck kDeviceIdCheck{0, 15, kDeviceIdMessage, "device-id-invalid"};
constexpr SettingCheck kKeyCheck{0, 15, kNoKeyMessage, "key-invalid"};
constexpr SettingCheck kReplyCheck{0, 15, kNoKeyMessage, "reply-invalid"};

constexpr unsigned kChannels1To4 = 0b01111;
constexpr unsigned kChannel5 = 0b10000;

}  // namespace

// "\xF6" is the code page 437 division sign, used as a range sign; literals are split after it
// so that a following hex digit does not join the escape.
#define VX_DIV "\xF6"
#define VX_MODE(n) "CH#" #n " mode [1=TIMER, 0=TOGGLE] (actual="
#define VX_KEY(n) "CH#" #n ": activation DTMF Key [0" VX_DIV "9ABCD] (actual="
#define VX_REPLY "| DTMF for REPLY (actual="
#define VX_MINUTES "CH#1" VX_DIV "CH#4 TIMER discharge in minutes [1" VX_DIV "109] (actual="
#define VX_SECONDS "CH#5 TIMER discharge in seconds [1" VX_DIV "60] (actual="
#define VX_DEVICE_ID "Assign DEVICE ID [0" VX_DIV "9ABCD#*] (actual="
// The replies share the activation rows: Escape at one puts the abort message below that block.
// clang-format off
constexpr Setting kSettings[18] = {
// name         kind          ch  cells                         asked by       check           row  col  text          in  len  allowed          upper  abort
  {"ch1.mode",  K::kMode,     0,  {kMode[0]},                   0,             kModeCheck,     3,   1,   VX_MODE(1),   42, 1,   kModeDigits,     false, 5},
  {"ch2.mode",  K::kMode,     1,  {kMode[1]},                   0,             kModeCheck,     4,   1,   VX_MODE(2),   42, 1,   kModeDigits,     false, 6},
  {"ch3.mode",  K::kMode,     2,  {kMode[2]},                   0,             kModeCheck,     5,   1,   VX_MODE(3),   42, 1,   kModeDigits,     false, 7},
  {"ch4.mode",  K::kMode,     3,  {kMode[3]},                   0,             kModeCheck,     6,   1,   VX_MODE(4),   42, 1,   kModeDigits,     false, 8},
  {"minutes",   K::kMinutes,  0,  {kMinutes},                   kChannels1To4, kMinutesCheck,  7,   1,   VX_MINUTES,   56, 3,   kDigits,         false, 9},
  {"ch5.mode",  K::kMode,     4,  {kMode[4]},                   0,             kModeCheck,     9,   1,   VX_MODE(5),   42, 1,   kModeDigits,     false, 11},
  {"seconds",   K::kSeconds,  4,  {kSeconds},                   kChannel5,     kSecondsCheck,  10,  1,   VX_SECONDS,   50, 2,   kDigits,         false, 12},
  {"device-id", K::kDeviceId, 0,  {kDeviceId[0], kDeviceId[1]}, 0,             kDeviceIdCheck, 12,  1,   VX_DEVICE_ID, 42, 2,   kDeviceKeys,     true,  14},
  {"ch1.key",   K::kKey,      0,  {kActivation[0]},             0,             kKeyCheck,      14,  1,   VX_KEY(1),    48, 1,   kActivationKeys, true,  16},
  {"ch2.key",   K::kKey,      1,  {kActivation[1]},             0,             kKeyCheck,      15,  1,   VX_KEY(2),    48, 1,   kActivationKeys, true,  17},
  {"ch3.key",   K::kKey,      2,  {kActivation[2]},             0,             kKeyCheck,      16,  1,   VX_KEY(3),    48, 1,   kActivationKeys, true,  18},
  {"ch4.key",   K::kKey,      3,  {kActivation[3]},             0,             kKeyCheck,      17,  1,   VX_KEY(4),    48, 1,   kActivationKeys, true,  19},
  {"ch5.key",   K::kKey,      4,  {kActivation[4]},             0,             kKeyCheck,      18,  1,   VX_KEY(5),    48, 1,   kActivationKeys, true,  20},
  {"ch1.reply", K::kReply,    0,  {kReply[0]},                  0,             kReplyCheck,    14,  50,  VX_REPLY,     78, 1,   kReplyKeys,      true,  20},
  {"ch2.reply", K::kReply,    1,  {kReply[1]},                  0,             kReplyCheck,    15,  50,  VX_REPLY,     78, 1,   kReplyKeys,      true,  21},
  {"ch3.reply", K::kReply,    2,  {kReply[2]},                  0,             kReplyCheck,    16,  50,  VX_REPLY,     78, 1,   kReplyKeys,      true,  21},
  {"ch4.reply", K::kReply,    3,  {kReply[3]},                  0,             kReplyCheck,    17,  50,  VX_REPLY,     78, 1,   kReplyKeys,      true,  21},
  {"ch5.reply", K::kReply,    4,  {kReply[4]},                  0,             kReplyCheck,    18,  50,  VX_REPLY,     78, 1,   kReplyKeys,      true,  20},
};
// clang-format on
#undef VX_DEVICE_ID
#undef VX_SECONDS
#undef VX_MINUTES
#undef VX_REPLY
#undef VX_KEY
#undef VX_MODE
#undef VX_DIV

const Setting* findSetting(std::string_view name) {
  for (const Setting& s : kSettings)
    if (s.name == name) return &s;
  return nullptr;
}

const Setting& channelSetting(SettingKind kind, int channel) {
  for (const Setting& s : kSettings)
    if (s.kind == kind && s.channel == channel) return s;
  return kSettings[0];
}

const Setting& timerOf(int channel) {
  for (const Setting& s : kSettings)
    if (s.askedBy & (1u << channel)) return s;
  return kSettings[0];
}

std::string_view rangeComplaint(const Setting& s, int value) {
  return value >= s.check.low && value <= s.check.high ? std::string_view() : s.check.message;
}

std::string duplicateKeyComplaint(std::string_view usedKeys, std::string_view key) {
  const DuplicateKey dup = findDuplicateKey(usedKeys, key);
  return dup.found ? "Char [" + dup.duplicated + "] already in use in other channel!" : "";
}

std::string hoursAndMinutes(int minutes) {
  std::string text = "(";
  if (minutes >= 60) text += toDecimal(minutes / 60) + "hrs and ";
  return text + toDecimal(minutes % 60) + "min)";
}

}  // namespace vx
