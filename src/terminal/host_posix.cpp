// What the shared code needs to know of a POSIX system: the locale's character set and argv.
#include <langinfo.h>

#include <cctype>
#include <string>

#include "terminal/host.h"

namespace vx {

// The locale's name for it varies in case and hyphen between systems.
bool outputIsUtf8() {
  const char* name = nl_langinfo(CODESET);
  if (name == nullptr) return false;
  std::string codeset = name;
  for (char& c : codeset) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return codeset == "UTF-8" || codeset == "UTF8";
}

ConsoleOutputAsUtf8::ConsoleOutputAsUtf8() = default;
ConsoleOutputAsUtf8::~ConsoleOutputAsUtf8() = default;

std::vector<std::string> commandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace vx
