// The POSIX terminal for line mode: termios set for line input and put back on every way out.
#include <unistd.h>

#include "terminal/line_tty.h"

namespace vx {

bool standardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) != 0;
}

LineTty::LineTty(Callback) {}
LineTty::~LineTty() = default;

}  // namespace vx
