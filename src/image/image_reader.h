// Reads the data-EEPROM cells out of the firmware image: the one entry point for reading one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "image/address_reader.h"
#include "image/eeprom_cells.h"
#include "image/line_scanner.h"
#include "image/safe_file.h"

namespace vx {

enum class ImageForm {
  recordList,  // the maker's layout: its records at 4200h, 4210h, ... in file order
  byAddress,   // any other Intel HEX layout; saved by changing only the digits of changed cells
  rawDump,     // exactly 64 bytes, cell i being byte i
};

inline constexpr long long kRawDumpSize = kEepromCells;

// The last four characters of a file name in upper case (".BIN", ".HXL"), which say what form
// it is meant to have; empty for a shorter name.
std::string nameEnding(std::string_view name);

// An image as read, with what its save needs.
struct ImageReading {
  ImageForm form = ImageForm::recordList;
  ImageRecords records;    // the record list (its slots empty for the other forms)
  AddressReading address;  // the pass by address (empty for a raw dump)
  bool dataAfterEnd = false;
  // The record list read on its own (NUL bytes about) is the one the pass by address kept, at
  // the offsets it kept: a save can patch it in place.
  bool listKeptInPlace = false;
  // Named as one half of gpasm's split form INHX8S (.hxl, .hxh): one byte a word, so by address
  // its cells lie elsewhere.
  bool splitForm = false;
  // The size of a file named *.bin that does not begin like Intel HEX and is not 64 bytes; or -1.
  long long rawDumpSize = -1;
  // Read by address with cells missing: the first line that begins with ":" and is no record.
  long brokenRecordLine = 0;
  EepromCells cells;  // by the form: the record list's, the addresses', or the dump's bytes
};

// Reads `name` once and decides which form it is in: the first 8 selected records for the
// maker's layout, the addresses for any other Intel HEX layout, the bytes of a raw dump. Calls
// `onBlock` after each block. Throws SystemFailure when the image cannot be read.
ImageReading readImageFile(const std::string& name, const BlockDone& onBlock = {});
// As readImageFile of a name, the image opened by `open` each time it is read: in the directory
// a save has locked (SaveLock::heldImageOpener), the image found there and never through its
// path again. `name` is only looked at for what its ending says (.bin, .hxl, .hxh).
ImageReading readImageFile(const std::string& name, const FileOpener& open,
                           const BlockDone& onBlock = {});
// scanImage of the file `open` opens.
ImageRecords scanImage(const FileOpener& open, const BlockDone& onBlock = {});

// Calls `line` for every line of the file, DOS style: CR ends a line and an LF right after it
// belongs to the line end; a lone LF stays in the line; NUL bytes are dropped; Ctrl-Z ends the
// file; a last line without a line end still counts. Throws SystemFailure when reading fails.
void readLines(const std::string& name, const std::function<void(std::string_view)>& line);

// Cells 8(slot-1) to 8(slot-1)+7 from the EEPROM bytes of a selected record (slot 1 to 8), their
// characters unchanged; an empty record gives empty cells.
void takeRecordCells(std::string_view record, int slot, EepromCells& cells);
// All 64 cells from the records' slots, their characters unchanged.
void takeAllCells(const ImageRecords& records, EepromCells& cells);

}  // namespace vx
