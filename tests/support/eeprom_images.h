// The eight data-EEPROM records the reader's tests read, and the seam their file faults go
// through; header-only, for the image and the editor suites alike.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "image/safe_file.h"
#include "support/hex_fixture.h"

namespace vx::test {

// Swaps the file layer's system calls for the length of a test.
class ScopedFileCalls {
 public:
  ScopedFileCalls() : saved_(fileCalls()) {}
  ~ScopedFileCalls() { fileCalls() = saved_; }

 private:
  FileCalls saved_;
};

// The EEPROM bytes of record `slot` (1 to 8): 16 * slot + m, the very first `first`.
inline std::vector<int> eepromBytes(int slot, int first) {
  std::vector<int> b;
  for (int m = 0; m < 8; ++m) b.push_back(slot == 1 && m == 0 ? first : (slot * 16 + m) & 255);
  return b;
}

// The data-EEPROM record of `slot` (1 to 8) carrying `bytes`, its checksum worked out by hand.
inline std::string eepromRecordOf(int slot, const std::vector<int>& bytes) {
  std::array<std::string, 8> cells;
  char digits[3];
  for (std::size_t m = 0; m < 8; ++m) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[m] & 255);
    cells[m] = digits;
  }
  return eepromRecord(slot - 1, cells);
}

// All eight records, the version cell `first`.
inline std::vector<std::string> eightRecords(int first = 0x18) {
  std::vector<std::string> lines;
  for (int slot = 1; slot <= 8; ++slot)
    lines.push_back(eepromRecordOf(slot, eepromBytes(slot, first)));
  return lines;
}

}  // namespace vx::test
