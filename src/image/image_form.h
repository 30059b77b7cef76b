// What the form of an image says of it: the findings of the reading by address and of a raw
// dump, refusals and warnings alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "image/image_reader.h"

namespace vx {

// The finding of an image in the word-addressed form, which no reading can edit.
inline constexpr const char* kWordFormCode = "word-addressed";
// A record at the EEPROM's addresses with blanks after it: what the chip gets cannot be known.
inline constexpr const char* kBlankedRecordCode = "blanked-record";
// A line at the EEPROM's addresses that is no valid record.
inline constexpr const char* kBrokenEepromRecordCode = "broken-eeprom-record";
// Cells the settings need are missing and a line before the end record is no valid record.
inline constexpr const char* kBrokenRecordCode = "broken-record";
// A file named as a half of the split form INHX8S.
inline constexpr const char* kSplitFormCode = "split-form";
// A line that begins with neither ":" nor a line end, before records of the EEPROM; and after.
inline constexpr const char* kOddLineCode = "not-a-record-line";
inline constexpr const char* kLateOddLineCode = "not-a-record-line-after-eeprom";
// A .bin file that is no Intel HEX and not 64 bytes.
inline constexpr const char* kRawDumpSizeCode = "raw-dump-size";
// A NUL byte inside a record line: the tools disagree on what the line says.
inline constexpr const char* kNulInRecordCode = "nul-in-record";
// A finding that explains why the version cell is missing: the image was found and read, and
// "not found or invalid version" would contradict what the finding says.
inline bool explainsMissingVersion(std::string_view code) {
  for (const char* explains :
       {kWordFormCode, kBlankedRecordCode, kNulInRecordCode, kBrokenEepromRecordCode,
        kBrokenRecordCode, kSplitFormCode, kOddLineCode, kRawDumpSizeCode})
    if (code == explains) return true;
  return false;
}

// What the image's form says of it, for the refusals before the first prompt and --show.
struct ImageFinding {
  std::string code;
  std::string message;
  bool refused;
  int cell = -1;  // the cell it is about, if one
};
std::vector<ImageFinding> checkImageForm(const ImageReading& reading);

// The cells that the settings occupy.
inline constexpr int kSettingCells = 22;

// The names of the cells from 0 to `last` that the image does not hold, as "16 to 21" or "3, 5".
std::string missingCells(const EepromCells& cells, int last);

}  // namespace vx
