// What the shared code needs to know of a POSIX system: the locale's character set and argv.
#include <langinfo.h>

#include <cstring>

#include "console/host.h"

namespace vx {

bool outputIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

ConsoleOutputAsUtf8::ConsoleOutputAsUtf8() = default;
ConsoleOutputAsUtf8::~ConsoleOutputAsUtf8() = default;

std::vector<std::string> commandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace vx
