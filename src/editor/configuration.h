// The configuration by name: settings, their cells, values and checks, shared by every mode.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/setting_table.h"
#include "image/eeprom_cells.h"
#include "image/image_form.h"
#include "image/image_reader.h"
#include "text/unicode_text.h"

namespace vx {

// The cells 0 to 21 that the answers occupy need the first three data-EEPROM records.
inline constexpr int kRecordsForAnswers = 3;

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
// A whole number outside the byte a cell holds (a minus sign, many digits) is out of range.
ParsedSetting parseSetting(const Setting& setting, std::string_view text);
// A value as a message quotes it: a long one by its first characters and its length, so that
// one mistake does not fill the screen.
std::string shortenedForMessage(std::string_view text);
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

}  // namespace vx
