// Reading the screen model back in tests.
#pragma once

#include <string>

#include "screen/text_screen.h"

namespace vx::test {

// `length` bytes of `row` from `column`.
inline std::string textAt(const TextScreen& s, int row, int column, int length) {
  return s.rowText(row).substr(static_cast<std::size_t>(column - 1),
                               static_cast<std::size_t>(length));
}

// The row without its trailing blanks.
inline std::string trimmedRow(const TextScreen& s, int row) {
  std::string r = s.rowText(row);
  r.erase(r.find_last_not_of(' ') + 1);
  return r;
}

// Whether `length` cells from (row, column) all have these colours.
inline bool coloured(const TextScreen& s, int row, int column, int length, int fg, int bg) {
  for (int c = column; c < column + length; ++c)
    if (s.cell(row, c).fg != fg || s.cell(row, c).bg != bg) return false;
  return true;
}

}  // namespace vx::test
