// What the shared code needs to know of a POSIX system: the locale's character set and argv.
#include <langinfo.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cwchar>
#include <string>

#include "terminal/host.h"
#include "text/cp437.h"

namespace vx {

// The locale's name for it varies in case and hyphen between systems.
bool outputIsUtf8() {
  const char* name = nl_langinfo(CODESET);
  if (name == nullptr) return false;
  std::string codeset = name;
  for (char& c : codeset) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return codeset == "UTF-8" || codeset == "UTF8";
}

std::optional<std::string> glyphInOutputCharset(unsigned char byte) {
  if (outputIsUtf8()) return cp437::glyphUtf8(byte);
  // wchar_t holds a whole code point here; the locale's own table says whether it has the glyph.
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t length =
      std::wcrtomb(bytes, static_cast<wchar_t>(cp437::toUnicode(byte)), &state);
  if (length == static_cast<std::size_t>(-1)) return std::nullopt;
  return std::string(bytes, length);
}

bool standardInputIsTerminal() {
  return ::isatty(STDIN_FILENO) != 0;
}

bool standardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) != 0;
}

ConsoleOutputAsUtf8::ConsoleOutputAsUtf8() = default;
ConsoleOutputAsUtf8::~ConsoleOutputAsUtf8() = default;

std::vector<std::string> commandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace vx
