// The 80 x 25 text screen of code page 437 cells, with the DOS print, wrap and scroll rules.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

// Colour numbers of the 16-colour PC text palette.
enum Colour : std::uint8_t {
  kBlack = 0,
  kBlue = 1,
  kLightGrey = 7,
  kLightCyan = 11,
  kYellow = 14,
  kBrightWhite = 15,
};

struct Cell {
  unsigned char ch = ' ';
  std::uint8_t fg = kLightGrey;
  std::uint8_t bg = kBlack;
  bool operator==(const Cell&) const = default;
};

class TextScreen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  TextScreen();

  // All 25 rows become blanks in the current colours; the cursor goes home.
  void clear();
  void setColours(int fg);
  void setColours(int fg, int bg);
  // Positions are 1-based; callers never ask for one off the screen.
  void moveTo(int row, int column);
  void moveToColumn(int column);
  // A text that does not fit the rest of the row starts on the next row, unless the cursor is
  // already in column 1. After column 80 the cursor waits there until the next character.
  void write(std::string_view text);
  void writeLine(std::string_view text = {});
  // Column 1 of the next row; from row 24 or 25 rows 1-24 scroll up and the cursor stays on 24.
  void lineEnd();

  const Cell& cell(int row, int column) const { return cells_[index(row, column)]; }
  // The row's 80 bytes, for tests and summaries.
  std::string rowText(int row) const;
  int row() const { return row_; }
  int column() const { return column_; }
  int foreground() const { return fg_; }
  int background() const { return bg_; }
  // Raised on every change, so a renderer can tell whether anything is new.
  std::uint64_t generation() const { return generation_; }

 private:
  static int index(int row, int column) { return (row - 1) * kColumns + (column - 1); }
  void put(unsigned char ch);
  void scrollUp();

  std::array<Cell, kColumns * kRows> cells_{};
  int row_ = 1;
  int column_ = 1;
  bool pendingWrap_ = false;
  std::uint8_t fg_ = kLightGrey;
  std::uint8_t bg_ = kBlack;
  std::uint64_t generation_ = 0;
};

}  // namespace vx
