// The real binary in line mode: chosen by itself on terminals that cannot take the full screen,
// asked for with --plain when the answers come through a pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "e2e/pty_screen.h"
#include "e2e/shared_runs.h"
#include "support/hex_fixture.h"
#include "support/scratch_files.h"

namespace vx::e2e {
namespace {

const std::string kFirstPrompt = "CH#1 mode [1=TIMER, 0=TOGGLE] (actual=1): ";
// As the screen reads back: without the blank the answer follows.
const std::string kFirstPromptShown = "CH#1 mode [1=TIMER, 0=TOGGLE] (actual=1):";
const std::string kChosen = "\nvostrelix: asking the prompts as lines (line mode)\n";

// The example image after channel 1 was set to toggle mode, its record's checksum worked out
// here: cell 2 of the first data-EEPROM record becomes 00.
std::string imageWithChannel1Toggle() {
  std::string image = exampleImage();
  const std::string before = ":1042000018001E000100000001000400070000006B";
  const std::string after = test::withChecksum(":1042000018001E00000000000100040007000000");
  image.replace(image.find(before), before.size(), after);
  return image;
}

// Waits until `text` shows anywhere on the screen: the lines scroll.
bool waitForAnywhere(PtyScreen& pty, const std::string& text) {
  return pty.waitUntil([&] { return pty.screenText().find(text) != std::string::npos; });
}

// No cell was given a colour or emphasis: the line run sends no escape sequences for them.
void expectPlainCells(const PtyScreen& pty) {
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      const ScreenCell c = pty.cell(row, column);
      ASSERT_EQ(c.fg, Colour{}) << row << "," << column << "\n" << pty.screenText();
      ASSERT_EQ(c.bg, Colour{}) << row << "," << column;
      ASSERT_FALSE(c.bold) << row << "," << column;
    }
}

PtyOptions lineTerminal(const std::string& term) {
  PtyOptions o;
  o.term = term;
  o.captureStderr = true;
  return o;
}

TEST(LineModeTerminal, DumbTerminalIsAskedInLinesAndSaysWhy) {
  PtyScreen pty(lineTerminal("dumb"));
  ASSERT_TRUE(waitForAnywhere(pty, kFirstPromptShown)) << pty.screenText();
  EXPECT_EQ(pty.stderrText(), "vostrelix: terminal type 'dumb' cannot move the cursor" + kChosen);
  // A refused answer, then the answers typed one by one as each prompt comes up.
  pty.send("7\r");
  ASSERT_TRUE(waitForAnywhere(pty, "This field takes one character: 0 or 1")) << pty.screenText();
  EXPECT_EQ(pty.bells(), 1);
  pty.send("0\r");
  for (const char* next : {"CH#2 mode", "CH#3 mode", "CH#4 mode", "minutes", "CH#5 mode", "seconds",
                           "DEVICE ID", "CH#1: activation", "CH#2: activation", "CH#3: activation",
                           "CH#4: activation", "CH#5: activation", "(actual=A)", "(actual=B)",
                           "(actual=C)", "(actual=D)", "(actual=*)", "Save? Enter saves"}) {
    ASSERT_TRUE(waitForAnywhere(pty, next)) << next << "\n" << pty.screenText();
    pty.send("\r");
  }
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_TRUE(waitForAnywhere(pty, " " + kSavedMessage)) << pty.screenText();
  EXPECT_EQ(pty.bells(), 1);
  expectPlainCells(pty);
  EXPECT_EQ(pty.modes(), pty.initialModes());
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), imageWithChannel1Toggle());
  EXPECT_TRUE(srecordAccepts(pty.workDir() / "DTMF-ZEL.HEX"));
}

struct UnknownCase {
  const char* name;
  const char* term;
  const char* why;
};

class LineModeUnknownTerminal : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(LineModeUnknownTerminal, IsAskedInLinesAndQAborts) {
  PtyScreen pty(lineTerminal(GetParam().term));
  ASSERT_TRUE(waitForAnywhere(pty, kFirstPromptShown)) << pty.screenText();
  EXPECT_EQ(pty.stderrText(), std::string("vostrelix: ") + GetParam().why + kChosen);
  std::istringstream said(pty.stderrText());
  for (std::string line; std::getline(said, line);) EXPECT_LE(line.size(), 80u) << line;
  pty.send("q\r");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_TRUE(waitForAnywhere(pty, "Program aborted by user!")) << pty.screenText();
  expectPlainCells(pty);
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
}

INSTANTIATE_TEST_SUITE_P(
    Terms, LineModeUnknownTerminal,
    testing::Values(UnknownCase{"Unknown", "no-such-term",
                                "terminal type 'no-such-term' is not known here"},
                    UnknownCase{"Unset", "", "TERM is not set, so the terminal's type is unknown"}),
    [](const testing::TestParamInfo<UnknownCase>& p) { return std::string(p.param.name); });

TEST(LineModeTerminal, EndOfInputOnTheTerminalAbortsWithStatusOne) {
  PtyScreen pty(lineTerminal("dumb"));
  ASSERT_TRUE(waitForAnywhere(pty, kFirstPromptShown)) << pty.screenText();
  pty.send("1\r");
  ASSERT_TRUE(waitForAnywhere(pty, "CH#2 mode")) << pty.screenText();
  pty.send("\x04");  // Ctrl-D at the start of a line: the terminal's end of input
  EXPECT_TRUE(exitedWith(pty.waitExit(), 1)) << pty.screenText();
  EXPECT_NE(pty.stderrText().find("vostrelix: the answers ran out before the last prompt; "
                                  "DTMF-ZEL.HEX is left as it was\n"),
            std::string::npos)
      << pty.stderrText();
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
}

// ---- any state the terminal was left in ------------------------------------------------------

// A terminal that `stty` left in `state` before the run, as the program before it may leave a
// serial line; the state as `stty -g` gives it, to compare with afterwards.
PtyOptions lineTerminalIn(const std::string& state) {
  PtyOptions o = lineTerminal("dumb");
  o.launcher = {"/bin/sh", "-c",
                "stty " + state + " && stty -g > tty-before.txt && exec \"$0\" \"$@\""};
  return o;
}

std::string ttyBefore(const PtyScreen& pty) {
  std::string before = fileText(pty.workDir() / "tty-before.txt");
  while (!before.empty() && before.back() == '\n') before.pop_back();
  return before;
}

struct TtyCase {
  const char* name;
  const char* state;  // for stty
  const char* enter;  // what the terminal sends for Enter
};

class LineModeTtyState : public ::testing::TestWithParam<TtyCase> {};

// Each Enter is one answer whatever the terminal sends for it, each prompt starts a line of its
// own, and the terminal's state comes back as it was.
TEST_P(LineModeTtyState, TakesOneAnswerPerEnterAndPutsTheStateBack) {
  PtyScreen pty(lineTerminalIn(GetParam().state));
  const std::string enter = GetParam().enter;
  ASSERT_TRUE(waitForAnywhere(pty, kFirstPromptShown)) << pty.screenText();
  const std::string before = ttyBefore(pty);
  pty.send("0" + enter);
  // Channel 2's prompt, then channel 3's: an empty second answer would have skipped to 3.
  ASSERT_TRUE(waitForAnywhere(pty, "CH#2 mode")) << pty.screenText();
  pty.send("2\b1" + enter);
  ASSERT_TRUE(waitForAnywhere(pty, "CH#3 mode")) << pty.screenText();
  EXPECT_EQ(pty.screenText().find("CH#4 mode"), std::string::npos) << pty.screenText();
  EXPECT_NE(pty.screenText().find(kFirstPrompt + "0"), std::string::npos) << pty.screenText();
  for (const char* next :
       {"CH#4 mode", "minutes", "CH#5 mode", "seconds", "DEVICE ID", "CH#1: activation",
        "CH#2: activation", "CH#3: activation", "CH#4: activation", "CH#5: activation",
        "CH#1: DTMF for REPLY", "CH#2: DTMF for REPLY", "CH#3: DTMF for REPLY",
        "CH#4: DTMF for REPLY", "CH#5: DTMF for REPLY", "Save? Enter saves"}) {
    pty.send(enter);
    ASSERT_TRUE(waitForAnywhere(pty, next)) << next << "\n" << pty.screenText();
  }
  pty.send(enter);
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText() << pty.stderrText();
  EXPECT_EQ(pty.bells(), 0) << pty.screenText();
  EXPECT_EQ(pty.modes(), before);
  // Channel 1 toggled, channel 2 in timer mode after the Backspace took the 2 back.
  std::string expected = exampleImage();
  const std::string record = ":1042000018001E000100000001000400070000006B";
  expected.replace(expected.find(record), record.size(),
                   test::withChecksum(":1042000018001E00000001000100040007000000"));
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    States, LineModeTtyState,
    testing::Values(TtyCase{"SaneCr", "sane", "\r"}, TtyCase{"SaneLf", "sane", "\n"},
                    TtyCase{"SaneCrLf", "sane", "\r\n"}, TtyCase{"RawCr", "raw -echo", "\r"},
                    TtyCase{"RawCrLf", "raw -echo", "\r\n"},
                    TtyCase{"NoCrMappingCr", "-icrnl", "\r"},
                    TtyCase{"NoCrMappingCrLf", "-icrnl", "\r\n"}),
    [](const testing::TestParamInfo<TtyCase>& p) { return std::string(p.param.name); });

TEST(LineModeTerminal, CtrlCInARawTerminalEndsTheRunWithTheStateAndTheImageAsBefore) {
  PtyScreen pty(lineTerminalIn("raw -echo"));
  ASSERT_TRUE(waitForAnywhere(pty, kFirstPromptShown)) << pty.screenText();
  const std::string before = ttyBefore(pty);
  pty.send("0\r");
  ASSERT_TRUE(waitForAnywhere(pty, "CH#2 mode")) << pty.screenText();
  pty.send("\x03");
  const std::optional<int> status = pty.waitExit();
  EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << status.value_or(-1);
  EXPECT_EQ(pty.modes(), before);
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
  EXPECT_FALSE(std::filesystem::exists(pty.workDir() / "actual.hex"));
}

// Here the run is a session of its own, so the kernel does not stop it (an orphaned group): what
// shows is the state put back at Ctrl-Z and set again, with the prompt, at the continue.
TEST(LineModeTerminal, CtrlZPutsTheStateBackAndTheContinueAsksAgain) {
  PtyScreen pty(lineTerminalIn("raw -echo"));
  ASSERT_TRUE(waitForAnywhere(pty, kFirstPromptShown)) << pty.screenText();
  const std::string before = ttyBefore(pty);
  pty.send("0\r");
  ASSERT_TRUE(waitForAnywhere(pty, "CH#2 mode")) << pty.screenText();
  pty.send("\x1a");  // Ctrl-Z
  ASSERT_TRUE(pty.waitUntil([&] { return pty.modes() == before; })) << "state while stopped";
  pty.signal(SIGCONT);
  // The pending prompt again, on a line of its own.
  ASSERT_TRUE(pty.waitUntil([&] {
    const std::string shown = pty.screenText();
    const std::size_t first = shown.find("CH#2 mode");
    return first != std::string::npos && shown.find("CH#2 mode", first + 1) != std::string::npos;
  })) << pty.screenText();
  EXPECT_NE(pty.modes(), before);
  pty.send("q\r");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_EQ(pty.modes(), before);
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
}

// ---- answers through a pipe ------------------------------------------------------------------

struct Piped {
  int status = -1;
  std::string out;
  std::string err;
};

// vostrelix with `args` in a copy of the example image's directory, `answers` on its standard
// input through a pipe, its output and errors into files; `environment` as the shell takes it.
Piped runPiped(const std::filesystem::path& dir, const std::string& answers,
               const std::string& args, const std::string& environment = "LC_ALL=C.UTF-8") {
  std::filesystem::copy_file(
      std::filesystem::path(VOSTRELIX_SOURCE_DIR) / "examples" / "DTMF-ZEL.HEX",
      dir / "DTMF-ZEL.HEX");
  { std::ofstream(dir / "answers.txt", std::ios::binary) << answers; }
  const std::string command = "cd '" + dir.string() + "' && " + environment + " '" +
                              VOSTRELIX_BINARY + "' " + args +
                              " < answers.txt > out.txt 2> err.txt";
  Piped run;
  const int status = std::system(command.c_str());
  // A run ended by a signal as a shell reports it: 128 and the signal's number.
  run.status = WIFEXITED(status)     ? WEXITSTATUS(status)
               : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                     : -1;
  run.out = fileText(dir / "out.txt");
  run.err = fileText(dir / "err.txt");
  return run;
}

class LineModePipe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vx-lines-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string image() const { return fileText(dir / "DTMF-ZEL.HEX"); }
  std::filesystem::path dir;
};

std::string answerLines(const std::vector<std::string>& answers) {
  std::string text;
  for (const std::string& a : answers) text += a + "\n";
  return text;
}

struct LocaleCase {
  const char* locale;
  const char* minutesPrompt;
};

class LineModePipeLocale : public LineModePipe, public ::testing::WithParamInterface<LocaleCase> {};

// Into a file the answers are not echoed: each prompt ends its line.
TEST_P(LineModePipeLocale, PlainAnswersFromAPipeAreSavedAndEachPromptHasItsLine) {
  std::vector<std::string> answers(18, "");
  answers[0] = "0";
  const Piped run =
      runPiped(dir, answerLines(answers), "--plain", std::string("LC_ALL=") + GetParam().locale);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("\n" + kFirstPrompt + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(std::string("\n") + GetParam().minutesPrompt + " (actual=30): \n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n " + kSavedMessage + "\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "escape sequences in line mode";
  EXPECT_EQ(image(), imageWithChannel1Toggle());
  EXPECT_FALSE(std::filesystem::exists(dir / "actual.hex"));
}

INSTANTIATE_TEST_SUITE_P(Locales, LineModePipeLocale,
                         testing::Values(LocaleCase{"C.UTF-8",
                                                    "CH#1\u00f7"
                                                    "CH#4 TIMER discharge in minutes [1\u00f7"
                                                    "109]"},
                                         LocaleCase{
                                             "C", "CH#1/CH#4 TIMER discharge in minutes [1/109]"}),
                         [](const testing::TestParamInfo<LocaleCase>& p) {
                           return std::string(p.param.locale[1] == '.' ? "Utf8" : "Plain");
                         });

// A character set of one byte a character that has the division sign: it comes as its own byte.
TEST_F(LineModePipe, ALatin1LocaleGetsTheDivisionSignInItsOwnByte) {
  const std::filesystem::path locales = dir / "locales";
  std::filesystem::create_directory(locales);
  const std::string make = "localedef -i en_US -f ISO-8859-1 '" +
                           (locales / "en_US.ISO-8859-1").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "localedef (package locales) is needed";
  const Piped run = runPiped(dir, "\n\n\n\n0\nq\n", "--plain",
                             "LOCPATH='" + locales.string() + "' LC_ALL=en_US.ISO-8859-1");
  // The refused answer ends the run.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("\nCH#1\xf7"
                         "CH#4 TIMER discharge in minutes [1\xf7"
                         "109] (actual=30): \n\aTIMER value must be between 1\xf7"
                         "109 minutes interval!\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find('\xc3'), std::string::npos) << "UTF-8 in a Latin-1 locale";
}

TEST_F(LineModePipe, AnswersRunningOutEndWithStatusOneAndTheImageUntouched) {
  const Piped run = runPiped(dir, "1\n1\n", "--plain");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.err,
            "vostrelix: the answers ran out before the last prompt; DTMF-ZEL.HEX is left as it "
            "was\n");
  EXPECT_EQ(image(), exampleImage());
}

// The script meant minutes 200 (a typo): asking again would have taken 10 for the minutes, 12
// for the seconds and shifted every answer after it.
TEST_F(LineModePipe, ARefusedAnswerEndsTheRunWithStatusOneAndTheImageByteIdentical) {
  const Piped run = runPiped(dir, "1\n1\n1\n1\n200\n1\n10\n12\n5\n6\n7\n8\n9\n1\n2\n3\n4\n5\n",
                             "--plain --backup");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("(actual=30): \n\aTIMER value must be between 1\u00f7"
                         "109 minutes interval!\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("CH#5 mode"), std::string::npos) << run.out;
  EXPECT_EQ(run.err,
            "vostrelix: a refused answer ends a run that reads its answers from a file; "
            "DTMF-ZEL.HEX is not saved\n");
  EXPECT_EQ(image(), exampleImage());
  EXPECT_FALSE(std::filesystem::exists(dir / "actual.hex"));
  EXPECT_FALSE(std::filesystem::exists(dir / "DTMF-ZEL.HEX~"));
}

// What PowerShell's > writes: UTF-16 with its mark, CR LF ended; cmd's echo adds a blank.
TEST_F(LineModePipe, AUtf16AnswersFileWithBlanksIsTakenAsItsLines) {
  std::vector<std::string> answers(18, "");
  answers[0] = "0 ";
  std::string utf16 = "\xFF\xFE";
  for (const char c : answerLines(answers)) {
    if (c == '\n') utf16 += std::string("\r\0", 2);
    utf16 += c;
    utf16 += '\0';
  }
  const Piped run = runPiped(dir, utf16, "--plain");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(image(), imageWithChannel1Toggle());
}

TEST_F(LineModePipe, EscapeLineAbortsWithStatusZeroAndCrLfLinesAreTaken) {
  const Piped run = runPiped(dir, "0\r\n\x1b\r\n", "--plain --backup");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(kFirstPrompt + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(actual=0): \n\aProgram aborted by user!\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(image(), exampleImage());
  EXPECT_FALSE(std::filesystem::exists(dir / "DTMF-ZEL.HEX~"));
}

TEST_F(LineModePipe, WithoutPlainAPipeIsStillRefusedAndPlainIsNamed) {
  const Piped run = runPiped(dir, "\n", "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("vostrelix: standard input is not a terminal", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(" or give --plain to read the answers from standard input\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(image(), exampleImage());
}

struct HeldSignal {
  const char* name;
  int status;
};

class LineModeSignalDuringTheSave : public LineModePipe,
                                    public ::testing::WithParamInterface<HeldSignal> {};

// A signal that arrives while the image is replaced waits until the run has said that it saved:
// the same lines as a run left alone, then the end by the signal.
TEST_P(LineModeSignalDuringTheSave, TheClosingTextComesBeforeTheSignalEndsTheRun) {
  ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0)
      << "strace is missing: scripts/test.sh installs it (Debian package strace)";
  std::vector<std::string> answers(18, "");
  answers[0] = "0";
  const std::filesystem::path alone = dir / "alone";
  std::filesystem::create_directory(alone);
  const Piped reference = runPiped(alone, answerLines(answers), "--plain");
  ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
  ASSERT_NE(reference.out.find(" " + kSavedMessage + "\n"), std::string::npos) << reference.out;

  const Piped run =
      runPiped(dir, answerLines(answers), "--plain",
               std::string("LC_ALL=C.UTF-8 strace -qq -o /dev/null -e inject=/^rename:signal=") +
                   GetParam().name);
  EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
  EXPECT_EQ(run.out, reference.out);
  EXPECT_EQ(image(), imageWithChannel1Toggle());
  EXPECT_FALSE(std::filesystem::exists(dir / "actual.hex"));
}

INSTANTIATE_TEST_SUITE_P(Signals, LineModeSignalDuringTheSave,
                         ::testing::Values(HeldSignal{"TERM", 143}, HeldSignal{"INT", 130},
                                           HeldSignal{"HUP", 129}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- messages in the locale's character set ---------------------------------------------------

const std::string kAccented = "\u00e9t\u00e9.hex";  // été.hex, its name in UTF-8

struct NamedMessage {
  const char* name;
  const char* locale;
  bool twoRecords;      // the image holds only its first two data-EEPROM records
  const char* backup;   // made a directory beside the image, when not empty
  std::string message;  // the last line of standard output
};

class LineModeMessageCharset : public LineModePipe,
                               public ::testing::WithParamInterface<NamedMessage> {};

// The checks' messages are code page 437, as the screen shows them: on a line they come in the
// locale's set. A file name that the file layer puts in its message is the file's real name.
TEST_P(LineModeMessageCharset, ComesInTheLocalesSetWithTheFileNameAsItIs) {
  const NamedMessage& c = GetParam();
  std::string image = exampleImage();
  if (c.twoRecords) {
    for (const char* address : {"4220", "4230", "4240", "4250", "4260", "4270"}) {
      const std::size_t at = image.find(std::string(":10") + address);
      ASSERT_NE(at, std::string::npos) << address;
      image.erase(at, image.find('\n', at) + 1 - at);
    }
  }
  test::writeFile(dir / kAccented, image);
  if (*c.backup != '\0') std::filesystem::create_directory(dir / c.backup);
  const Piped run =
      runPiped(dir, answerLines(std::vector<std::string>(18, "")),
               "--plain --backup '" + kAccented + "'", std::string("LC_ALL=") + c.locale);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1), c.message + "\n")
      << run.out;
  EXPECT_EQ(fileText(dir / kAccented), image);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LineModeMessageCharset,
    ::testing::Values(
        NamedMessage{
            "RecordsTooFewUtf8", "C.UTF-8", true, "",
            kAccented + ": cells 16 to 21 are not in the image; the settings need 0 to 21"},
        NamedMessage{"RecordsTooFewPlain", "C", true, "",
                     "ete.hex: cells 16 to 21 are not in the image; the settings need 0 to 21"},
        NamedMessage{"BackupInTheWayUtf8", "C.UTF-8", false, "\u00e9t\u00e9.hex~",
                     kAccented + "~: Is a directory"},
        NamedMessage{"BackupInTheWayPlain", "C", false, "\u00e9t\u00e9.hex~",
                     kAccented + "~: Is a directory"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx::e2e
