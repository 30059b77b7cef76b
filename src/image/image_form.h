// Which reading of an image stands: the record list of the maker's layout, the reading by address
// of any other Intel HEX layout, or a raw EEPROM dump; and the warnings that go with each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "image/address_reader.h"
#include "image/image_reader.h"

namespace vx {

enum class ImageForm {
  recordList,  // the maker's layout: its records at 4200h, 4210h, ... in file order
  byAddress,   // any other Intel HEX layout; saved by changing only the digits of changed cells
  rawDump,     // exactly 64 bytes, cell i being byte i
};

inline constexpr long long kRawDumpSize = kEepromCells;

// An image as read, with what its save needs.
struct ImageReading {
  ImageForm form = ImageForm::recordList;
  ImageRecords records;    // the record list (its slots empty for the other forms)
  AddressReading address;  // the pass by address (empty for a raw dump)
  bool dataAfterEnd = false;
  EepromCells cells;
};

// Reads `name` once and decides which reading stands. With `console`, signals are dealt with
// after each block. Throws SystemFailure.
ImageReading readAnyImage(const std::string& name, Console* console = nullptr);

// The finding of an image in the word-addressed form, which no reading can edit.
inline constexpr const char* kWordFormCode = "word-addressed";
// A record at the EEPROM's addresses with blanks after it: what the chip gets cannot be known.
inline constexpr const char* kBlankedRecordCode = "blanked-record";
// A finding that is said instead of the version failure: the image was found and read, and its
// version cell may be missing only because of what the finding says.
inline bool standsForTheVersionFailure(std::string_view code) {
  return code == kWordFormCode || code == kBlankedRecordCode;
}

// What the image's form says of it, for the refusals before the first prompt and --show.
struct ImageFinding {
  std::string code;
  std::string message;
  bool refused;
  int cell = -1;  // the cell it is about, if one
};
std::vector<ImageFinding> checkImageForm(const ImageReading& reading);

// The names of the cells from 0 to `last` that the image does not hold, as "16 to 21" or "3, 5".
std::string missingCells(const EepromCells& cells, int last);

}  // namespace vx
