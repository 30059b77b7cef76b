// The trivial terminal program the editor's figures stand beside: raw mode, one byte in, its echo
// out.
//
// Draws "ready" at the top, then echoes "0" (and Backspace as a blank) in column 42 of row 3,
// where the editor echoes a typed key, and answers Escape with the editor's abort text on row 5,
// then ends. Nothing else runs, so what the harness measures on it is the harness's own latency.
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace {

void put(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

int main() {
  termios saved{};
  const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    ::cfmakeraw(&raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  put("\033[H\033[2Jready");
  for (;;) {
    char c = 0;
    if (::read(STDIN_FILENO, &c, 1) != 1) break;
    if (c == '\033') {
      put("\033[5;1HProgram aborted by user!");
      break;
    }
    if (c == 127 || c == 8) {
      put("\033[3;42H ");
    } else {
      char echo[] = "\033[3;42H?";
      echo[7] = c;
      put(echo);
    }
  }
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}
