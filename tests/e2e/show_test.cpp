// `vostrelix --show` on a terminal and through a pipe: the same text, colour only on the terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "e2e/pty_screen.h"

namespace vx::e2e {
namespace {

std::string piped(const std::filesystem::path& dir) {
  const std::string command =
      "cd '" + dir.string() + "' && LC_ALL=C.UTF-8 '" + VOSTRELIX_BINARY + "' --show";
  std::FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(p), 0);
  return out;
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

TEST(Show, SameTextOnATerminalAsThroughAPipeAndColourOnlyOnTheTerminal) {
  PtyOptions o;
  o.args = {"--show"};
  PtyScreen pty(o);
  const std::optional<int> status = pty.waitExit();
  ASSERT_TRUE(exitedWith(status, 0)) << pty.screenText();

  const std::string text = piped(pty.workDir());
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "escape sequences in piped output";
  std::istringstream lines(text);
  int row = 1;
  for (std::string line; std::getline(lines, line); ++row)
    EXPECT_EQ(trimmed(pty.rowText(row)), line) << "row " << row;
  EXPECT_GT(row, 10);
  // The table's heading is set off on the terminal.
  EXPECT_TRUE(pty.showsAt(5, "Channel  Mode", 1)) << pty.screenText();
  EXPECT_TRUE(pty.cell(5, 1).bold);
  EXPECT_FALSE(pty.cell(6, 4).bold);
  // Nothing about the terminal was changed, and the image is as it was.
  EXPECT_EQ(pty.modes(), pty.initialModes());
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
}

}  // namespace
}  // namespace vx::e2e
