// The Windows console face: keys read from the console, Ctrl-C, and the console put back as it
// was on every way out. Needs a console on standard input (the test script gives it one).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/real_console.h"
#include "terminal/terminal.h"

namespace vx {
namespace {

constexpr int kControlCExit = static_cast<int>(0xC000013A);

struct Modes {
  DWORD input = 0;
  DWORD output = 0;
  UINT outputCodePage = 0;
  bool operator==(const Modes&) const = default;
};

Modes modesNow() {
  Modes m;
  GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &m.input);
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen != INVALID_HANDLE_VALUE) {
    GetConsoleMode(screen, &m.output);
    CloseHandle(screen);
  }
  m.outputCodePage = GetConsoleOutputCP();
  return m;
}

INPUT_RECORD keyEvent(bool down, WORD vk, wchar_t c, DWORD state = 0) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = vk;
  r.Event.KeyEvent.uChar.UnicodeChar = c;
  r.Event.KeyEvent.dwControlKeyState = state;
  return r;
}

// Runs `body` on the real console with standard output a pipe of our own, whose bytes it keeps.
class WindowsConsole : public testing::Test {
 protected:
  void SetUp() override {
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) == 0)
      GTEST_SKIP() << "standard input is not a console";
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    before_ = modesNow();
  }

  int run(const std::function<void(Console&)>& body) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // Large enough for every frame of a short run, so nothing has to drain it meanwhile.
    if (CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 20) == 0) throw std::runtime_error("pipe");
    const HANDLE stdoutBefore = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
    const int status = runOnRealTerminal(body);
    SetStdHandle(STD_OUTPUT_HANDLE, stdoutBefore);
    CloseHandle(writeEnd);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0)
      output_.append(buffer, got);
    CloseHandle(readEnd);
    return status;
  }

  Modes before_;
  std::string output_;
};

TEST_F(WindowsConsole, KeysFromTheConsoleArriveAsDosKeys) {
  const std::vector<INPUT_RECORD> typed = {keyEvent(true, 'A', L'a'),
                                           keyEvent(false, 'A', L'a'),
                                           keyEvent(true, VK_SHIFT, 0, SHIFT_PRESSED),
                                           keyEvent(true, VK_LEFT, 0, ENHANCED_KEY),
                                           keyEvent(true, VK_F1, 0),
                                           keyEvent(true, VK_RETURN, L'\r'),
                                           keyEvent(true, VK_ESCAPE, 27)};
  std::vector<std::string> keys;
  const int status = run([&](Console& console) {
    DWORD written = 0;
    WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), typed.data(),
                       static_cast<DWORD>(typed.size()), &written);
    for (int i = 0; i < 5; ++i) keys.push_back(console.waitAndReadKey());
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", key::kLeft, key::kF1, "\r", "\x1b"}));
  EXPECT_EQ(modesNow(), before_);
}

TEST_F(WindowsConsole, DuringTheRunKeysAreNotEchoedNorCollectedIntoLines) {
  DWORD during = 0;
  run([&](Console&) { GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &during); });
  EXPECT_EQ(during & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
  EXPECT_NE(during & ENABLE_PROCESSED_INPUT, 0u) << "Ctrl-C must stay a signal";
  EXPECT_EQ(modesNow(), before_);
}

TEST_F(WindowsConsole, CtrlCEndsTheWaitAndTheRunWithTheConsoleRestored) {
  bool returned = false;
  const int status = run([&](Console& console) {
    console.write("before");
    ASSERT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
    console.waitAndReadKey();
    returned = true;
  });
  EXPECT_EQ(status, kControlCExit);
  EXPECT_FALSE(returned);
  EXPECT_EQ(modesNow(), before_);
  // The screen as it stood, then the cursor shown again and a fresh line for what follows.
  EXPECT_NE(output_.find("before"), std::string::npos);
  EXPECT_TRUE(output_.ends_with("\x1b[?25h\r\n")) << output_.substr(output_.size() - 20);
}

TEST_F(WindowsConsole, AFailureInsideTheRunIsReportedWithTheConsoleRestored) {
  const int status = run([](Console& console) {
    console.write("Disk full");
    throw std::runtime_error("Disk full");
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(modesNow(), before_);
  EXPECT_TRUE(output_.ends_with("\x1b[1;10H\x1b[?25h\r\n")) << output_.substr(output_.size() - 20);
}

TEST_F(WindowsConsole, ABellForEachToneAndNoneWhileOneSounds) {
  run([](Console& console) {
    console.tone(800, 0.5);
    console.tone(1600, 0.5);  // joins the first
    console.beep();           // waits for it to end, then sounds
  });
  EXPECT_EQ(std::count(output_.begin(), output_.end(), '\a'), 2);
}

}  // namespace
}  // namespace vx
