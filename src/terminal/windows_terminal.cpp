// The Windows face of the console: shows the screen model in a console window (or through a pipe)
// with escape sequences, and turns the console's key events into DOS keys.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "terminal/console_keys.h"
#include "terminal/queued_terminal.h"
#include "terminal/real_terminal.h"
#include "text/cp437.h"
#include "text/text_windows.h"

namespace vx {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kColumns = TextScreen::kColumns;
// Plain colours, cursor hidden, home, screen cleared: the start of a whole frame.
const std::string kClearScreen = "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
// The escape-sequence colour numbers of the PC palette's eight base colours.
constexpr std::array<int, 8> kDosToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
// The exit status Windows gives a console program that Ctrl-C ends.
constexpr DWORD kControlCExit = 0xC000013A;
constexpr DWORD kNoControlEvent = 0xFFFFFFFF;

static_assert(console_key::kLeftAlt == LEFT_ALT_PRESSED && console_key::kShift == SHIFT_PRESSED &&
              console_key::kRightCtrl == RIGHT_CTRL_PRESSED &&
              console_key::kEnhanced == ENHANCED_KEY && console_key::kVkLeft == VK_LEFT &&
              console_key::kVkF12 == VK_F12 && console_key::kVkMenu == VK_MENU);

// What ends a run from outside: Ctrl-C, Ctrl-Break, the window closed, or the output gone. Not
// a std::exception, so that nothing in the editor mistakes it for one of its own failures.
struct ConsoleEnded {
  DWORD event;
};

constexpr const char* kNoEscapeSequences =
    "this console cannot show escape sequences (Windows 10 and later can)";

std::string systemMessage(const char* what, DWORD error) {
  return std::string(what) + ": " + windowsMessage(error);
}

double localTimeOfDay() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now.wHour * 3600.0 + now.wMinute * 60.0 + now.wSecond + now.wMilliseconds / 1000.0;
}

// ---- Ctrl-C and the window's close button -----------------------------------------------------

// The handler runs on a thread of its own that the system starts; it only notes the event and
// wakes the waits, which end the run on the main thread.
std::atomic<DWORD> gControlEvent{kNoControlEvent};
HANDLE gControlWake = nullptr;  // set when an event is noted
HANDLE gRestored = nullptr;     // set once the console is back as it was

BOOL WINAPI noteControlEvent(DWORD type) {
  DWORD none = kNoControlEvent;
  gControlEvent.compare_exchange_strong(none, type);
  SetEvent(gControlWake);
  // For a closed window (or the end of the session) the system ends the process as soon as the
  // handler returns: first let the run finish and put the console back, as it would for Ctrl-C.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(gRestored, 4000);
  return TRUE;
}

void makeControlEvents() {
  if (gControlWake == nullptr) gControlWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gRestored == nullptr) gRestored = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gControlWake == nullptr || gRestored == nullptr)
    throw TerminalUnavailable(systemMessage("cannot create an event", GetLastError()));
  gControlEvent = kNoControlEvent;
  ResetEvent(gControlWake);
  ResetEvent(gRestored);
}

void throwOnControlEvent() {
  const DWORD event = gControlEvent.load();
  if (event != kNoControlEvent) throw ConsoleEnded{event};
}

// ---- the terminal -----------------------------------------------------------------------------

class WindowsTerminal final : public QueuedTerminal {
 public:
  WindowsTerminal();
  ~WindowsTerminal() override;
  WindowsTerminal(const WindowsTerminal&) = delete;
  WindowsTerminal& operator=(const WindowsTerminal&) = delete;

  // Leaves the final screen where it is, with the cursor where the model has it and visible
  // again; `freshLine` ends at the start of a line, so whatever follows stands alone.
  void finish(const TextScreen& screen, bool freshLine);

  void present(const TextScreen& screen) override;

 private:
  bool tooSmall() const override { return rows_ < kShownRows || columns_ < kColumns; }
  void readSize();
  void draw(const TextScreen& screen) override;
  void drawNotice() override;
  Wake waitOnce(std::optional<Clock::time_point> deadline) override;
  // Control events are seen by every wait and every pump.
  void serviceEvents() override {}
  void pump() override;
  void ring() override;
  void rest(Clock::duration atMost) override;
  void send(const std::string& bytes);
  // Puts back the console modes, the code page and the control handler; once.
  void restore();

  HANDLE in_ = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out_ = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE sizeSource_ = INVALID_HANDLE_VALUE;  // the console's screen buffer, for its size
  bool ownSizeSource_ = false;
  DWORD savedInMode_ = 0;
  DWORD savedOutMode_ = 0;
  UINT savedOutputCodePage_ = 0;
  bool outIsConsole_ = false;
  bool inModeSet_ = false;
  bool outModeSet_ = false;
  bool handlerSet_ = false;
  int rows_ = 25;
  int columns_ = kColumns;
  std::array<Cell, kShownRows * kColumns> drawn_{};
};

WindowsTerminal::WindowsTerminal() : QueuedTerminal(localTimeOfDay()) {
  if (in_ == nullptr || in_ == INVALID_HANDLE_VALUE || GetConsoleMode(in_, &savedInMode_) == 0)
    throw TerminalUnavailable(
        "standard input is not a console; run the editor in a console window");
  if (out_ == nullptr || out_ == INVALID_HANDLE_VALUE)
    throw TerminalUnavailable("standard output is closed; run the editor in a console window");
  outIsConsole_ = GetConsoleMode(out_, &savedOutMode_) != 0;
  // A pipe is taken as a terminal of its own (a terminal emulator's or a test's) that reads the
  // same escape sequences; a file would only collect them.
  if (!outIsConsole_ && GetFileType(out_) != FILE_TYPE_PIPE)
    throw TerminalUnavailable(
        "standard output is not a console; run the editor in a console window");
  makeControlEvents();

  if (outIsConsole_) {
    sizeSource_ = out_;
  } else {
    sizeSource_ =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ownSizeSource_ = sizeSource_ != INVALID_HANDLE_VALUE;
  }
  try {
    if (SetConsoleCtrlHandler(noteControlEvent, TRUE) == 0)
      throw TerminalUnavailable(systemMessage("cannot catch Ctrl-C", GetLastError()));
    handlerSet_ = true;
    // Key events only, one at a time, no echo; Ctrl-C stays a signal, and no mouse selection
    // (quick edit) holds the program up.
    if (SetConsoleMode(in_, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS) ==
        0)
      throw TerminalUnavailable(
          systemMessage("cannot set the console's input mode", GetLastError()));
    inModeSet_ = true;
    // The consoles before Windows 10 refuse escape sequences; Wine's takes them, so a test asks
    // it to behave as one of those.
    if (std::getenv("VOSTRELIX_TEST_REFUSE_ESCAPES") != nullptr)
      throw TerminalUnavailable(kNoEscapeSequences, true);
    if (outIsConsole_) {
      savedOutputCodePage_ = GetConsoleOutputCP();
      const DWORD mode = savedOutMode_ | ENABLE_PROCESSED_OUTPUT |
                         ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;
      if (SetConsoleMode(out_, mode) == 0) throw TerminalUnavailable(kNoEscapeSequences, true);
      outModeSet_ = true;
      SetConsoleOutputCP(CP_UTF8);
    }
  } catch (...) {
    restore();
    throw;
  }
  readSize();
}

WindowsTerminal::~WindowsTerminal() {
  restore();
}

void WindowsTerminal::restore() {
  if (outModeSet_) {
    SetConsoleOutputCP(savedOutputCodePage_);
    SetConsoleMode(out_, savedOutMode_);
    outModeSet_ = false;
  }
  if (inModeSet_) {
    SetConsoleMode(in_, savedInMode_);
    inModeSet_ = false;
  }
  if (handlerSet_) {
    SetConsoleCtrlHandler(noteControlEvent, FALSE);
    handlerSet_ = false;
  }
  if (ownSizeSource_) {
    CloseHandle(sizeSource_);
    ownSizeSource_ = false;
  }
}

void WindowsTerminal::readSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (sizeSource_ == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(sizeSource_, &info) == 0)
    return;  // no console to ask: the 80 x 25 that the screen needs
  rows_ = info.srWindow.Bottom - info.srWindow.Top + 1;
  columns_ = info.srWindow.Right - info.srWindow.Left + 1;
}

// One write for the whole frame. A write that fails means the output has gone; the run ends as
// when the window is closed.
void WindowsTerminal::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (WriteFile(out_, bytes.data() + done, size, &put, nullptr) == 0 || put == 0)
      throw ConsoleEnded{CTRL_CLOSE_EVENT};
    done += put;
  }
}

void WindowsTerminal::draw(const TextScreen& screen) {
  shown_ = &screen;
  if (tooSmall()) {
    drawNotice();
    return;
  }
  std::string frame;
  if (fullRedraw_) frame = kClearScreen;
  int lastFg = -1;
  int lastBg = -1;
  int atRow = 0;  // where the terminal's cursor stands; 0 when unknown
  int atColumn = 0;
  for (int row = 1; row <= kShownRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = screen.cell(row, column);
      Cell& before = drawn_[static_cast<std::size_t>((row - 1) * kColumns + column - 1)];
      if (!fullRedraw_ && cell == before) continue;
      if (row != atRow || column != atColumn)
        frame += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
      if (cell.fg != lastFg || cell.bg != lastBg) {
        const int fg = kDosToAnsi[cell.fg & 7] + ((cell.fg & 8) != 0 ? 90 : 30);
        const int bg = kDosToAnsi[cell.bg & 7] + ((cell.bg & 8) != 0 ? 100 : 40);
        frame += "\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
        lastFg = cell.fg;
        lastBg = cell.bg;
      }
      frame += cp437::glyphUtf8(cell.ch);
      before = cell;
      // After the last column the cursor waits at the edge; the next row is moved to outright.
      atRow = row;
      atColumn = column + 1;
    }
  }
  frame += "\x1b[0m";
  send(frame);
  shownGeneration_ = screen.generation();
  fullRedraw_ = false;
}

void WindowsTerminal::drawNotice() {
  const std::array<std::string, 2> notice = tooSmallNotice(columns_, rows_);
  send(kClearScreen + notice[0] + "\r\n" + notice[1]);
  fullRedraw_ = true;
}

// One wait for input, Ctrl-C or the close button, or the deadline; never a busy loop.
QueuedTerminal::Wake WindowsTerminal::waitOnce(std::optional<Clock::time_point> deadline) {
  throwOnControlEvent();
  DWORD timeoutMs = INFINITE;
  if (deadline) {
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Wake::kTimeout;
    timeoutMs = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }
  const std::array<HANDLE, 2> waits = {gControlWake, in_};
  const DWORD got = WaitForMultipleObjects(2, waits.data(), FALSE, timeoutMs);
  if (got == WAIT_FAILED)
    throw std::runtime_error(systemMessage("waiting for a key", GetLastError()));
  throwOnControlEvent();
  return got == WAIT_TIMEOUT ? Wake::kTimeout : Wake::kInput;
}

// Moves every waiting console event into our own queue of keys. Events that are not keys are
// read too, so that the input handle stops being signalled.
void WindowsTerminal::pump() {
  throwOnControlEvent();
  for (;;) {
    // The handle's state is the server's to tell; asking the console itself costs it a wake-up
    // on every pass of the field editor's loop.
    if (WaitForSingleObject(in_, 0) != WAIT_OBJECT_0) return;
    DWORD waiting = 0;
    if (GetNumberOfConsoleInputEvents(in_, &waiting) == 0)
      throw std::runtime_error(systemMessage("reading the keyboard", GetLastError()));
    if (waiting == 0) return;
    std::vector<INPUT_RECORD> records(std::min<DWORD>(waiting, 128));
    DWORD got = 0;
    if (ReadConsoleInputW(in_, records.data(), static_cast<DWORD>(records.size()), &got) == 0)
      throw std::runtime_error(systemMessage("reading the keyboard", GetLastError()));
    bool resized = false;
    for (DWORD i = 0; i < got; ++i) {
      const INPUT_RECORD& r = records[i];
      if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) resized = true;
      if (r.EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
      const ConsoleKeyEvent event{k.bKeyDown != 0, k.wRepeatCount, k.wVirtualKeyCode,
                                  static_cast<char16_t>(k.uChar.UnicodeChar), k.dwControlKeyState};
      for (std::string& dos : consoleKeys(event)) keys_.push_back(std::move(dos));
    }
    if (resized) {
      const bool wasTooSmall = tooSmall();
      readSize();
      fullRedraw_ = true;
      if (tooSmall())
        drawNotice();
      else if (wasTooSmall && shown_ != nullptr && !holding())
        draw(*shown_);
    }
  }
}

void WindowsTerminal::present(const TextScreen& screen) {
  shown_ = &screen;
  pump();
  holdWhileTooSmall();
  if (needsDraw(screen)) draw(screen);
}

// Tones have no pitch here either: each is the bell.
void WindowsTerminal::ring() {
  send("\a");
}

void WindowsTerminal::rest(Clock::duration atMost) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(atMost).count();
  WaitForSingleObject(gControlWake, static_cast<DWORD>(ms));
  throwOnControlEvent();
}

void WindowsTerminal::finish(const TextScreen& screen, bool freshLine) {
  try {
    if (!tooSmall() && needsDraw(screen)) draw(screen);
    std::string end = "\x1b[0m";
    if (!tooSmall()) {
      const int row = std::min(screen.row(), kShownRows);
      end += "\x1b[" + std::to_string(row) + ";" + std::to_string(screen.column()) + "H";
    }
    end += "\x1b[?25h";
    if (freshLine && (tooSmall() || screen.column() != 1)) end += "\r\n";
    send(end);
  } catch (const ConsoleEnded&) {
    // The output has gone: there is nothing left to show the screen on.
  }
}

}  // namespace

int runOnRealTerminal(const std::function<const TextScreen&(Terminal&)>& makeScreen,
                      const std::function<void()>& body) {
  std::optional<DWORD> endedBy;
  std::optional<std::string> failure;
  {
    WindowsTerminal terminal;
    const TextScreen& screen = makeScreen(terminal);
    try {
      body();
    } catch (const ConsoleEnded& e) {
      endedBy = e.event;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unexpected failure";
    }
    terminal.finish(screen, endedBy || failure);
  }
  SetEvent(gRestored);
  if (failure) {
    std::fprintf(stderr, "vostrelix: %s\n", failure->c_str());
    return 1;
  }
  if (endedBy) return static_cast<int>(kControlCExit);
  return 0;
}

TextEmphasis textEmphasisFor(int fd) {
  const HANDLE h = GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Only a console that already reads escape sequences gets them; its modes are not ours to change.
  if (fd < 1 || fd > 2 || GetConsoleMode(h, &mode) == 0 ||
      (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0)
    return {};
  return {"\x1b[1m", "\x1b[1m\x1b[33m", "\x1b[0m"};
}

// A console has no terminal types: its keys arrive as events, not as described sequences.
std::optional<DescribedKeys> describedKeysOf(const std::string& /*name*/) {
  return std::nullopt;
}

}  // namespace vx
