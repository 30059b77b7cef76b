// Whether standard error is a console, asked of its own handle: the console's screen is one, a
// pipe is none, whatever standard output is. Needs a console (the test script gives it one).
#include <gtest/gtest.h>
#include <windows.h>

#include "terminal/host.h"

namespace vx {
namespace {

// Standard output and error set to the given handles while `standardErrorIsTerminal` is asked,
// and back afterwards.
bool askedWith(HANDLE out, HANDLE err) {
  const HANDLE outBefore = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE errBefore = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, err);
  const bool answer = standardErrorIsTerminal();
  SetStdHandle(STD_OUTPUT_HANDLE, outBefore);
  SetStdHandle(STD_ERROR_HANDLE, errBefore);
  return answer;
}

TEST(Host, StandardErrorIsTerminalOnlyOnAConsole) {
  const HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console";
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_NE(CreatePipe(&readEnd, &writeEnd, nullptr, 0), 0);

  EXPECT_TRUE(askedWith(writeEnd, screen));
  EXPECT_FALSE(askedWith(screen, writeEnd));

  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  CloseHandle(screen);
}

}  // namespace
}  // namespace vx
