// What the shared code needs to know of the system it runs on, answered per platform.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vx {

// Whether text written to standard output is read as UTF-8 (the locale's or the console's
// character set).
bool outputIsUtf8();

// The glyph of a code page 437 byte in the character set standard output is read in; nothing
// where that set lacks it.
std::optional<std::string> glyphInOutputCharset(unsigned char byte);

// Whether standard input is a terminal (a console), where someone types the answers.
bool standardInputIsTerminal();

// Whether standard error is a terminal (a console), where a progress bar can be redrawn in place.
bool standardErrorIsTerminal();

// While it lives, a console that standard output or error writes to reads the program's text as
// UTF-8, as a terminal in a UTF-8 locale does; its own code page comes back afterwards. Nothing to
// do where the locale already decides.
class ConsoleOutputAsUtf8 {
 public:
  ConsoleOutputAsUtf8();
  ~ConsoleOutputAsUtf8();
  ConsoleOutputAsUtf8(const ConsoleOutputAsUtf8&) = delete;
  ConsoleOutputAsUtf8& operator=(const ConsoleOutputAsUtf8&) = delete;

 private:
  // Only Windows has a code page to put back.
  [[maybe_unused]] unsigned previous_ = 0;
  [[maybe_unused]] bool changed_ = false;
};

// The command line's arguments after the program's name, as UTF-8, whatever the system's own
// character set for them is.
std::vector<std::string> commandArguments(int argc, char** argv);

}  // namespace vx
