// Reads the data-EEPROM records out of the Intel HEX firmware image.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "image/eeprom_cells.h"
#include "image/file_stamp.h"
#include "image/line_scanner.h"

namespace vx {

struct ImageReading;

// True when the file opens for reading; nothing is read.
bool fileExists(const std::string& name);

// Calls `line` for every line of the file, DOS style: CR ends a line and an LF right after it
// belongs to the line end; a lone LF stays in the line; NUL bytes are dropped; Ctrl-Z ends the
// file; a last line without a line end still counts. Throws SystemFailure when reading fails.
void readLines(const std::string& name, const std::function<void(std::string_view)>& line);

// Cells 8(slot-1) to 8(slot-1)+7 from the EEPROM bytes of a selected record (slot 1 to 8), their
// characters unchanged; an empty record gives empty cells.
void takeRecordCells(std::string_view record, int slot, EepromCells& cells);

// The 80-character credit line in yellow on blue and a line end; then the normal colours.
void printCreditLine(Console& console, std::string_view creditLine);

// What one pass over an image finds of its data-EEPROM records.
struct ImageRecords {
  std::array<std::string, kEepromRecords> slots;  // the first 8 selected records; empty after them
  std::array<long, kEepromRecords> lines{};       // the line number of each, from 1
  int count = 0;                                  // records in the slots
  long selectedLines = 0;                         // in all, the ninth and later too
  bool dataAfterEnd = false;                      // more than padding follows a Ctrl-Z
  FileStamp stamp;                                // the file as it was opened for this pass
};
// Reads the whole image once; with `console`, it deals with signals after each block. Throws
// SystemFailure when it cannot be read.
ImageRecords scanImage(const std::string& name, Console* console = nullptr);
// All 64 cells from the records' slots, their characters unchanged.
void takeAllCells(const ImageRecords& records, EepromCells& cells);

// Fills all 64 cells by the reading that stands for the image (image_form.h): the first 8
// selected records for the maker's layout, the addresses for any other, the bytes of a raw dump;
// and checks the version cell. Returns true when it equals `versionTag`; otherwise prints the
// not-found or the version-failure output (with `creditLine`) and returns false, after which the
// run ends. Throws SystemFailure when an existing image cannot be read. With `found`, also hands
// back the whole reading.
bool readImage(Console& console, const std::string& name, const std::string& versionTag,
               EepromCells& cells, std::string_view creditLine, ImageReading* found = nullptr);

}  // namespace vx
