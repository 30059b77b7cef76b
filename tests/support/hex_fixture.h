// Small Intel HEX images for tests, and the scratch directory they are written in.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "support/scratch_files.h"

namespace vx::test {

// The checksum worked out byte by byte, independently of the code under test.
inline std::string withChecksum(const std::string& body) {
  unsigned sum = 0;
  for (std::size_t i = 1; i + 1 < body.size(); i += 2)
    sum += static_cast<unsigned>(std::stoul(body.substr(i, 2), nullptr, 16));
  char cs[3];
  std::snprintf(cs, sizeof cs, "%02X", (256 - sum % 256) % 256);
  return body + cs;
}

// The n-th (0-based) data-EEPROM record carrying `cells` (two characters each).
inline std::string eepromRecord(int n, const std::array<std::string, 8>& cells) {
  std::string body = ":1042" + std::to_string(n) + "000";
  for (const auto& c : cells) body += c + "00";
  return withChecksum(body);
}

// Records for 64 cells given as 128 hex digits.
inline std::vector<std::string> eepromRecords(const std::string& digits) {
  std::vector<std::string> out;
  for (int n = 0; n < 8; ++n) {
    std::array<std::string, 8> cells;
    for (int m = 0; m < 8; ++m)
      cells[m] = digits.substr(static_cast<std::size_t>(16 * n + 2 * m), 2);
    out.push_back(eepromRecord(n, cells));
  }
  return out;
}

// A release r1.8 image: program records, configuration word, the EEPROM and the end record.
// Cells 0-21 of a good image: timers on channels 1, 3 and 5, keys 1-5, replies A B C D *.
inline const std::string kGoodFirstCells =
    "181E0100010407000001020304"
    "0D0E0F0000050B010F";

inline std::vector<std::string> goodImageLines(const std::string& firstCells = kGoodFirstCells) {
  std::string digits = firstCells;
  digits.resize(128, 'F');
  std::vector<std::string> lines = {
      ":020000040000FA", ":100000000528000000000000090083160730850065", ":02400E00F13F80"};
  for (const auto& r : eepromRecords(digits)) lines.push_back(r);
  lines.push_back(":00000001FF");
  return lines;
}

inline std::string joinCrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace vx::test
