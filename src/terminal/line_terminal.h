// A face of the console that prints what is drawn on the screen model as plain lines: no colours,
// no cursor motion, the bell as BEL; for the line front end, whatever the terminal can do.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "terminal/terminal.h"

namespace vx {

// A code page 437 byte as the output shows it.
using GlyphEncoder = std::function<std::string(unsigned char byte)>;

// Each glyph in the character set standard output is read in, where that set has it; a plain
// ASCII stand-in otherwise (÷ becomes /).
GlyphEncoder outputGlyphs();
// Code page 437 text through `encode`; ASCII stays as it is.
std::string plainText(std::string_view cp437Text, const GlyphEncoder& encode);

class LineTerminal : public Terminal {
 public:
  LineTerminal(std::ostream& out, GlyphEncoder encode) : out_(out), encode_(std::move(encode)) {}

  // What lies before the screen's cursor counts as printed: only what is drawn from there on is
  // new. Callers clear the screen and start again before a piece could scroll it.
  void startAt(const TextScreen& screen);
  // Ends the line that the last present left open, if any.
  void endLine();

  // Prints what was drawn between the last present and the cursor, rows in order, trailing
  // blanks of each finished row dropped.
  void present(const TextScreen& screen) override;
  // Nothing types keys here: the line front end reads its answers itself.
  std::string readKey() override { return {}; }
  void waitForKey(double) override {}
  void pause(double) override {}
  void discardKeys() override {}
  void beep() override;
  // Tones belong to the field editor's keys and the save's chirp, which lines do without.
  void tone(double, double) override {}
  float timeOfDay() override { return 0.0F; }

 private:
  std::ostream& out_;
  GlyphEncoder encode_;
  int row_ = 1;
  int column_ = 1;
  bool lineOpen_ = false;
};

}  // namespace vx
