// The real face of the console: shows the screen model on the user's terminal through ncursesw
// and reads the terminal's bytes, which the terminal input decoder turns into DOS keys.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/host.h"
#include "terminal/queued_terminal.h"
#include "terminal/real_terminal.h"
#include "terminal/terminal_input.h"
#include "text/cp437.h"

// curses last, without its function-like macros (move, erase, timeout...), and term.h after it:
// its capability macros (lines, columns, bell...) would clash with any header that followed.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>
#undef tone  // the capability, not our Terminal::tone

namespace vx {

namespace {

using Clock = std::chrono::steady_clock;

// What ends a run from outside: a signal, or the terminal hanging up (taken as SIGHUP). Not a
// std::exception, so that nothing in the editor mistakes it for one of its own failures.
struct TerminalSignal {
  int number;
};

constexpr int kColumns = TextScreen::kColumns;
constexpr int kEscapeDelayMs = 50;
constexpr std::array<int, 7> kCaught = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                        SIGTSTP, SIGCONT, SIGWINCH};
constexpr std::array<short, 8> kDosToCurses = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                               COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

bool isEnding(int number) {
  return number == SIGINT || number == SIGTERM || number == SIGHUP || number == SIGQUIT;
}

std::string systemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool isCapability(const char* capability) {
  return capability != nullptr && capability != reinterpret_cast<const char*>(-1);
}

// ---- signals ----------------------------------------------------------------------------------

// The write end of the self-pipe; the handler only passes the signal's number along, and the
// waiting calls act on it outside signal context.
int gSignalWriteEnd = -1;

void noteSignal(int number) {
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(number);
  if (::write(gSignalWriteEnd, &byte, 1) < 0) {
    // A full pipe already holds enough to wake the wait.
  }
  errno = savedErrno;
}

// Our handlers for the run; installed before curses starts, so it installs none of its own.
class SignalRoute {
 public:
  SignalRoute() {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
      throw TerminalUnavailable(systemError("cannot create the signal pipe"));
    readEnd_ = ends[0];
    gSignalWriteEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kCaught.size(); ++i) {
      sigaction(kCaught[i], nullptr, &saved_[i]);
      // One ignored by whoever started us (nohup, a background job) stays ignored.
      if (saved_[i].sa_handler != SIG_IGN) sigaction(kCaught[i], &action, nullptr);
    }
  }
  ~SignalRoute() {
    for (std::size_t i = 0; i < kCaught.size(); ++i) sigaction(kCaught[i], &saved_[i], nullptr);
    ::close(gSignalWriteEnd);
    ::close(readEnd_);
    gSignalWriteEnd = -1;
  }
  SignalRoute(const SignalRoute&) = delete;
  SignalRoute& operator=(const SignalRoute&) = delete;

  int fd() const { return readEnd_; }

  // Signals noted since the last call, oldest first.
  std::string take() {
    std::string got;
    unsigned char buffer[64];
    for (;;) {
      const ssize_t n = ::read(readEnd_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    return got;
  }

  // Stops the process the way Ctrl-Z would have without us; returns once it is continued.
  void stopProcess() {
    struct sigaction ours {};
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(SIGTSTP, &plain, &ours);
    std::raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
  }

 private:
  int readEnd_ = -1;
  std::array<struct sigaction, kCaught.size()> saved_{};
};

// ---- terminal checks --------------------------------------------------------------------------

// What the editor reads from a terminal type's entry before curses starts.
struct TerminalEntry {
  bool addressable = false;
  DescribedKeys keys;
};

std::optional<TerminalEntry> readEntry(const char* name) {
  // Extended names (kLFT5, kpADD...) are taken in only as an entry loads.
  use_extended_names(TRUE);
  int status = 0;
  if (setupterm(name, STDOUT_FILENO, &status) != OK) return std::nullopt;
  TerminalEntry entry;
  entry.addressable = isCapability(tigetstr("cup"));
  entry.keys = describeKeys([](const char* capability) -> std::optional<std::string> {
    const char* sequence = tigetstr(capability);
    return isCapability(sequence) ? std::optional<std::string>(sequence) : std::nullopt;
  });
  del_curterm(cur_term);
  return entry;
}

// Everything that would make curses fail or draw garbage, found before anything is drawn.
// Returns the keys the entry describes.
DescribedKeys requireUsableTerminal() {
  if (::isatty(STDIN_FILENO) == 0)
    throw TerminalUnavailable("standard input is not a terminal; run the editor in a terminal");
  if (::isatty(STDOUT_FILENO) == 0)
    throw TerminalUnavailable("standard output is not a terminal; run the editor in a terminal");
  const char* name = std::getenv("TERM");
  if (name == nullptr || *name == '\0')
    throw TerminalUnavailable("TERM is not set, so the terminal's type is unknown", true);
  auto entry = readEntry(name);
  if (!entry)
    throw TerminalUnavailable(std::string("terminal type '") + name + "' is not known here", true);
  if (!entry->addressable)
    throw TerminalUnavailable(std::string("terminal type '") + name + "' cannot move the cursor",
                              true);
  return std::move(entry->keys);
}

double localTimeOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
         static_cast<double>(now.tv_nsec) / 1e9;
}

int putToStdout(int c) {
  return std::putchar(c);
}

void emit(const char* capability) {
  if (isCapability(capability)) tputs(capability, 1, putToStdout);
}

// ---- the terminal -----------------------------------------------------------------------------

class CursesTerminal final : public QueuedTerminal {
 public:
  explicit CursesTerminal(DescribedKeys described);
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  // Leaves curses and puts the final screen on the normal screen; `freshLine` ends with the
  // cursor at the start of a line, so that whatever the shell prints next stands alone.
  void finish(const TextScreen& screen, bool freshLine);

  void present(const TextScreen& screen) override;

 private:
  struct Style {
    attr_t attrs = A_NORMAL;
    short pair = 0;
  };
  // A frame that changes one cell, written past curses: where it left the cursor, and the
  // colours the terminal is in since.
  struct Direct {
    int row;
    int column;
    int fg;
    int bg;
  };

  Style style(int fg, int bg);
  short pairFor(short fg, short bg);
  wchar_t glyph(unsigned char byte) const;
  std::string cellText(unsigned char byte) const;
  bool tooSmall() const override { return LINES < kShownRows || COLS < kColumns; }
  void draw(const TextScreen& screen) override;
  bool drawOneCell(const TextScreen& screen);
  void handBack();
  void emitColours(int fg, int bg) const;
  void drawNotice() override;
  Wake waitOnce(std::optional<Clock::time_point> deadline) override;
  void serviceEvents() override { serviceSignals(); }
  void pump() override;
  void ring() override;
  void rest(Clock::duration atMost) override;
  void serviceSignals();
  void handleSignals(std::string_view numbers);
  void suspend();
  void readSize();
  void take(std::vector<std::string> keys);
  TerminalInput::Time inputTime() const;
  void writeFinalScreen(const TextScreen& screen, bool freshLine, bool narrow);

  SignalRoute signals_;
  SCREEN* curses_ = nullptr;
  bool utf8_ = false;
  bool colour_ = false;
  bool brightColours_ = false;
  std::map<std::pair<short, short>, short> pairs_;
  std::array<std::optional<Style>, 256> styles_{};
  short nextPair_ = 1;
  std::array<Cell, kShownRows * kColumns> drawn_{};  // the model as last put on the terminal
  bool drawnKnown_ = false;
  std::optional<Direct> direct_;
  TerminalInput input_{TerminalInputForms{}};
};

CursesTerminal::CursesTerminal(DescribedKeys described)
    : QueuedTerminal(localTimeOfDay()), utf8_(outputIsUtf8()) {
  curses_ = newterm(nullptr, stdout, stdin);
  if (curses_ == nullptr) throw TerminalUnavailable("cannot start curses on this terminal", true);
  set_term(curses_);
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(kEscapeDelayMs);
  cbreak();  // not raw: Ctrl-C and Ctrl-Z keep their usual meaning
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  leaveok(stdscr, TRUE);
  typeahead(-1);  // draw every frame, also while a paste is arriving
  curs_set(0);
  if (has_colors()) {
    start_color();
    colour_ = true;
    brightColours_ = COLORS >= 16;
  }
  const Style normal = style(kLightGrey, kBlack);
  cchar_t blank;
  const wchar_t space[2] = {L' ', L'\0'};
  setcchar(&blank, space, normal.attrs, normal.pair, nullptr);
  wbkgrnd(stdscr, &blank);
  // curses only switches the keypad to application mode; the keys are decoded from the bytes.
  const char* f1 = tigetstr("kf1");
  input_ =
      TerminalInput(TerminalInputForms{utf8_, isCapability(f1) && std::string_view(f1) == "\x1bOP",
                                       std::chrono::milliseconds(std::max(0, get_escdelay()))},
                    std::move(described));
}

CursesTerminal::~CursesTerminal() {
  if (isendwin() == FALSE) endwin();
  delscreen(curses_);
}

CursesTerminal::Style CursesTerminal::style(int fg, int bg) {
  auto& slot = styles_[static_cast<std::size_t>((fg & 15) * 16 + (bg & 15))];
  if (slot) return *slot;
  Style s;
  if (!colour_) {
    // Without colours, any background but black becomes inverse, bright foregrounds bold.
    if ((bg & 7) != 0) s.attrs |= A_REVERSE;
    if ((fg & 8) != 0) s.attrs |= A_BOLD;
  } else if (brightColours_) {
    s.pair = pairFor(static_cast<short>(kDosToCurses[fg & 7] + (fg & 8)),
                     static_cast<short>(kDosToCurses[bg & 7] + (bg & 8)));
  } else {
    s.pair = pairFor(kDosToCurses[fg & 7], kDosToCurses[bg & 7]);
    if ((fg & 8) != 0) s.attrs |= A_BOLD;
  }
  slot = s;
  return s;
}

// Pairs are made as colours are first used; pair 0 (the terminal's own colours) never is.
short CursesTerminal::pairFor(short fg, short bg) {
  const auto found = pairs_.find({fg, bg});
  if (found != pairs_.end()) return found->second;
  if (nextPair_ >= COLOR_PAIRS) return 1;  // more colours than the terminal has pairs for
  const short pair = nextPair_++;
  init_pair(pair, fg, bg);
  pairs_[{fg, bg}] = pair;
  return pair;
}

wchar_t CursesTerminal::glyph(unsigned char byte) const {
  return utf8_ ? static_cast<wchar_t>(cp437::toUnicode(byte))
               : static_cast<wchar_t>(cp437::asciiStandIn(byte));
}

std::string CursesTerminal::cellText(unsigned char byte) const {
  return utf8_ ? cp437::glyphUtf8(byte) : std::string(1, cp437::asciiStandIn(byte));
}

void CursesTerminal::draw(const TextScreen& screen) {
  shown_ = &screen;
  if (tooSmall()) {
    drawNotice();
    return;
  }
  if (!fullRedraw_ && drawOneCell(screen)) {
    shownGeneration_ = screen.generation();
    return;
  }
  handBack();
  if (fullRedraw_) {
    werase(stdscr);
    clearok(curscr, TRUE);
  }
  std::array<cchar_t, kColumns> line{};
  for (int row = 1; row <= kShownRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = screen.cell(row, column);
      const Style s = style(cell.fg, cell.bg);
      const wchar_t text[2] = {glyph(cell.ch), L'\0'};
      setcchar(&line[static_cast<std::size_t>(column - 1)], text, s.attrs, s.pair, nullptr);
      drawn_[static_cast<std::size_t>((row - 1) * kColumns + column - 1)] = cell;
    }
    mvwadd_wchnstr(stdscr, row - 1, 0, line.data(), kColumns);
  }
  wnoutrefresh(stdscr);
  doupdate();
  drawnKnown_ = true;
  shownGeneration_ = screen.generation();
  fullRedraw_ = false;
}

// The blinking glyph changes one cell. Through curses that costs a change of colours there and
// back each time, as curses puts the terminal back in its plain colours after every frame; written
// here, the terminal stays in the field's colours and a change is the glyph and a cursor move.
// Returns false, having written nothing, for any other frame.
bool CursesTerminal::drawOneCell(const TextScreen& screen) {
  if (!drawnKnown_) return false;
  std::optional<std::pair<int, int>> changed;
  for (int row = 1; row <= kShownRows; ++row)
    for (int column = 1; column <= kColumns; ++column)
      if (!(screen.cell(row, column) ==
            drawn_[static_cast<std::size_t>((row - 1) * kColumns + column - 1)])) {
        if (changed) return false;
        changed = {row, column};
      }
  // The last column is left to curses: a terminal's cursor waits there in a state of its own.
  if (!changed || changed->second == kColumns) return false;
  const auto [row, column] = *changed;
  const Cell& cell = screen.cell(row, column);
  if (!direct_ || direct_->fg != cell.fg || direct_->bg != cell.bg) emitColours(cell.fg, cell.bg);
  const char* back = tigetstr("cub1");
  if (direct_ && direct_->row == row && direct_->column == column + 1 && isCapability(back))
    emit(back);
  else
    emit(tiparm(tigetstr("cup"), row - 1, column - 1));
  std::fputs(cellText(cell.ch).c_str(), stdout);
  std::fflush(stdout);
  direct_ = Direct{row, column + 1, cell.fg, cell.bg};
  drawn_[static_cast<std::size_t>((row - 1) * kColumns + column - 1)] = cell;
  // curses's own record of the terminal, so that its next frame starts from what is there.
  const Style s = style(cell.fg, cell.bg);
  const wchar_t text[2] = {glyph(cell.ch), L'\0'};
  cchar_t shown;
  setcchar(&shown, text, s.attrs, s.pair, nullptr);
  mvwadd_wchnstr(curscr, row - 1, column - 1, &shown, 1);
  return true;
}

// curses takes the terminal to be as its own last frame left it: plain colours (its pair 0,
// light grey on black) and the cursor where it wrote last. After frames of our own both are put
// right, and curses is told where the cursor now is, before it writes again.
void CursesTerminal::handBack() {
  if (!direct_) return;
  emit(tigetstr("sgr0"));
  const char* setaf = tigetstr("setaf");
  const char* setab = tigetstr("setab");
  if (colour_ && isCapability(setaf) && isCapability(setab)) {
    emit(tiparm(setaf, COLOR_WHITE));
    emit(tiparm(setab, COLOR_BLACK));
  }
  // mvcur writes through standard output or curses's own buffer, depending on the release.
  std::fflush(stdout);
  mvcur(direct_->row - 1, direct_->column - 1, 0, 0);
  std::fflush(stdout);
  direct_.reset();
}

// From plain: the colours of a cell as `style` gives them to curses.
void CursesTerminal::emitColours(int fg, int bg) const {
  emit(tigetstr("sgr0"));
  const bool bright = (fg & 8) != 0;
  const char* setaf = tigetstr("setaf");
  const char* setab = tigetstr("setab");
  if (colour_ && isCapability(setaf) && isCapability(setab)) {
    if (bright && !brightColours_) emit(tigetstr("bold"));
    emit(tiparm(setaf, kDosToCurses[fg & 7] + (brightColours_ ? (fg & 8) : 0)));
    emit(tiparm(setab, kDosToCurses[bg & 7] + (brightColours_ ? (bg & 8) : 0)));
  } else {
    if (bright) emit(tigetstr("bold"));
    if ((bg & 7) != 0) emit(tigetstr("rev"));
  }
}

void CursesTerminal::drawNotice() {
  const std::array<std::string, 2> notice = tooSmallNotice(COLS, LINES);
  const Style normal = style(kLightGrey, kBlack);
  handBack();
  werase(stdscr);
  wattr_set(stdscr, normal.attrs, normal.pair, nullptr);
  for (int row = 0; row < static_cast<int>(notice.size()) && row < LINES; ++row)
    mvwaddnstr(stdscr, row, 0, notice[static_cast<std::size_t>(row)].c_str(), COLS);
  clearok(curscr, TRUE);
  wnoutrefresh(stdscr);
  doupdate();
  fullRedraw_ = true;
}

// One wait for input, a signal or the deadline, never a busy loop. Signals are dealt with here:
// ending ones throw, a resize redraws, Ctrl-Z suspends. The decoder's escape delay running out
// counts as input, for then it has a key to give.
QueuedTerminal::Wake CursesTerminal::waitOnce(std::optional<Clock::time_point> deadline) {
  Wake onTimeout = Wake::kTimeout;
  if (const auto settle = input_.settleAt()) {
    const Clock::time_point at = started_ + *settle;
    if (!deadline || at < *deadline) {
      deadline = at;
      onTimeout = Wake::kInput;
    }
  }
  int timeoutMs = -1;
  if (deadline) {
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) return onTimeout;
    timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
  const int ready = ::poll(fds, 2, timeoutMs);
  if (ready < 0) {
    if (errno == EINTR) return Wake::kSignal;
    throw std::runtime_error(systemError("waiting for a key"));
  }
  if ((fds[1].revents & POLLIN) != 0) serviceSignals();
  if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) throw TerminalSignal{SIGHUP};
  if ((fds[0].revents & POLLIN) != 0) {
    int waiting = 0;
    // Readable with nothing to read is the end of input: the terminal has gone.
    if (::ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting == 0)
      throw TerminalSignal{SIGHUP};
    return Wake::kInput;
  }
  return ready == 0 ? onTimeout : Wake::kSignal;
}
void CursesTerminal::serviceSignals() {
  const std::string numbers = signals_.take();
  if (!numbers.empty()) handleSignals(numbers);
}

void CursesTerminal::handleSignals(std::string_view numbers) {
  bool redraw = false;
  for (const char n : numbers) {
    const int number = static_cast<unsigned char>(n);
    if (isEnding(number)) throw TerminalSignal{number};
    if (number == SIGTSTP) suspend();
    // After a stop of any kind the shell may have changed the modes and the screen.
    if (number == SIGCONT && isendwin() == FALSE) reset_prog_mode();
    redraw = true;
  }
  if (!redraw) return;
  readSize();
  fullRedraw_ = true;
  if (tooSmall())
    drawNotice();
  else if (shown_ != nullptr && !holding())
    draw(*shown_);
}

void CursesTerminal::suspend() {
  handBack();
  endwin();
  std::fflush(stdout);
  const auto stoppedAt = Clock::now();
  signals_.stopProcess();
  noteStopped(Clock::now() - stoppedAt);
  // endwin took the keypad out of application mode, and curses only puts it back when it reads
  // a key itself, which it never does here.
  keypad(stdscr, TRUE);
  // The next doupdate brings back the program's modes; the caller redraws everything.
}

void CursesTerminal::readSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
      is_term_resized(size.ws_row, size.ws_col))
    resize_term(size.ws_row, size.ws_col);
}

// Moves everything the terminal has sent into our own queue of decoded keys; never blocks.
void CursesTerminal::pump() {
  char buffer[4096];
  for (;;) {
    int waiting = 0;
    if (::ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0 || waiting <= 0) break;
    const ssize_t n =
        ::read(STDIN_FILENO, buffer, std::min(sizeof buffer, static_cast<std::size_t>(waiting)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw TerminalSignal{SIGHUP};  // the terminal has gone
    take(input_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), inputTime()));
  }
  take(input_.settle(inputTime()));
}

void CursesTerminal::take(std::vector<std::string> keys) {
  for (std::string& k : keys) keys_.push_back(std::move(k));
}

TerminalInput::Time CursesTerminal::inputTime() const {
  return std::chrono::duration_cast<TerminalInput::Time>(Clock::now() - started_);
}

void CursesTerminal::present(const TextScreen& screen) {
  shown_ = &screen;
  serviceSignals();
  holdWhileTooSmall();
  pump();  // what arrived before this frame was typed before it was seen
  if (needsDraw(screen)) draw(screen);
}

void CursesTerminal::ring() {
  ::beep();
}

void CursesTerminal::rest(Clock::duration atMost) {
  pollfd pipe{signals_.fd(), POLLIN, 0};
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(atMost).count();
  if (::poll(&pipe, 1, static_cast<int>(ms)) > 0) serviceSignals();
}

void CursesTerminal::finish(const TextScreen& screen, bool freshLine) {
  // Too small, the terminal shows the notice, not the screen: the screen is written out after.
  const bool narrow = tooSmall();
  if (isendwin() == FALSE) {
    // Without an alternate screen our drawing is what stays, so it must show the last word.
    if (!isCapability(tigetstr("smcup")) && !narrow) draw(screen);
    handBack();
    endwin();
  }
  writeFinalScreen(screen, freshLine, narrow);
  std::fflush(stdout);
}

// After endwin a terminal with an alternate screen shows what was there before the run, so the
// final screen is written out again on the normal one; without one, our drawing is still there
// and only the cursor has to go back. A terminal narrower than the screen gets each row as far
// as its width allows.
void CursesTerminal::writeFinalScreen(const TextScreen& screen, bool freshLine, bool narrow) {
  const int cursorRow = std::min(screen.row(), kShownRows);
  const int cursorColumn = screen.column();
  if (!isCapability(tigetstr("smcup")) && !narrow) {
    emit(tiparm(tigetstr("cup"), cursorRow - 1, cursorColumn - 1));
    if (freshLine && cursorColumn != 1) std::fputs("\r\n", stdout);
    return;
  }
  const int width = std::min(COLS, kColumns);
  if (width < 1) return;
  int lastFg = -1;
  int lastBg = -1;
  for (int row = 1; row <= cursorRow; ++row) {
    for (int column = 1; column <= width; ++column) {
      const Cell& cell = screen.cell(row, column);
      if (cell.fg != lastFg || cell.bg != lastBg) {
        emitColours(cell.fg, cell.bg);
        lastFg = cell.fg;
        lastBg = cell.bg;
      }
      std::fputs(cellText(cell.ch).c_str(), stdout);
    }
    // Back to plain before the line end, so a scroll does not paint the new row.
    emit(tigetstr("sgr0"));
    lastFg = lastBg = -1;
    std::fputs(row < cursorRow ? "\r\n" : "\r", stdout);
  }
  const int across = std::min(cursorColumn, width) - 1;
  if (across > 0) emit(tiparm(tigetstr("cuf"), across));
  if (freshLine && cursorColumn != 1) std::fputs("\r\n", stdout);
}

}  // namespace

int runOnRealTerminal(const std::function<const TextScreen&(Terminal&)>& makeScreen,
                      const std::function<void()>& body) {
  std::setlocale(LC_ALL, "");
  DescribedKeys described = requireUsableTerminal();
  std::optional<int> endedBy;
  std::optional<std::string> failure;
  {
    CursesTerminal terminal(std::move(described));
    const TextScreen& screen = makeScreen(terminal);
    try {
      body();
    } catch (const TerminalSignal& s) {
      endedBy = s.number;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unexpected failure";
    }
    terminal.finish(screen, endedBy || failure);
  }
  if (failure) {
    std::fprintf(stderr, "vostrelix: %s\n", failure->c_str());
    return 1;
  }
  if (endedBy) {
    // Ended the way the signal would have ended us, now that the terminal is back.
    std::fflush(nullptr);
    std::signal(*endedBy, SIG_DFL);
    std::raise(*endedBy);
    return 128 + *endedBy;
  }
  return 0;
}

std::optional<DescribedKeys> describedKeysOf(const std::string& name) {
  auto entry = readEntry(name.c_str());
  if (!entry) return std::nullopt;
  return std::move(entry->keys);
}

TextEmphasis textEmphasisFor(int fd) {
  TextEmphasis e;
  int status = 0;
  if (isatty(fd) == 0 || setupterm(nullptr, fd, &status) != OK) return e;
  auto text = [](const char* capability) {
    return isCapability(capability) ? std::string(capability) : std::string();
  };
  e.bold = text(tigetstr("bold"));
  e.reset = text(tigetstr("sgr0"));
  const char* setaf = tigetstr("setaf");
  e.warning = e.bold;
  if (isCapability(setaf) && tigetnum("colors") >= 8)
    e.warning += text(tiparm(setaf, COLOR_YELLOW));
  if (e.reset.empty()) e = {};
  return e;
}

}  // namespace vx
