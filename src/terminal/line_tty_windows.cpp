// The Windows console for line mode: its own line input already ends a line at Enter, echoes and
// edits it, so only whether the output is a console is asked.
#include <windows.h>

#include "terminal/line_tty.h"

namespace vx {

bool standardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// The console's line input mode is its default and the program never leaves it.
LineTty::LineTty(Callback) {}
LineTty::~LineTty() = default;

}  // namespace vx
