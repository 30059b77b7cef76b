// Rebuilds the data-EEPROM records and replaces the image file safely.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "image/eeprom_cells.h"

namespace vx {

inline constexpr const char* kTemporaryImage = "actual.hex";

// The Intel HEX checksum of ":" and 40 hex digits, as two upper-case hex digits.
std::string recordChecksum(std::string_view record);

// Copies the image into the temporary image file with the first 8 selected records replaced by
// records rebuilt from `cells`, every line ended by CR LF. Throws SystemFailure.
void writeImage(const std::string& name, const EepromCells& cells);

// Shows the status line from the row below `currentRow`, gives one-character cells their leading
// zero back, writes and replaces the image, and shows the completion text with `creditLine`.
// Throws SystemFailure with the image unchanged and no temporary file left.
void saveImage(Console& console, const std::string& name, EepromCells& cells, int currentRow,
               std::string_view creditLine);

}  // namespace vx
