// The real binary in a pseudo-terminal under a real terminal emulator: what only a terminal shows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <iterator>

#include "e2e/pty_screen.h"

namespace vx::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kTitle =
    " <VOSTRELIX EDITOR / r1.8>                                [VTX] hobbyist edition";
const std::string kFirstPrompt = "CH#1 mode [1=TIMER, 0=TOGGLE] (actual=";
constexpr int kFirstFieldColumn = 42;  // after "(actual=1):"

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string exampleImage() {
  return fileText(std::filesystem::path(VOSTRELIX_SOURCE_DIR) / "examples" / "DTMF-ZEL.HEX");
}

bool exitedWith(std::optional<int> status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

bool killedBy(std::optional<int> status, int number) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == number;
}

void expectTitle(const PtyScreen& pty, Colour fg, bool bold) {
  EXPECT_EQ(pty.rowText(1), kTitle);
  for (int column = 1; column <= 80; ++column) {
    const ScreenCell c = pty.cell(1, column);
    ASSERT_EQ(c.fg, fg) << "column " << column;
    ASSERT_EQ(c.bg, Colour::indexed(4)) << "column " << column;  // blue, in the terminal's order
    ASSERT_EQ(c.bold, bold) << "column " << column;
  }
}

PtyOptions withTerm(const std::string& term) {
  PtyOptions o;
  o.term = term;
  return o;
}

std::string caseName(std::string name) {
  std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
  return name;
}

// ---- colours ----------------------------------------------------------------------------------

struct ColourCase {
  const char* term;
  Colour titleFg;  // DOS 14, yellow
  bool titleBold;
  Colour promptFg;  // DOS 11, light cyan
};

class RealTerminalColours : public testing::TestWithParam<ColourCase> {};

TEST_P(RealTerminalColours, TitleAndPromptInTheTerminalsOwnColourOrder) {
  const ColourCase& c = GetParam();
  PtyScreen pty(withTerm(c.term));
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();

  expectTitle(pty, c.titleFg, c.titleBold);
  EXPECT_EQ(pty.cell(3, 1).fg, c.promptFg);
  EXPECT_EQ(pty.cell(3, 1).bold, c.titleBold);
  EXPECT_EQ(pty.cell(3, 1).bg, Colour::indexed(0));
  // The field: black on light grey.
  EXPECT_EQ(pty.cell(3, kFirstFieldColumn).fg, Colour::indexed(0));
  EXPECT_EQ(pty.cell(3, kFirstFieldColumn).bg, Colour::indexed(7));
  // No cell is left to the terminal's own colours, so a light theme shows the same screen.
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      ASSERT_NE(pty.cell(row, column).bg, Colour{}) << row << "," << column;
      ASSERT_NE(pty.cell(row, column).fg, Colour{}) << row << "," << column;
    }
  EXPECT_EQ(pty.rowText(25), std::string(80, ' '));  // the model's row 25 is never shown
  EXPECT_FALSE(pty.cursorVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Terms, RealTerminalColours,
    testing::Values(ColourCase{"xterm-256color", Colour::indexed(11), false, Colour::indexed(14)},
                    ColourCase{"xterm", Colour::indexed(3), true, Colour::indexed(6)},
                    ColourCase{"linux", Colour::indexed(3), true, Colour::indexed(6)}),
    [](const testing::TestParamInfo<ColourCase>& p) { return caseName(p.param.term); });

// ---- the end of a run: what stays on screen ---------------------------------------------------

struct EndCase {
  const char* term;  // linux has no alternate screen, xterm has one
  int rows;
};

class RealTerminalEnd : public testing::TestWithParam<EndCase> {};

TEST_P(RealTerminalEnd, EscapeLeavesTheFinalScreenAndTheImageAlone) {
  PtyOptions o = withTerm(GetParam().term);
  o.rows = GetParam().rows;
  PtyScreen pty(o);
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
  pty.send("\x1b");

  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
  EXPECT_TRUE(pty.showsAt(5, "Program aborted by user!", 1)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(3, kFirstPrompt, 1)) << pty.screenText();
  expectTitle(pty, pty.cell(1, 1).bold ? Colour::indexed(3) : Colour::indexed(11),
              pty.cell(1, 1).bold);
  EXPECT_EQ(pty.cursorRow(), 24);
  EXPECT_EQ(pty.cursorColumn(), 1);
  EXPECT_TRUE(pty.cursorVisible());
  EXPECT_EQ(pty.modes(), pty.initialModes());
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
  EXPECT_FALSE(std::filesystem::exists(pty.workDir() / "actual.hex"));
}

INSTANTIATE_TEST_SUITE_P(Terms, RealTerminalEnd,
                         testing::Values(EndCase{"xterm-256color", 25}, EndCase{"xterm", 24},
                                         EndCase{"linux", 25}, EndCase{"linux", 24}),
                         [](const testing::TestParamInfo<EndCase>& p) {
                           return caseName(p.param.term) + std::to_string(p.param.rows);
                         });

TEST(RealTerminal, MissingImageIsReportedAndTheRunEndsWithStatusZero) {
  for (const char* term : {"xterm-256color", "linux"}) {
    SCOPED_TRACE(term);
    PtyOptions o = withTerm(term);
    o.withImage = false;
    PtyScreen pty(o);

    EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
    EXPECT_EQ(pty.rowText(1), kTitle) << pty.screenText();
    EXPECT_TRUE(pty.showsAt(4, "File DTMF-ZEL.HEX not found, program aborted!", 1))
        << pty.screenText();
    // Where the message's line end left it: the reader ends the run there.
    EXPECT_EQ(pty.cursorRow(), 5);
    EXPECT_EQ(pty.cursorColumn(), 1);
    EXPECT_EQ(pty.modes(), pty.initialModes());
  }
}

// ---- when there is no terminal to run on, and the command line --------------------------------

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  bool stdinFromNull;
  const char* term;
  int status;
  const char* stderrStart;  // the one line on standard error; "" for none
  const char* shown;        // text the terminal shows; "" for nothing at all
};

class RealTerminalCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(RealTerminalCommand, ExitsWithItsStatusAndSaysWhy) {
  const CommandCase& c = GetParam();
  PtyOptions o = withTerm(c.term);
  o.args = c.args;
  o.stdinFromNull = c.stdinFromNull;
  o.captureStderr = true;
  PtyScreen pty(o);

  EXPECT_TRUE(exitedWith(pty.waitExit(), c.status)) << pty.stderrText();
  const std::string err = pty.stderrText();
  if (*c.stderrStart == '\0') {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(err.rfind(c.stderrStart, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n') << err;
  }
  if (*c.shown == '\0') {
    EXPECT_EQ(pty.bytesReceived(), 0u) << pty.screenText();
  } else {
    EXPECT_NE(pty.screenText().find(c.shown), std::string::npos) << pty.screenText();
  }
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealTerminalCommand,
    testing::Values(
        CommandCase{"StdinNotATerminal", {}, true, "xterm", 1, "vostrelix: standard input", ""},
        CommandCase{"NoCursorAddressing", {}, false, "dumb", 1, "vostrelix: terminal type", ""},
        CommandCase{"UnknownTerminal", {}, false, "no-such-term", 1, "vostrelix: terminal", ""},
        CommandCase{"Help", {"--help"}, false, "xterm", 0, "", "DTMF-ZEL.HEX"},
        CommandCase{"Version", {"--version"}, false, "xterm", 0, "", "vostrelix 1.8"},
        CommandCase{"BadArgument", {"--frobnicate"}, false, "xterm", 2, "usage: vostrelix", ""},
        CommandCase{"TwoArguments", {"--help", "x"}, false, "xterm", 2, "usage: vostrelix", ""}),
    [](const testing::TestParamInfo<CommandCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx::e2e
