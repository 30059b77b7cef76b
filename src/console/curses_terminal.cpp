// The real face of the console: shows the screen model on the user's terminal through ncursesw
// and turns the terminal's keys into DOS keys.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "console/cp437.h"
#include "console/real_terminal.h"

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

constexpr int kShownRows = 24;  // row 25 exists in the model only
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

// Everything that would make curses fail or draw garbage, found before anything is drawn.
void requireUsableTerminal() {
  if (::isatty(STDIN_FILENO) == 0)
    throw TerminalUnavailable("standard input is not a terminal; run the editor in a terminal");
  if (::isatty(STDOUT_FILENO) == 0)
    throw TerminalUnavailable("standard output is not a terminal; run the editor in a terminal");
  const char* name = std::getenv("TERM");
  if (name == nullptr || *name == '\0')
    throw TerminalUnavailable("TERM is not set, so the terminal's type is unknown");
  int status = 0;
  if (setupterm(name, STDOUT_FILENO, &status) != OK)
    throw TerminalUnavailable(std::string("terminal type '") + name + "' is not known here");
  const bool addressable = isCapability(tigetstr("cup"));
  del_curterm(cur_term);
  if (!addressable)
    throw TerminalUnavailable(std::string("terminal type '") + name +
                              "' cannot move the cursor; the editor needs a full-screen terminal");
}

bool localeIsUtf8() {
  std::string codeset = nl_langinfo(CODESET);
  for (char& c : codeset) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return codeset == "UTF-8" || codeset == "UTF8";
}

double localTimeOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
         static_cast<double>(now.tv_nsec) / 1e9;
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

int putToStdout(int c) {
  return std::putchar(c);
}

void emit(const char* capability) {
  if (isCapability(capability)) tputs(capability, 1, putToStdout);
}

// The DOS two-character forms of the keys curses decodes; everything else is dropped.
const std::map<int, std::string>& functionKeys() {
  static const std::map<int, std::string> keys = [] {
    std::map<int, std::string> k = {
        {KEY_ENTER, "\r"},          {KEY_BACKSPACE, "\b"},     {KEY_LEFT, key::kLeft},
        {KEY_RIGHT, key::kRight},   {KEY_UP, key::kUp},        {KEY_DOWN, key::kDown},
        {KEY_HOME, key::kHome},     {KEY_END, key::kEnd},      {KEY_IC, {"\0R", 2}},
        {KEY_DC, key::kDelete},     {KEY_PPAGE, {"\0I", 2}},   {KEY_NPAGE, {"\0Q", 2}},
        {KEY_A1, key::kHome},       {KEY_A3, {"\0I", 2}},      {KEY_B2, {"\0L", 2}},
        {KEY_C1, key::kEnd},        {KEY_C3, {"\0Q", 2}},      {KEY_BTAB, {"\0\x0F", 2}},
        {KEY_F(11), {"\0\x85", 2}}, {KEY_F(12), {"\0\x86", 2}}};
    // F1 to F10 have the consecutive scan codes 59 to 68.
    for (int f = 1; f <= 10; ++f) k[KEY_F(f)] = std::string{'\0', static_cast<char>(58 + f)};
    return k;
  }();
  return keys;
}

// The ANSI forms of the cursor-pad keys, ESC [ or ESC O then the final byte, or ESC [ n ~.
// With a modifier (";5" for Ctrl and the like) they are other keys on the PC too, which the
// editor has no use for, as when curses decodes them itself.
std::optional<std::string> cursorPadKey(wint_t final, std::string_view parameters) {
  static const std::map<wint_t, std::string> byFinal = {{L'A', key::kUp},    {L'B', key::kDown},
                                                        {L'C', key::kRight}, {L'D', key::kLeft},
                                                        {L'H', key::kHome},  {L'F', key::kEnd}};
  static const std::map<std::string, std::string, std::less<>> byNumber = {
      {"1", key::kHome}, {"2", {"\0R", 2}}, {"3", key::kDelete}, {"4", key::kEnd},
      {"5", {"\0I", 2}}, {"6", {"\0Q", 2}}, {"7", key::kHome},   {"8", key::kEnd}};
  if (parameters.find(';') != std::string_view::npos) return std::nullopt;
  if (final == L'~') {
    const auto found = byNumber.find(parameters);
    return found == byNumber.end() ? std::nullopt : std::optional(found->second);
  }
  const auto found = byFinal.find(final);
  return found == byFinal.end() ? std::nullopt : std::optional(found->second);
}

// ---- the terminal -----------------------------------------------------------------------------

class CursesTerminal final : public Terminal {
 public:
  CursesTerminal();
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  // Leaves curses and puts the final screen on the normal screen; `freshLine` ends with the
  // cursor at the start of a line, so that whatever the shell prints next stands alone.
  void finish(const TextScreen& screen, bool freshLine);

  void present(const TextScreen& screen) override;
  std::string readKey() override;
  void waitForKey(double seconds) override;
  void pause(double seconds) override;
  void discardKeys() override;
  void beep() override;
  void tone(double hertz, double ticks) override;
  float timeOfDay() override;

 private:
  struct Style {
    attr_t attrs = A_NORMAL;
    short pair = 0;
  };
  enum class Wake { kInput, kSignal, kTimeout };

  Style style(int fg, int bg);
  short pairFor(short fg, short bg);
  wchar_t glyph(unsigned char byte) const;
  bool tooSmall() const { return LINES < kShownRows || COLS < kColumns; }
  void draw(const TextScreen& screen);
  void drawNotice();
  void holdWhileTooSmall();
  Wake waitOnce(std::optional<Clock::time_point> deadline);
  void serviceSignals();
  void handleSignals(std::string_view numbers);
  void suspend();
  void readSize();
  void pump();
  void takeCharacter(wint_t ch);
  void takeEscape();
  std::optional<std::pair<int, wint_t>> nextInput(int waitMs);
  void waitForTone();
  void writeFinalScreen(const TextScreen& screen, bool freshLine);

  SignalRoute signals_;
  SCREEN* curses_ = nullptr;
  bool utf8_ = false;
  bool colour_ = false;
  bool brightColours_ = false;
  std::map<std::pair<short, short>, short> pairs_;
  std::array<std::optional<Style>, 256> styles_{};
  short nextPair_ = 1;
  const TextScreen* shown_ = nullptr;
  std::uint64_t shownGeneration_ = 0;
  bool fullRedraw_ = true;
  std::deque<std::string> keys_;
  Clock::time_point toneEnd_{};
  Clock::time_point started_ = Clock::now();
  double startTimeOfDay_ = localTimeOfDay();
};

CursesTerminal::CursesTerminal() : utf8_(localeIsUtf8()) {
  curses_ = newterm(nullptr, stdout, stdin);
  if (curses_ == nullptr) throw TerminalUnavailable("cannot start curses on this terminal");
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

void CursesTerminal::draw(const TextScreen& screen) {
  shown_ = &screen;
  if (tooSmall()) {
    drawNotice();
    return;
  }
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
    }
    mvwadd_wchnstr(stdscr, row - 1, 0, line.data(), kColumns);
  }
  wnoutrefresh(stdscr);
  doupdate();
  shownGeneration_ = screen.generation();
  fullRedraw_ = false;
}

void CursesTerminal::drawNotice() {
  const std::string size = std::to_string(COLS) + " x " + std::to_string(LINES);
  const std::array<std::string, 2> notice = {"Terminal too small: " + size,
                                             "Vostrelix needs 80 x 24 or more."};
  const Style normal = style(kLightGrey, kBlack);
  werase(stdscr);
  wattr_set(stdscr, normal.attrs, normal.pair, nullptr);
  for (int row = 0; row < static_cast<int>(notice.size()) && row < LINES; ++row)
    mvwaddnstr(stdscr, row, 0, notice[static_cast<std::size_t>(row)].c_str(), COLS);
  clearok(curscr, TRUE);
  wnoutrefresh(stdscr);
  doupdate();
  fullRedraw_ = true;
}

// While the terminal is too small the run stands still: no key is delivered, and keys typed
// blind are dropped. Returns with the screen drawn again.
void CursesTerminal::holdWhileTooSmall() {
  if (!tooSmall()) return;
  while (tooSmall()) {
    drawNotice();
    waitOnce(std::nullopt);
    const std::size_t keep = keys_.size();
    pump();
    keys_.resize(keep);
  }
  fullRedraw_ = true;
  if (shown_ != nullptr) draw(*shown_);
}

// One wait for input, a signal or the deadline, never a busy loop. Signals are dealt with here:
// ending ones throw, a resize redraws, Ctrl-Z suspends.
CursesTerminal::Wake CursesTerminal::waitOnce(std::optional<Clock::time_point> deadline) {
  int timeoutMs = -1;
  if (deadline) {
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Wake::kTimeout;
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
  return ready == 0 ? Wake::kTimeout : Wake::kSignal;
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
  else if (shown_ != nullptr)
    draw(*shown_);
}

void CursesTerminal::suspend() {
  endwin();
  std::fflush(stdout);
  signals_.stopProcess();
  // The next doupdate brings back the program's modes; the caller redraws everything.
}

void CursesTerminal::readSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
      is_term_resized(size.ws_row, size.ws_col))
    resize_term(size.ws_row, size.ws_col);
}

// Moves everything curses has read into our own queue of decoded keys.
void CursesTerminal::pump() {
  for (;;) {
    wint_t ch = 0;
    const int got = wget_wch(stdscr, &ch);
    if (got == ERR) return;
    if (got == KEY_CODE_YES) {
      if (ch == KEY_RESIZE) {
        handleSignals(std::string(1, static_cast<char>(SIGWINCH)));
        continue;
      }
      const auto found = functionKeys().find(static_cast<int>(ch));
      if (found != functionKeys().end()) keys_.push_back(found->second);
      continue;
    }
    takeCharacter(ch);
  }
}

void CursesTerminal::takeCharacter(wint_t ch) {
  if (ch == L'\r' || ch == L'\n') {
    keys_.emplace_back(1, key::kEnter);
  } else if (ch == 127 || ch == 8) {
    keys_.emplace_back(1, key::kBackspace);
  } else if (ch == 27) {
    takeEscape();
  } else if (ch < 128) {
    keys_.emplace_back(1, static_cast<char>(ch));
  } else if (const auto byte = cp437::fromUnicode(static_cast<char32_t>(ch))) {
    keys_.emplace_back(1, static_cast<char>(*byte));
  }
}

// An Escape is a key only when nothing follows it at once; otherwise it opens a sequence that
// curses did not know. The common cursor-pad ones still give their keys (a terminal that ignores
// the keypad mode sends them); the rest are swallowed whole, so no stray letters get typed.
void CursesTerminal::takeEscape() {
  // Curses has already waited the escape delay for a key's sequence; whatever it read in that
  // time and could not match is waiting in its queue, so only the rest may still need a wait.
  const int waitMs = get_escdelay();
  const auto next = nextInput(0);
  if (!next) {
    keys_.emplace_back(1, key::kEscape);
    return;
  }
  const auto [kind, ch] = *next;
  if (kind != OK) return;  // Escape and a decoded key: Alt with it, of no use here
  if (ch == 27) {
    keys_.emplace_back(1, key::kEscape);
    takeEscape();
    return;
  }
  if (ch != L'[' && ch != L'O') return;  // Alt and a character
  std::string parameters;
  std::optional<wint_t> final;
  while (const auto part = nextInput(waitMs)) {
    if (part->first != OK) break;
    if (ch == L'O' || (part->second >= 0x40 && part->second <= 0x7E)) {
      final = part->second;
      break;
    }
    parameters += static_cast<char>(part->second);
  }
  if (!final) return;
  if (const auto known = cursorPadKey(*final, parameters)) keys_.push_back(*known);
}

std::optional<std::pair<int, wint_t>> CursesTerminal::nextInput(int waitMs) {
  wint_t ch = 0;
  wtimeout(stdscr, waitMs);
  const int got = wget_wch(stdscr, &ch);
  nodelay(stdscr, TRUE);
  if (got == ERR) return std::nullopt;
  return std::pair{got, ch};
}

void CursesTerminal::present(const TextScreen& screen) {
  shown_ = &screen;
  serviceSignals();
  holdWhileTooSmall();
  if (fullRedraw_ || screen.generation() != shownGeneration_) draw(screen);
}

std::string CursesTerminal::readKey() {
  serviceSignals();
  holdWhileTooSmall();
  pump();
  if (keys_.empty()) return {};
  std::string k = std::move(keys_.front());
  keys_.pop_front();
  return k;
}

void CursesTerminal::waitForKey(double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  for (;;) {
    serviceSignals();
    holdWhileTooSmall();
    pump();
    if (!keys_.empty() || waitOnce(deadline) == Wake::kTimeout) return;
  }
}

void CursesTerminal::pause(double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  serviceSignals();
  holdWhileTooSmall();
  pump();
  const std::size_t waiting = keys_.size();
  for (;;) {
    if (waitOnce(deadline) == Wake::kTimeout) return;
    holdWhileTooSmall();
    pump();
    if (keys_.size() > waiting) return;
  }
}

void CursesTerminal::discardKeys() {
  serviceSignals();
  pump();
  keys_.clear();
}

// Tones have no pitch on a terminal: each is the bell. A tone asked for while the last one still
// sounds joins it instead of waiting its turn, so a long paste of refused keys cannot hold the
// editor up for a bell each; the alert before a complaint still waits for the tone to end.
void CursesTerminal::waitForTone() {
  for (;;) {
    const auto left = toneEnd_ - Clock::now();
    if (left <= Clock::duration::zero()) return;
    pollfd pipe{signals_.fd(), POLLIN, 0};
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (::poll(&pipe, 1, static_cast<int>(ms)) > 0) serviceSignals();
  }
}

void CursesTerminal::beep() {
  waitForTone();
  ::beep();
}

void CursesTerminal::tone(double /*hertz*/, double ticks) {
  const auto now = Clock::now();
  if (now < toneEnd_) return;
  ::beep();
  toneEnd_ = now + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(ticks / kTicksPerSecond));
}

float CursesTerminal::timeOfDay() {
  const std::chrono::duration<double> since = Clock::now() - started_;
  return static_cast<float>(startTimeOfDay_ + since.count());
}

void CursesTerminal::finish(const TextScreen& screen, bool freshLine) {
  if (isendwin() == FALSE) {
    // Without an alternate screen our drawing is what stays, so it must show the last word.
    if (!isCapability(tigetstr("smcup")) && !tooSmall()) draw(screen);
    endwin();
  }
  writeFinalScreen(screen, freshLine);
  std::fflush(stdout);
}

// After endwin a terminal with an alternate screen shows what was there before the run, so the
// final screen is written out again on the normal one; without one, our drawing is still there
// and only the cursor has to go back.
void CursesTerminal::writeFinalScreen(const TextScreen& screen, bool freshLine) {
  const int cursorRow = std::min(screen.row(), kShownRows);
  const int cursorColumn = screen.column();
  if (COLS < kColumns) return;  // it would wrap into a mess
  if (!isCapability(tigetstr("smcup"))) {
    emit(tiparm(tigetstr("cup"), cursorRow - 1, cursorColumn - 1));
    if (freshLine && cursorColumn != 1) std::fputs("\r\n", stdout);
    return;
  }
  const char* setaf = tigetstr("setaf");
  const char* setab = tigetstr("setab");
  const bool coloured = colour_ && isCapability(setaf) && isCapability(setab);
  int lastFg = -1;
  int lastBg = -1;
  for (int row = 1; row <= cursorRow; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = screen.cell(row, column);
      if (cell.fg != lastFg || cell.bg != lastBg) {
        emit(tigetstr("sgr0"));
        const bool bright = (cell.fg & 8) != 0;
        if (coloured) {
          if (bright && !brightColours_) emit(tigetstr("bold"));
          const int fg = kDosToCurses[cell.fg & 7] + (brightColours_ ? (cell.fg & 8) : 0);
          const int bg = kDosToCurses[cell.bg & 7] + (brightColours_ ? (cell.bg & 8) : 0);
          emit(tiparm(setaf, fg));
          emit(tiparm(setab, bg));
        } else {
          if (bright) emit(tigetstr("bold"));
          if ((cell.bg & 7) != 0) emit(tigetstr("rev"));
        }
        lastFg = cell.fg;
        lastBg = cell.bg;
      }
      const char32_t c =
          utf8_ ? cp437::toUnicode(cell.ch) : static_cast<char32_t>(cp437::asciiStandIn(cell.ch));
      std::fputs(utf8(c).c_str(), stdout);
    }
    // Back to plain before the line end, so a scroll does not paint the new row.
    emit(tigetstr("sgr0"));
    lastFg = lastBg = -1;
    std::fputs(row < cursorRow ? "\r\n" : "\r", stdout);
  }
  if (cursorColumn > 1) emit(tiparm(tigetstr("cuf"), cursorColumn - 1));
  if (freshLine && cursorColumn != 1) std::fputs("\r\n", stdout);
}

}  // namespace

int runOnRealTerminal(const std::function<void(Console&)>& body) {
  std::setlocale(LC_ALL, "");
  requireUsableTerminal();
  std::optional<int> endedBy;
  std::optional<std::string> failure;
  {
    CursesTerminal terminal;
    Console console(terminal);
    try {
      body(console);
    } catch (const TerminalSignal& s) {
      endedBy = s.number;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unexpected failure";
    }
    terminal.finish(console, endedBy || failure);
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
