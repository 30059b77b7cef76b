// The POSIX terminal for line mode: termios set for line input and put back on every way out,
// signals and job control included.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <iostream>

#include "terminal/line_tty.h"

namespace vx {

namespace {

constexpr std::array<int, 4> kEnding = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Long enough for the LF that a terminal sends right behind its CR, short beside typing.
constexpr int kLineFeedWaitMs = 30;

// What the handlers use: set before they are installed, so they only read it.
termios gFound{};
termios gLine{};
std::array<struct sigaction, kEnding.size()> gSavedEnding{};
struct sigaction gSavedStop {};
struct sigaction gSavedContinue {};
// The pending prompt in a buffer a handler may write from: two halves, the one in use named by
// the index, so that a prompt being set never tears the one shown.
constexpr std::size_t kPromptRoom = 512;
char gPrompts[2][kPromptRoom];
std::atomic<std::size_t> gPromptLength[2] = {0, 0};
std::atomic<int> gPromptInUse{0};

termios lineState(const termios& found) {
  termios t = found;
  t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
#ifdef ECHOCTL
  // The CR that ends a line is echoed as itself, not as ^M.
  t.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
#endif
  // CR stays CR, so that the LF of a CR LF pair is seen to belong to it; it ends a line too.
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  t.c_cc[VEOL] = '\r';
  t.c_oflag |= OPOST | ONLCR;
  t.c_oflag &= ~static_cast<tcflag_t>(OCRNL | ONLRET);
  return t;
}

void writeAll(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t put = ::write(STDOUT_FILENO, text, length);
    if (put <= 0) return;
    text += put;
    length -= static_cast<std::size_t>(put);
  }
}

// A signal that ends the run: the terminal as it was, then the end the signal would have had.
void onEnding(int number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &gFound);
  for (std::size_t i = 0; i < kEnding.size(); ++i)
    if (kEnding[i] == number) ::sigaction(number, &gSavedEnding[i], nullptr);
  std::raise(number);
}

// Ctrl-Z: the terminal as it was while the run is stopped; the stop itself as without us.
void onStop(int) {
  const int savedErrno = errno;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &gFound);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &plain, &ours);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  std::raise(SIGTSTP);
  ::sigaction(SIGTSTP, &ours, nullptr);
  errno = savedErrno;
}

// `fg` (or any continue): the line state again, and the prompt that waits on a line of its own.
void onContinue(int) {
  const int savedErrno = errno;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &gLine);
  const int half = gPromptInUse.load();
  writeAll("\n", 1);
  writeAll(gPrompts[half], gPromptLength[half].load());
  errno = savedErrno;
}

void install(int number, void (*handler)(int), struct sigaction& saved) {
  ::sigaction(number, nullptr, &saved);
  // One ignored by whoever started us (nohup, a background job) stays ignored.
  if (saved.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(number, &action, nullptr);
}

}  // namespace

bool standardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) != 0;
}

LineTty::LineTty() {
  if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &gFound) != 0) return;
  gLine = lineState(gFound);
  for (std::size_t i = 0; i < kEnding.size(); ++i) install(kEnding[i], onEnding, gSavedEnding[i]);
  install(SIGTSTP, onStop, gSavedStop);
  install(SIGCONT, onContinue, gSavedContinue);
  // What was typed ahead stays: it may be the first answer.
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &gLine) != 0) {
    std::cerr << "vostrelix: cannot set the terminal for line input: " << std::strerror(errno)
              << "\n";
  }
  active_ = true;
}

LineTty::~LineTty() {
  if (!active_) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &gFound);
  ::sigaction(SIGCONT, &gSavedContinue, nullptr);
  ::sigaction(SIGTSTP, &gSavedStop, nullptr);
  for (std::size_t i = 0; i < kEnding.size(); ++i)
    ::sigaction(kEnding[i], &gSavedEnding[i], nullptr);
}

void LineTty::setPendingPrompt(std::string_view text) {
  const int half = 1 - gPromptInUse.load();
  const std::size_t length = std::min(text.size(), kPromptRoom);
  std::memcpy(gPrompts[half], text.data(), length);
  gPromptLength[half].store(length);
  gPromptInUse.store(half);
}

bool LineTty::lineFeedFollows() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, kLineFeedWaitMs) <= 0) return false;
  // A whole line is there: looking at its first byte does not wait.
  return std::cin.rdbuf()->sgetc() == '\n';
}

}  // namespace vx
