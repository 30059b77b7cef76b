// The 80 x 25 text screen of code page 437 cells, with the DOS print, wrap and scroll rules.
#include "screen/text_screen.h"

#include <algorithm>

namespace vx {

TextScreen::TextScreen() {
  clear();
}

void TextScreen::clear() {
  // Blanks take the colours set at this moment, so a coloured screen needs setColours before
  // clear.
  cells_.fill(Cell{' ', fg_, bg_});
  row_ = 1;
  column_ = 1;
  pendingWrap_ = false;
  ++generation_;
}

void TextScreen::setColours(int fg) {
  // Only the low four bits count: 17 becomes 1. Cells already written keep their colours.
  fg_ = static_cast<std::uint8_t>(fg & 15);
}

void TextScreen::setColours(int fg, int bg) {
  setColours(fg);
  bg_ = static_cast<std::uint8_t>(bg & 15);
}

void TextScreen::moveTo(int row, int column) {
  row_ = std::clamp(row, 1, kRows);
  column_ = std::clamp(column, 1, kColumns);
  pendingWrap_ = false;
}

void TextScreen::moveToColumn(int column) {
  moveTo(row_, column);
}

void TextScreen::write(std::string_view text) {
  if (text.empty()) return;
  // From column 71 ten characters still fit (81 - 71); eleven start on the next row.
  if (column_ != 1 && static_cast<int>(text.size()) > kColumns + 1 - column_) lineEnd();
  for (char c : text) put(static_cast<unsigned char>(c));
}

void TextScreen::writeLine(std::string_view text) {
  write(text);
  lineEnd();
}

void TextScreen::lineEnd() {
  // Dropping the pending wrap makes an 80-character writeLine from column 1 advance one row, not
  // two.
  pendingWrap_ = false;
  column_ = 1;
  if (row_ >= 24) {
    scrollUp();
    row_ = 24;
  } else {
    ++row_;
  }
}

void TextScreen::put(unsigned char ch) {
  // The wrap waits for this next character, so filling row 24 does not scroll by itself.
  if (pendingWrap_) lineEnd();
  cells_[index(row_, column_)] = Cell{ch, fg_, bg_};
  ++generation_;
  if (column_ == kColumns) {
    pendingWrap_ = true;
  } else {
    ++column_;
  }
}

void TextScreen::scrollUp() {
  auto rowStart = [this](int row) { return cells_.begin() + index(row, 1); };
  // Row 25 is the exclusive end and never moves; copying forwards is safe because the target
  // starts before the source.
  std::copy(rowStart(2), rowStart(25), rowStart(1));
  std::fill(rowStart(24), rowStart(25), Cell{' ', fg_, bg_});
  ++generation_;
}

std::string TextScreen::rowText(int row) const {
  std::string out;
  for (int c = 1; c <= kColumns; ++c) out += static_cast<char>(cell(row, c).ch);
  return out;
}

}  // namespace vx
