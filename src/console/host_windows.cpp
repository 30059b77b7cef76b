// What the shared code needs to know of Windows: the console's code page and the UTF-16 command
// line, whose arguments the C runtime's argv would give in the local code page, losing any
// character of a path that the code page lacks.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "console/host.h"
#include "console/text_windows.h"

namespace vx {

bool outputIsUtf8() {
  // A pipe or a file gets UTF-8 like everything else the program writes; a console reads its
  // output in its own code page.
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) return true;
  return GetConsoleOutputCP() == CP_UTF8;
}

std::vector<std::string> commandArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace vx
