// The configuration by name: settings, their cells, values and checks, shared by every mode.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/eeprom_cells.h"
#include "image/image_form.h"
#include "image/image_reader.h"

namespace vx {

// The characters each field takes, exactly as the prompts pass them to the field editor.
inline constexpr std::string_view kModeDigits = "01";
inline constexpr std::string_view kDigits = "01234567890";
inline constexpr std::string_view kDeviceKeys = "#*0123456789ABCD";
inline constexpr std::string_view kActivationKeys = "0123456789ABCD";
inline constexpr std::string_view kReplyKeys = "0123456789ABCD#*";

inline constexpr int kMaxMinutes = 109;
inline constexpr int kMaxSeconds = 60;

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

// The complaint for a timer value, empty when it is in range.
std::string_view minutesComplaint(int minutes);
std::string_view secondsComplaint(int seconds);
// "Char [" + the duplicated keys + "] already in use in other channel!".
std::string duplicateKeyMessage(std::string_view duplicated);

// The cells 0 to 21 that the answers occupy need the first three data-EEPROM records.
inline constexpr int kRecordsForAnswers = 3;

enum class SettingKind { kMode, kMinutes, kSeconds, kDeviceId, kKey, kReply };

struct Setting {
  std::string_view name;
  SettingKind kind;
  int channel;  // 0-based; 0 for the settings that are not per channel
};

// Every setting, in the order of the prompts.
inline constexpr Setting kSettings[] = {
    {"ch1.mode", SettingKind::kMode, 0},   {"ch2.mode", SettingKind::kMode, 1},
    {"ch3.mode", SettingKind::kMode, 2},   {"ch4.mode", SettingKind::kMode, 3},
    {"minutes", SettingKind::kMinutes, 0}, {"ch5.mode", SettingKind::kMode, 4},
    {"seconds", SettingKind::kSeconds, 4}, {"device-id", SettingKind::kDeviceId, 0},
    {"ch1.key", SettingKind::kKey, 0},     {"ch2.key", SettingKind::kKey, 1},
    {"ch3.key", SettingKind::kKey, 2},     {"ch4.key", SettingKind::kKey, 3},
    {"ch5.key", SettingKind::kKey, 4},     {"ch1.reply", SettingKind::kReply, 0},
    {"ch2.reply", SettingKind::kReply, 1}, {"ch3.reply", SettingKind::kReply, 2},
    {"ch4.reply", SettingKind::kReply, 3}, {"ch5.reply", SettingKind::kReply, 4},
};

// nullptr for a name that is not a setting.
const Setting* findSetting(std::string_view name);

// The setting's stored value in the form --set takes, from cells as read: "timer", "30", "47",
// "A". A value the editor cannot show keeps its digits (a mode of 7, a key code 1F).
std::string settingText(const EepromCells& cells, const Setting& setting);

// Whether the image holds every cell of the setting; one it does not hold has no value.
bool settingPresent(const EepromCells& cells, const Setting& setting);

// A setting's value turned into the cells it occupies, each as stored (0 to 255).
struct ParsedSetting {
  std::vector<std::pair<int, int>> cells;  // cell index, value
  std::string complaint;                   // why the value was refused; empty when it was taken
};
ParsedSetting parseSetting(const Setting& setting, std::string_view text);
// Writes the parsed cells as two upper-case hex digits. A cell that already holds its value as
// two hex digits is no change and keeps them, lower case included; any other text is rewritten,
// so that a cell the reader could not take as hex ("zz" reads as 0) is repaired.
void storeSetting(EepromCells& cells, const ParsedSetting& parsed);
// "ch3.key 3 -> 7" for a setting whose cells differ; a cell rewritten to the value it already
// read as adds what it held: "ch1.reply D -> D (cell 13 held "zz")". Empty when none differs.
std::string changeLine(const EepromCells& before, const EepromCells& after, const Setting& setting);

// Something the editor would refuse or the user should know about. Messages are code page 437.
struct Problem {
  std::string code;     // stable, for scripts: "duplicate-key"
  std::string setting;  // the setting it is about; empty when it is about the image as a whole
  std::string message;
  bool refused;  // the editor would not save the image this way
};

// The prompts' checks over the configuration as a whole, from cells as read: modes, the timers
// of channels in timer mode, the device ID, key codes, duplicate activation keys, and cells that
// are not hexadecimal (which a save would copy into a record that is no longer valid Intel HEX).
std::vector<Problem> checkConfiguration(const EepromCells& cells);

// What the records of an image say of it: too few for the answers, fewer than eight, more than
// eight, data after a Ctrl-Z, checksums that do not match. `name` (UTF-8) enters a message as
// the screen shows it, "?" for a character the code page lacks.
std::vector<Problem> checkRecords(const std::string& name, const ImageRecords& records);

// What the image as a whole says of itself, by the reading that stands: the record list's
// checkRecords, or the findings of the other forms (image_form.h) and a warning for each setting
// whose cells the image does not hold.
std::vector<Problem> checkImage(const std::string& name, const ImageReading& reading);

// The first problem that stops the editor right after loading, if any.
std::optional<Problem> firstRefusal(const std::vector<Problem>& problems);
// Code page 437 text as UTF-8, for standard output, standard error and JSON.
std::string utf8(std::string_view cp437Text);

}  // namespace vx
