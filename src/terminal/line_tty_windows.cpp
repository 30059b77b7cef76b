// The Windows console for line mode: its own line input, which ends a line at Enter with CR LF,
// echoes it and edits it, set for the run and put back afterwards.
#include <windows.h>

#include "terminal/line_tty.h"

namespace vx {

namespace {

constexpr DWORD kLineInput = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
DWORD gFound = 0;

}  // namespace

bool standardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

LineTty::LineTty() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (GetConsoleMode(input, &gFound) == 0) return;
  active_ = SetConsoleMode(input, gFound | kLineInput) != 0;
}

LineTty::~LineTty() {
  if (active_) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), gFound);
}

// A console run is never stopped and continued: there is no prompt to show again.
void LineTty::setPendingPrompt(std::string_view) {}

// The console's line input gives Enter as CR LF in one line.
bool LineTty::lineFeedFollows() {
  return true;
}

}  // namespace vx
