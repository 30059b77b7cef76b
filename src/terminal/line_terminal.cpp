// A face of the console that prints what is drawn on the screen model as plain lines: no colours,
// no cursor motion, the bell as BEL; for the line front end, whatever the terminal can do.
#include "terminal/line_terminal.h"

#include "terminal/host.h"
#include "text/cp437.h"

namespace vx {

GlyphEncoder outputGlyphs() {
  return [](unsigned char byte) {
    const std::optional<std::string> shown = glyphInOutputCharset(byte);
    return shown ? *shown : std::string(1, cp437::asciiStandIn(byte));
  };
}

std::string plainText(std::string_view cp437Text, const GlyphEncoder& encode) {
  std::string out;
  for (char c : cp437Text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte < 127) {
      out += c;
    } else {
      out += encode(byte);
    }
  }
  return out;
}

void LineTerminal::startAt(const TextScreen& screen) {
  row_ = screen.row();
  column_ = screen.column();
}

void LineTerminal::endLine() {
  if (lineOpen_) out_ << '\n';
  lineOpen_ = false;
  out_.flush();
}

void LineTerminal::present(const TextScreen& screen) {
  const int row = screen.row();
  const int column = screen.column();
  if (row < row_ || (row == row_ && column <= column_)) return;
  for (int r = row_; r <= row; ++r) {
    const int from = r == row_ ? column_ : 1;
    std::string cells;
    if (r < row) {
      for (int c = from; c <= TextScreen::kColumns; ++c)
        cells += static_cast<char>(screen.cell(r, c).ch);
      cells.erase(cells.find_last_not_of(' ') + 1);
      out_ << plainText(cells, encode_) << '\n';
      lineOpen_ = false;
    } else {
      for (int c = from; c < column; ++c) cells += static_cast<char>(screen.cell(r, c).ch);
      out_ << plainText(cells, encode_);
      lineOpen_ = lineOpen_ || !cells.empty();
    }
  }
  row_ = row;
  column_ = column;
  out_.flush();
}

void LineTerminal::beep() {
  out_ << '\a';
  out_.flush();
}

}  // namespace vx
