// The real binary in a pseudo-terminal under a real terminal emulator: what only a terminal shows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <tuple>

#include "e2e/pty_screen.h"

namespace vx::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kTitle =
    " <VOSTRELIX EDITOR / r1.8>                                [VTX] hobbyist edition";
const std::string kFirstPrompt = "CH#1 mode [1=TIMER, 0=TOGGLE] (actual=";
constexpr int kFirstFieldColumn = 42;  // after "(actual=1):"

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
  Colour titleFg;
  bool titleBold;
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
  expectTitle(pty, GetParam().titleFg, GetParam().titleBold);
  EXPECT_EQ(pty.cursorRow(), 24);
  EXPECT_EQ(pty.cursorColumn(), 1);
  EXPECT_TRUE(pty.cursorVisible());
  EXPECT_EQ(pty.modes(), pty.initialModes());
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
  EXPECT_FALSE(std::filesystem::exists(pty.workDir() / "actual.hex"));
}

INSTANTIATE_TEST_SUITE_P(Terms, RealTerminalEnd,
                         testing::Values(EndCase{"xterm-256color", 25, Colour::indexed(11), false},
                                         EndCase{"xterm", 24, Colour::indexed(3), true},
                                         EndCase{"linux", 25, Colour::indexed(3), true},
                                         EndCase{"linux", 24, Colour::indexed(3), true}),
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
        CommandCase{"Help", {"--help"}, false, "xterm", 0, "", "DTMF-ZEL.HEX"},
        CommandCase{"Version", {"--version"}, false, "xterm", 0, "", "vostrelix 1.8"},
        CommandCase{"BadArgument", {"--frobnicate"}, false, "xterm", 2, "usage: vostrelix", ""},
        CommandCase{"TwoArguments", {"--help", "x"}, false, "xterm", 2, "usage: vostrelix", ""},
        CommandCase{
            "PlainWithShow", {"--plain", "--show"}, false, "xterm", 2, "usage: vostrelix", ""}),
    [](const testing::TestParamInfo<CommandCase>& p) { return std::string(p.param.name); });

// ---- glyphs ----------------------------------------------------------------------------------

struct GlyphCase {
  const char* locale;
  char32_t solid;   // 254
  char32_t shaded;  // 176
  char32_t divide;  // 246
};

class RealTerminalGlyphs : public testing::TestWithParam<GlyphCase> {};

TEST_P(RealTerminalGlyphs, CodePageGlyphsShowInTheLocalesCharacters) {
  const GlyphCase& c = GetParam();
  PtyOptions o;
  o.locale = c.locale;
  PtyScreen pty(o);
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();

  // The field's own cursor blinks between the two glyphs, and is never a blank.
  for (const char32_t glyph : {c.solid, c.shaded, c.solid})
    EXPECT_TRUE(pty.waitUntil([&] { return pty.cell(3, kFirstFieldColumn).ch == glyph; }, 3s))
        << "U+" << std::hex << static_cast<std::uint32_t>(glyph);

  // The first four channels keep their modes; one is a timer, so the minutes prompt follows.
  pty.send("\r\r\r\r");
  ASSERT_TRUE(pty.waitForText(7, "CH#1", 1)) << pty.screenText();
  EXPECT_EQ(pty.cell(7, 5).ch, c.divide) << pty.screenText();
  EXPECT_EQ(pty.cell(7, 6).ch, U'C');
}

INSTANTIATE_TEST_SUITE_P(Locales, RealTerminalGlyphs,
                         testing::Values(GlyphCase{"C.UTF-8", U'■', U'░', U'÷'},
                                         GlyphCase{"C", U'#', U':', U'/'}),
                         [](const testing::TestParamInfo<GlyphCase>& p) {
                           return caseName(p.param.locale);
                         });

// ---- keys as terminals send them ---------------------------------------------------------------

struct KeyCase {
  const char* name;
  std::string keys;  // typed at the first prompt, whose field takes one of "01"
  int bells;         // refused keys give a tone: the terminal's bell
};

// xterm's description knows the keypad forms (ESC O D), the Linux console's the cursor forms.
class RealTerminalKeys : public testing::TestWithParam<std::tuple<KeyCase, const char*>> {};

TEST_P(RealTerminalKeys, ReachTheFieldAsDosKeys) {
  const auto& [c, term] = GetParam();
  PtyScreen pty(withTerm(term));
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
  pty.send(c.keys);

  // Whatever came before, "0" and Enter end up as the channel's answer and the chain goes on.
  ASSERT_TRUE(pty.waitForText(4, "CH#2 mode", 1)) << pty.screenText();
  EXPECT_EQ(pty.cell(3, kFirstFieldColumn).ch, U'0') << pty.screenText();
  EXPECT_EQ(pty.cell(3, kFirstFieldColumn + 1).ch, U' ') << pty.screenText();
  EXPECT_EQ(pty.bells(), c.bells);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RealTerminalKeys,
    testing::Combine(
        testing::Values(
            KeyCase{"EnterAsCarriageReturn", "0\r", 0}, KeyCase{"EnterAsLineFeed", "0\n", 0},
            KeyCase{"BackspaceAsDelete",
                    "1\x7f"
                    "0\r",
                    0},
            KeyCase{"BackspaceAsCtrlH", "1\b0\r", 0}, KeyCase{"LeftInKeypadMode", "1\x1bOD0\r", 0},
            KeyCase{"LeftInCursorMode", "1\x1b[D0\r", 0},
            KeyCase{"CtrlLeftIgnored", "\x1b[1;5D0\r", 0},
            // Sequences nobody knows: swallowed whole, no Escape, no stray characters, no tone.
            KeyCase{"UnknownSequences", "\x1b[1;5X\x1bO~\x1b[200~\x1b[201~0\r", 0},
            KeyCase{"AltAndALetter", "\x1bq0\r", 0},
            // A refused key sounds once: "é" is one key of two bytes; "€", which the code page
            // lacks, is refused as well.
            KeyCase{"TypedAccentedLetter",
                    "\xc3\xa9"
                    "0\r",
                    1},
            KeyCase{"TypedCharacterOutsideTheCodePage",
                    "\xe2\x82\xac"
                    "0\r",
                    1},
            // The keypad in application mode, as PuTTY and tmux send it: 0 and Enter.
            KeyCase{"KeypadInApplicationMode", "\x1bOp\x1bOM", 0},
            KeyCase{"FunctionKeysIgnored", "\x1bOP\x1b[15~\x1b[A0\r", 0}),
        // The VT100 and VT220 descriptions name ^H as Backspace, so 127 reaches the program as
        // it was typed.
        testing::Values("xterm-256color", "linux", "vt100", "vt220")),
    [](const testing::TestParamInfo<std::tuple<KeyCase, const char*>>& p) {
      return std::string(std::get<0>(p.param).name) + "_" + caseName(std::get<1>(p.param));
    });

// Every value typed on the keypad in application mode, Enter included, reaches the prompts as
// the same keys of the main keyboard would: 0, 1 0 9 (End, PgUp once), 5 (the centre key once),
// * and 7 (Home once).
struct KeypadCase {
  const char* term;
  const char* star;  // the terminal's own form of the keypad's *
};

class RealTerminalKeypad : public testing::TestWithParam<KeypadCase> {};

TEST_P(RealTerminalKeypad, KeypadTypesValuesAtThePrompts) {
  PtyScreen pty(withTerm(GetParam().term));
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
  const std::string enter = "\x1bOM";
  pty.send("\x1bOp" + enter + enter + enter + enter);
  pty.send("\x1bOq\x1bOp\x1bOy" + enter + enter);
  pty.send("\x1bOu" + enter);
  pty.send(GetParam().star + std::string("\x1bOw") + enter);
  ASSERT_TRUE(pty.waitForText(14, "CH#1: activation", 1)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(3, "):0 ")) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(7, "):109")) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(10, "):5 ")) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(12, "):*7")) << pty.screenText();
  EXPECT_EQ(pty.bells(), 0);
  pty.send("\x1b");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
}

INSTANTIATE_TEST_SUITE_P(
    Terms, RealTerminalKeypad,
    testing::Values(KeypadCase{"xterm-256color", "\x1bOj"}, KeypadCase{"xterm", "\x1bOj"},
                    KeypadCase{"linux", "\x1bOR"}, KeypadCase{"vt100", "\x1bOj"},
                    KeypadCase{"vt220", "\x1bOj"}),
    [](const testing::TestParamInfo<KeypadCase>& p) { return caseName(p.param.term); });

// The Linux console's entry describes ESC [ G as the keypad's 5, a sequence the decoder does not
// know by itself: the editor reads the entry, and the 5 reaches the prompt.
TEST(RealTerminal, KeypadFiveAsTheLinuxEntryDescribesIt) {
  PtyScreen pty(withTerm("linux"));
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
  pty.send("0\r\r\r\r");
  pty.send("109\r\r");
  pty.send("\x1b[G\r");
  ASSERT_TRUE(pty.waitUntil([&] { return pty.showsAt(10, "):5 "); })) << pty.screenText();
  EXPECT_EQ(pty.bells(), 0);
  pty.send("\x1b");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
}

// A character the code page has but the field does not allow sounds the tone in the C locale
// too, whether the terminal sends it in UTF-8 or as its single Latin-1 byte.
TEST(RealTerminal, AccentedLetterInTheCLocaleGivesTheTone) {
  for (const char* typed : {"\xc3\xa9", "\xe9"}) {
    PtyOptions o;
    o.locale = "C";
    PtyScreen pty(o);
    ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
    pty.send(typed);
    ASSERT_TRUE(pty.waitUntil([&] { return pty.bells() == 1; })) << pty.bells();
    pty.send("0\r");
    ASSERT_TRUE(pty.waitForText(4, "CH#2 mode", 1)) << pty.screenText();
    EXPECT_EQ(pty.cell(3, kFirstFieldColumn).ch, U'0') << pty.screenText();
    EXPECT_EQ(pty.bells(), 1);
  }
}

// ---- the message pause ---------------------------------------------------------------------

constexpr int kMessageRow = 23;
const std::string kMinutesMessage = "TIMER value must be between 1";

// Keeps the four modes and answers 0 minutes, so the complaint shows on the message line.
void provokeMessage(PtyScreen& pty) {
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
  pty.send("\r\r\r\r");
  ASSERT_TRUE(pty.waitForText(7, "discharge in minutes", 0)) << pty.screenText();
  pty.send("0\r");
  ASSERT_TRUE(pty.waitForText(kMessageRow, kMinutesMessage, 0)) << pty.screenText();
}

bool messageShown(const PtyScreen& pty) {
  return pty.showsAt(kMessageRow, kMinutesMessage, 0);
}

struct PauseCase {
  const char* name;
  const char* key;
};

class RealTerminalPause : public testing::TestWithParam<PauseCase> {};

// Keys that the field then ignores, or refuses with its tone, still end the three seconds.
TEST_P(RealTerminalPause, AnyKeyEndsTheMessagePause) {
  PtyScreen pty;
  ASSERT_NO_FATAL_FAILURE(provokeMessage(pty));
  const auto sent = std::chrono::steady_clock::now();
  pty.send(GetParam().key);
  ASSERT_TRUE(pty.waitUntil([&] { return !messageShown(pty); }, 3s)) << pty.screenText();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1500ms);
  // The minutes are asked again with an empty field: the key typed nothing there.
  ASSERT_TRUE(pty.waitUntil([&] {
    const std::string row = pty.rowText(7);
    return row.find("):■") != std::string::npos || row.find("):░") != std::string::npos;
  })) << pty.screenText();
  pty.send("\x1b");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RealTerminalPause,
    testing::Values(PauseCase{"AltX", "\x1bx"}, PauseCase{"CtrlLeft", "\x1b[1;5D"},
                    PauseCase{"ShiftF1", "\x1b[1;2P"}, PauseCase{"Euro", "\xe2\x82\xac"}),
    [](const testing::TestParamInfo<PauseCase>& p) { return std::string(p.param.name); });

// Escape is told from the start of a sequence by the escape delay alone: 50 ms unless the user
// sets ESCDELAY. Measured from the key to the abort message on screen.
TEST(RealTerminal, EscapeWaitsOnlyForTheEscapeDelay) {
  struct Case {
    const char* escDelay;  // nullptr: not set
    std::chrono::milliseconds atLeast, below;
  };
  for (const Case& c : {Case{nullptr, 0ms, 400ms}, Case{"400", 400ms, 700ms}}) {
    SCOPED_TRACE(c.escDelay ? c.escDelay : "default");
    PtyOptions o;
    if (c.escDelay) o.env = {{"ESCDELAY", c.escDelay}};
    PtyScreen pty(o);
    ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
    const auto sent = std::chrono::steady_clock::now();
    pty.send("\x1b");
    ASSERT_TRUE(pty.waitForText(5, "Program aborted by user!", 1)) << pty.screenText();
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
  }
}

// ---- signals and hang-ups ----------------------------------------------------------------------

struct EndingCase {
  const char* name;
  int signal;         // sent to the program; 0 when typed
  const char* typed;  // typed instead
};

class RealTerminalEnding : public testing::TestWithParam<EndingCase> {};

TEST_P(RealTerminalEnding, RestoresTheTerminalAndEndsByTheSignal) {
  const EndingCase& c = GetParam();
  PtyScreen pty;
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
  ASSERT_NE(pty.modes(), pty.initialModes());  // curses has the terminal
  if (c.signal != 0)
    pty.signal(c.signal);
  else
    pty.send(c.typed);

  const auto status = pty.waitExit(3s);
  EXPECT_TRUE(killedBy(status, c.signal != 0 ? c.signal : SIGINT)) << status.value_or(-1);
  EXPECT_EQ(pty.modes(), pty.initialModes());
  EXPECT_TRUE(pty.cursorVisible());
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
  EXPECT_FALSE(std::filesystem::exists(pty.workDir() / "actual.hex"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RealTerminalEnding,
    testing::Values(EndingCase{"Term", SIGTERM, ""}, EndingCase{"HangUp", SIGHUP, ""},
                    EndingCase{"Interrupt", SIGINT, ""}, EndingCase{"CtrlC", 0, "\x03"}),
    [](const testing::TestParamInfo<EndingCase>& p) { return std::string(p.param.name); });

TEST(RealTerminal, SignalIgnoredAtStartStaysIgnored) {
  PtyOptions o;
  o.ignoredSignals = {SIGHUP, SIGINT};  // as under nohup, in a background job
  PtyScreen pty(o);
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
  pty.signal(SIGHUP);
  pty.send("\x03");
  EXPECT_FALSE(pty.waitExit(300ms).has_value());
  pty.send("\x1b");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
  EXPECT_TRUE(pty.showsAt(5, "Program aborted by user!", 1)) << pty.screenText();
}

TEST(RealTerminal, ClosedTerminalEndsTheRunPromptly) {
  PtyScreen pty;
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
  pty.hangUp();
  const auto status = pty.waitExit(3s);
  ASSERT_TRUE(status.has_value()) << "still running after its terminal went away";
  EXPECT_TRUE(killedBy(status, SIGHUP)) << *status;
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
}

// An interactive shell with job control, to start the editor from and to stop it to.
PtyOptions inAShell() {
  PtyOptions o;
  o.program = "/bin/bash";
  o.args = {"--norc", "--noprofile", "-i"};
  o.env = {{"PS1", "shell$ "}};
  return o;
}

// Ctrl-Z, and the shell's word that the job stopped, with its prompt after it.
void stopFromTheShell(PtyScreen& pty) {
  pty.send("\x1a");
  ASSERT_TRUE(pty.waitUntil([&] {
    const std::string text = pty.screenText();
    return text.find("Stopped") != std::string::npos && text.rfind("shell$") > text.find("Stopped");
  })) << pty.screenText();
}

TEST(RealTerminal, CtrlZSuspendsToASaneShellAndFgRepaintsTheWholeScreen) {
  PtyScreen pty(inAShell());
  ASSERT_TRUE(pty.waitForText(1, "shell$ ", 1)) << pty.screenText();
  const std::string shellModes = pty.modes();
  pty.send(std::string(VOSTRELIX_BINARY) + "\r");
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();

  ASSERT_NO_FATAL_FAILURE(stopFromTheShell(pty));
  EXPECT_TRUE(pty.cursorVisible());
  EXPECT_EQ(pty.modes(), shellModes);

  pty.send("fg\r");
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
  ASSERT_TRUE(pty.waitUntil([&] { return pty.rowText(1) == kTitle; })) << pty.screenText();
  expectTitle(pty, Colour::indexed(11), false);
  EXPECT_FALSE(pty.cursorVisible());

  // The final screen goes below the shell's last line, so the shell's prompt comes just where
  // the editor left its cursor: 19 rows under the abort message.
  pty.send("\x1b");
  auto rowOf = [&](std::string_view text) {  // the last row that starts with it
    for (int row = 25; row >= 1; --row)
      if (pty.showsAt(row, text, 1)) return row;
    return 0;
  };
  ASSERT_TRUE(pty.waitUntil([&] {
    const int aborted = rowOf("Program aborted by user!");
    return aborted > 0 && rowOf("shell$") > aborted;
  })) << pty.screenText();
  EXPECT_EQ(rowOf("shell$") - rowOf("Program aborted by user!"), 24 - 5) << pty.screenText();
  pty.send("exit\r");
  EXPECT_TRUE(pty.waitExit().has_value());
}

// The time the program is stopped is not time the complaint was seen: after fg it is on the
// screen again for the rest of its three seconds.
TEST(RealTerminal, CtrlZDuringAMessageKeepsTheRestOfItsTime) {
  PtyScreen pty(inAShell());
  ASSERT_TRUE(pty.waitForText(1, "shell$ ", 1)) << pty.screenText();
  pty.send(std::string(VOSTRELIX_BINARY) + "\r");
  ASSERT_NO_FATAL_FAILURE(provokeMessage(pty));
  ASSERT_NO_FATAL_FAILURE(stopFromTheShell(pty));
  // Longer than the whole pause.
  pty.waitUntil([] { return false; }, 3500ms);

  pty.send("fg\r");
  ASSERT_TRUE(pty.waitUntil([&] { return messageShown(pty); }, 3s)) << pty.screenText();
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(pty.waitUntil([&] { return !messageShown(pty); }, 5s)) << pty.screenText();
  const auto shown = std::chrono::steady_clock::now() - back;
  EXPECT_GT(shown, 1500ms);
  EXPECT_LT(shown, 3500ms);
  pty.send("\x1b");
  ASSERT_TRUE(pty.waitUntil([&] {
    return pty.screenText().find("Program aborted by user!") != std::string::npos;
  })) << pty.screenText();
  pty.send("exit\r");
  EXPECT_TRUE(pty.waitExit().has_value());
}

// ---- sizes -------------------------------------------------------------------------------------

TEST(RealTerminal, TooSmallTerminalGetsANoticeAndTheScreenBackWhenEnlarged) {
  PtyScreen pty;
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();

  pty.resize(20, 60);
  ASSERT_TRUE(pty.waitForText(1, "Terminal too small: 60 x 20", 1)) << pty.screenText();
  EXPECT_TRUE(pty.waitForText(2, "needs 80 x 24")) << pty.screenText();
  pty.send("0");  // typed blind: read, and dropped
  pty.resize(21, 61);
  ASSERT_TRUE(pty.waitForText(1, "Terminal too small: 61 x 21", 1)) << pty.screenText();
  ASSERT_TRUE(pty.waitUntil([&] { return pty.unreadInput() == 0; }));

  pty.resize(24, 80);
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
  expectTitle(pty, Colour::indexed(11), false);
  EXPECT_TRUE(pty.waitUntil([&] {
    const char32_t ch = pty.cell(3, kFirstFieldColumn).ch;
    return ch == U'■' || ch == U'░';
  })) << pty.screenText();

  // The run goes on where it was.
  pty.send("1\r");
  ASSERT_TRUE(pty.waitForText(4, "CH#2 mode", 1)) << pty.screenText();
  EXPECT_EQ(pty.cell(3, kFirstFieldColumn).ch, U'1');
  pty.send("\x1b");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
  EXPECT_TRUE(pty.showsAt(6, "Program aborted by user!", 1)) << pty.screenText();
}

// A user who cannot enlarge the window can still leave: Escape takes the abort path, and the
// abort message stands on the normal screen afterwards as far as the width allows.
TEST(RealTerminal, EscapeAtTheTooSmallNoticeAborts) {
  for (const char* term : {"xterm-256color", "linux"}) {
    SCOPED_TRACE(term);
    PtyScreen pty(withTerm(term));
    ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
    pty.resize(20, 60);
    ASSERT_TRUE(pty.waitForText(1, "Terminal too small: 60 x 20", 1)) << pty.screenText();
    pty.send("1\x1b");

    EXPECT_TRUE(exitedWith(pty.waitExit(3s), 0)) << pty.screenText();
    // The 24 rows of the final screen on 20: the abort message of row 5 ends up on top.
    EXPECT_TRUE(pty.showsAt(1, "Program aborted by user!", 1)) << pty.screenText();
    EXPECT_EQ(pty.modes(), pty.initialModes());
    EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
    EXPECT_FALSE(std::filesystem::exists(pty.workDir() / "actual.hex"));
  }
}

TEST(RealTerminal, StartedTooSmallWaitsForTheTerminalToGrow) {
  PtyOptions o;
  o.rows = 24;
  o.columns = 79;
  PtyScreen pty(o);
  ASSERT_TRUE(pty.waitForText(1, "Terminal too small: 79 x 24", 1)) << pty.screenText();
  pty.resize(30, 100);
  ASSERT_TRUE(pty.waitForText(3, kFirstPrompt, 1)) << pty.screenText();
  EXPECT_EQ(pty.rowText(1).substr(0, kTitle.size()), kTitle);
  // Beyond the 80 x 24 screen the terminal is painted too.
  EXPECT_EQ(pty.cell(30, 100).bg, Colour::indexed(0));
  EXPECT_EQ(pty.cell(1, 81).bg, Colour::indexed(0));
}

}  // namespace
}  // namespace vx::e2e
