// Whole runs of vostrelix.exe under Wine in the pseudo-terminal harness: its output piped, so it
// takes the escape-sequence path that a terminal emulator renders exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "e2e/pty_screen.h"
#include "e2e/shared_runs.h"

namespace vx::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kFieldColumn = 42;  // after "CH#1 mode [1=TIMER, 0=TOGGLE] (actual=1):"

std::string environment(const char* name, const char* otherwise = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : otherwise;
}

// The Windows binary through Wine, its output through a pipe; the exit status is the program's.
PtyOptions underWine(std::vector<std::string> args = {}) {
  PtyOptions options;
  options.program = VOSTRELIX_WINDOWS_BINARY;
  options.launcher = {"/bin/bash", "-c", "set -o pipefail; \"$0\" \"$@\" | cat",
                      environment("VOSTRELIX_WINE", "/usr/lib/wine/wine64")};
  options.args = std::move(args);
  options.env = {{"WINEPREFIX", environment("WINEPREFIX")}, {"WINEDEBUG", "-all"}};
  return options;
}

class WindowsRun : public testing::Test {
 protected:
  void SetUp() override {
    if (environment("WINEPREFIX").empty())
      GTEST_FAIL() << "WINEPREFIX is not set: run these through scripts/test_windows.sh";
  }
};

// The first prompt is up and Wine's console has the terminal in raw mode: a key sent before that
// would wait in the terminal's line buffer, echoed, as typed ahead of a shell.
bool promptReady(PtyScreen& pty) {
  return pty.waitForText(3, "CH#1 mode", 1) &&
         pty.waitUntil([&] { return pty.modes() != pty.initialModes(); });
}

// The image a whole run leaves after `keys`, typed once the first prompt is up.
std::string imageAfter(PtyOptions options, const std::vector<std::string>& keys) {
  PtyScreen pty(std::move(options));
  EXPECT_TRUE(promptReady(pty)) << pty.screenText();
  for (const std::string& k : keys) pty.send(k);
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(20, kSavedMessage, 2)) << pty.screenText();
  EXPECT_FALSE(std::filesystem::exists(pty.workDir() / "actual.hex"));
  EXPECT_TRUE(srecordAccepts(pty.workDir() / "DTMF-ZEL.HEX"));
  return fileText(pty.workDir() / "DTMF-ZEL.HEX");
}

struct KeyScript {
  const char* name;
  std::vector<std::string> keys;
};

class WindowsWholeRun : public WindowsRun, public testing::WithParamInterface<KeyScript> {};

TEST_P(WindowsWholeRun, SavesTheImageThePosixBuildSaves) {
  const std::string windows = imageAfter(underWine(), GetParam().keys);
  PtyOptions posix;
  EXPECT_EQ(windows, imageAfter(posix, GetParam().keys));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WindowsWholeRun,
    testing::Values(KeyScript{"EnterAtEveryPrompt", {std::string(18, '\r')}},
                    // Modes, minutes 457 corrected to 45 with Backspace (DEL), channel 5 to
                    // toggle, the device ID in lower case, channel 1's key 6 and reply #.
                    KeyScript{
                        "TypedValues",
                        {"1\r1\r\r\r", "457\x7f\r", "0\r", "ab\r", "6\r\r\r\r\r", "#\r\r\r\r\r"}}),
    [](const testing::TestParamInfo<KeyScript>& tested) { return std::string(tested.param.name); });

TEST_F(WindowsRun, EnterAtEveryPromptKeepsTheImageAndEndsBelowTheCredit) {
  PtyScreen pty(underWine());
  ASSERT_TRUE(promptReady(pty)) << pty.screenText();
  const std::string before = fileText(pty.workDir() / "DTMF-ZEL.HEX");
  pty.send(std::string(18, '\r'));
  ASSERT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), before);
  for (int c = 2; c < 2 + static_cast<int>(kSavedMessage.size()); ++c)
    ASSERT_EQ(pty.cell(20, c).fg, Colour::indexed(15)) << "column " << c;  // bright white
  EXPECT_EQ(pty.cell(22, 1).fg, Colour::indexed(11));
  EXPECT_EQ(pty.cell(22, 80).bg, Colour::indexed(4));
  EXPECT_EQ(pty.cursorRow(), 24);
  EXPECT_EQ(pty.cursorColumn(), 1);
  EXPECT_TRUE(pty.cursorVisible());
  EXPECT_GE(pty.bells(), 1);  // the closing tone
}

TEST_F(WindowsRun, EscapeAtTheFirstPromptLeavesTheImageByteForByte) {
  PtyScreen pty(underWine());
  ASSERT_TRUE(promptReady(pty)) << pty.screenText();
  pty.send("\x1b");
  ASSERT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(5, "Program aborted by user!")) << pty.screenText();
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
  EXPECT_FALSE(std::filesystem::exists(pty.workDir() / "actual.hex"));
  EXPECT_TRUE(pty.cursorVisible());
}

TEST_F(WindowsRun, ARefusedValueShowsItsMessageOnRow23AndIsAskedAgain) {
  PtyScreen pty(underWine());
  ASSERT_TRUE(promptReady(pty)) << pty.screenText();
  expectRefusedValueAskedAgain(pty);
}

TEST_F(WindowsRun, TheFieldCursorBlinksInFieldColours) {
  PtyScreen pty(underWine());
  ASSERT_TRUE(promptReady(pty)) << pty.screenText();
  for (const char32_t glyph : {U'\u25A0', U'\u2591', U'\u25A0', U'\u2591'}) {
    ASSERT_TRUE(pty.waitUntil([&] { return pty.cell(3, kFieldColumn).ch == glyph; }, 2000ms))
        << "no " << static_cast<unsigned>(glyph) << "\n"
        << pty.screenText();
    EXPECT_EQ(pty.cell(3, kFieldColumn).fg, Colour::indexed(0));
    EXPECT_EQ(pty.cell(3, kFieldColumn).bg, Colour::indexed(7));
  }
  EXPECT_FALSE(pty.cursorVisible());
  pty.send("\x1b");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
}

TEST_F(WindowsRun, AConsoleNarrowerThanTheScreenGetsTheNoticeWhereEscapeAborts) {
  PtyOptions options = underWine();
  options.columns = 70;
  PtyScreen pty(std::move(options));
  ASSERT_TRUE(pty.waitForText(1, "Terminal too small: 70 x 25", 1)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(2, "Vostrelix needs 80 x 24 or more.", 1)) << pty.screenText();
  // Escape aborts there as at a prompt.
  ASSERT_TRUE(pty.waitUntil([&] { return pty.modes() != pty.initialModes(); }));
  pty.send("\x1b");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
}

TEST_F(WindowsRun, WithoutAConsoleToReadTheEditorSaysSoAndChangesNothing) {
  PtyOptions options = underWine();
  options.stdinFromNull = true;
  PtyScreen pty(std::move(options));
  EXPECT_TRUE(exitedWith(pty.waitExit(), 1)) << pty.screenText();
  EXPECT_NE(pty.screenText().find("vostrelix: standard input is not a console"), std::string::npos)
      << pty.screenText();
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
}

// A console before Windows 10 refuses escape sequences; the test switch makes Wine's act so.
TEST_F(WindowsRun, AConsoleWithoutEscapeSequencesIsAskedInLines) {
  PtyOptions options = underWine();
  options.env["VOSTRELIX_TEST_REFUSE_ESCAPES"] = "1";
  PtyScreen pty(std::move(options));
  auto shows = [&](const std::string& text) {
    return pty.waitUntil([&] { return pty.screenText().find(text) != std::string::npos; });
  };
  // Wine's console reads the terminal raw in line mode too, once it waits for a line.
  ASSERT_TRUE(shows("CH#1 mode [1=TIMER, 0=TOGGLE] (actual=1):") && pty.waitUntil([&] {
    return pty.modes() != pty.initialModes();
  })) << pty.screenText();
  EXPECT_TRUE(shows("vostrelix: this console cannot show escape sequences")) << pty.screenText();
  EXPECT_TRUE(shows("(line mode)")) << pty.screenText();
  pty.send("7\r");
  ASSERT_TRUE(shows("This field takes one character: 0 or 1")) << pty.screenText();
  pty.send("0\r");
  for (const char* next : {"CH#2 mode", "CH#3 mode", "CH#4 mode", "minutes", "CH#5 mode", "seconds",
                           "DEVICE ID", "CH#1: activation", "CH#2: activation", "CH#3: activation",
                           "CH#4: activation", "CH#5: activation", "(actual=A)", "(actual=B)",
                           "(actual=C)", "(actual=D)", "(actual=*)", "Save? Enter saves"}) {
    ASSERT_TRUE(shows(next)) << next << "\n" << pty.screenText();
    pty.send("\r");
  }
  ASSERT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_TRUE(shows(kSavedMessage)) << pty.screenText();
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      ASSERT_EQ(pty.cell(row, column).bg, Colour{}) << row << "," << column;
  // What the full screen of the POSIX build saves for the same keys.
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"),
            imageAfter(PtyOptions{}, {"0\r", std::string(17, '\r')}));
}

TEST_F(WindowsRun, ShowPrintsTheSummaryAndChangesNothing) {
  PtyScreen pty(underWine({"--show"}));
  ASSERT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  const std::string screen = pty.screenText();
  EXPECT_NE(screen.find("Version:    18 (matches release r1.8)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Device ID:  47"), std::string::npos) << screen;
  EXPECT_NE(screen.find("   1     timer     1               A             30 minutes"),
            std::string::npos)
      << screen;
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
}

TEST_F(WindowsRun, ShowTakesAnyPathWhateverItsCharacters) {
  // A folder whose name no single-byte code page holds, made before the program starts, and an
  // absolute name, which Wine finds on its drive for the Unix tree.
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() /
                          ("vostrelix-\u00dcber \u20ac \u4e2d-" + std::to_string(::getpid()));
  fs::create_directory(folder);
  fs::copy_file(fs::path(VOSTRELIX_SOURCE_DIR) / "examples" / "DTMF-ZEL.HEX",
                folder / "DTMF-ZEL.HEX", fs::copy_options::overwrite_existing);
  PtyOptions options = underWine({"--show", (folder / "DTMF-ZEL.HEX").string()});
  options.withImage = false;
  PtyScreen pty(std::move(options));
  const auto status = pty.waitExit();
  fs::remove_all(folder);
  ASSERT_TRUE(exitedWith(status, 0)) << pty.screenText();
  EXPECT_NE(pty.screenText().find("Device ID:  47"), std::string::npos) << pty.screenText();
  EXPECT_NE(pty.screenText().find("\u00dcber \u20ac \u4e2d"), std::string::npos)
      << pty.screenText();
}

// The text `--help` prints, to see which options this build has.
std::string helpText() {
  PtyOptions options = underWine({"--help"});
  options.rows = 100;  // all of it on the screen
  PtyScreen pty(std::move(options));
  pty.waitExit();
  return pty.screenText();
}

TEST_F(WindowsRun, SetChangesOneValueWithoutPrompts) {
  if (helpText().find("--set") == std::string::npos) GTEST_SKIP() << "this build has no --set yet";
  PtyScreen pty(underWine({"--set", "minutes=45"}));
  ASSERT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_NE(pty.screenText().find("minutes 30 -> 45"), std::string::npos) << pty.screenText();
  const std::string after = fileText(pty.workDir() / "DTMF-ZEL.HEX");
  EXPECT_TRUE(srecordAccepts(pty.workDir() / "DTMF-ZEL.HEX"));
  // Minutes are cell 1 of the first record: 45 is 2D.
  EXPECT_NE(after.find(":10420000"
                       "18002D00"),
            std::string::npos)
      << after;
}

// ---- the options without a screen, beside the POSIX build ----------------------------------

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;  // "SETTINGS" stands for the settings file's name
};

class WindowsScripted : public WindowsRun, public testing::WithParamInterface<ArgumentCase> {};

// The same arguments give the same output, status and files from both builds; --apply reads a
// settings file made before either starts.
TEST_P(WindowsScripted, DoesWhatThePosixBuildDoes) {
  const std::filesystem::path settings =
      std::filesystem::temp_directory_path() / ("vostrelix-settings-" + std::to_string(::getpid()));
  std::ofstream(settings) << R"({"minutes": 45, "ch2.reply": "#"})";
  std::vector<std::string> args = GetParam().args;
  for (std::string& a : args)
    if (a == "SETTINGS") a = settings.string();
  PtyOptions posix;
  posix.args = args;
  const Outcome windows = outcomeOf(underWine(args));
  const Outcome expected = outcomeOf(posix);
  std::filesystem::remove(settings);
  ASSERT_TRUE(windows.status.has_value());
  EXPECT_EQ(*windows.status, *expected.status);
  EXPECT_EQ(windows.screen, expected.screen);
  EXPECT_EQ(windows.files, expected.files);
}

INSTANTIATE_TEST_SUITE_P(
    Options, WindowsScripted,
    testing::Values(ArgumentCase{"ShowJson", {"--show", "--json"}},
                    ArgumentCase{"Set", {"--set", "ch3.key=7", "--set", "minutes=45"}},
                    ArgumentCase{"SetKeepingABackup", {"--backup", "--set", "ch1.mode=toggle"}},
                    ArgumentCase{"SetIntoANewFile",
                                 {"--set", "device-id=12", "--output", "unit12.hex"}},
                    ArgumentCase{"Apply", {"--apply", "SETTINGS"}},
                    ArgumentCase{"RefusedSet", {"--set", "minutes=200"}}),
    [](const testing::TestParamInfo<ArgumentCase>& tested) {
      return std::string(tested.param.name);
    });

// ---- saves at once, and names that are one file to Windows ------------------------------------

// `command` run by bash in `dir`, with $WINE and $EXE for the Windows build; standard error
// goes where the command sends it.
ShellOutput inFolder(const std::filesystem::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && WINE='" +
                           environment("VOSTRELIX_WINE", "/usr/lib/wine/wine64") + "' EXE='" +
                           VOSTRELIX_WINDOWS_BINARY + "' VX='" + VOSTRELIX_BINARY +
                           "' WINEDEBUG=-all bash -c '" + command + "'";
  return runShellLine(line);
}

class WindowsSaves : public WindowsRun {
 protected:
  void SetUp() override {
    WindowsRun::SetUp();
    dir = std::filesystem::temp_directory_path() /
          ("vx-wine-saves-" + std::to_string(::getpid()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "DTMF-ZEL.HEX", std::ios::binary) << exampleImage();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // One setting of the image as the POSIX build's --show --json gives it.
  std::string setting(const std::string& image, const std::string& name) {
    const ShellOutput r =
        inFolder(dir, "$VX --show --json " + image + " | jq -r .settings.\\\"" + name + "\\\"");
    return r.out;
  }

  std::filesystem::path dir;
};

// Two runs at once: each that says it saved has its change in the final image, each that says
// nothing was written has none, and neither calls the image missing.
TEST_F(WindowsSaves, TwoSetRunsAtOnceEachReportMatchesTheImage) {
  int saved = 0, refused = 0;
  for (int round = 1; round <= 8; ++round) {
    const std::string minutes = std::to_string(10 + round);
    const std::string reply = std::to_string(round % 10);
    const std::string before =
        setting("DTMF-ZEL.HEX", "minutes") + setting("DTMF-ZEL.HEX", "ch1.reply");
    ASSERT_EQ(inFolder(dir, "($WINE $EXE --set minutes=" + minutes +
                                " >out0 2>err0; echo $? >st0) & ($WINE $EXE --set ch1.reply=" +
                                reply + " >out1 2>err1; echo $? >st1) & wait")
                  .status,
              0);
    const std::string values[] = {minutes, reply};
    const std::string names[] = {"minutes", "ch1.reply"};
    for (int run = 0; run < 2; ++run) {
      const std::string n = std::to_string(run);
      const std::string status = fileText(dir / ("st" + n));
      const std::string err = fileText(dir / ("err" + n));
      const std::string now = setting("DTMF-ZEL.HEX", names[run]);
      const std::string where = "round " + std::to_string(round) + ", run " + n + ": " + err;
      EXPECT_EQ(err.find("not found"), std::string::npos) << where;
      if (status == "0\n") {
        ++saved;
        EXPECT_EQ(now, values[run] + "\n") << where;
        EXPECT_NE(fileText(dir / ("out" + n)).find(names[run] + " "), std::string::npos) << where;
      } else {
        ++refused;
        EXPECT_EQ(status, "1\n") << where;
        EXPECT_EQ(fileText(dir / ("out" + n)), "") << where;
        EXPECT_NE(now, values[run] + "\n") << where << " (before: " << before << ")";
      }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "actual.hex")) << "round " << round;
  }
  std::printf("[   INFO   ] two runs at once under Wine, 8 rounds: %d saved, %d refused\n", saved,
              refused);
  EXPECT_GT(saved, 0);
}

// An output spelt like the temporary file is that file on a folder whose names are not
// case-sensitive: refused, so that no later save takes the new image for a dead run's leftover.
TEST_F(WindowsSaves, AnOutputSpeltLikeTheTemporaryFileIsRefusedAndNothingIsLost) {
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const char* options : {"--output ACTUAL.HEX", "--output Actual.hex --force"}) {
    const ShellOutput r =
        inFolder(dir, std::string("$WINE $EXE --set minutes=44 ") + options + " DTMF-ZEL.HEX 2>&1");
    EXPECT_EQ(r.status, 1) << options << ": " << r.out;
    EXPECT_NE(r.out.find(" is actual.hex, the name of the temporary file"), std::string::npos)
        << r.out;
    EXPECT_EQ(files(), std::vector<std::string>{"DTMF-ZEL.HEX"}) << options;
  }
  const ShellOutput saved = inFolder(dir, "$WINE $EXE --set minutes=46 DTMF-ZEL.HEX 2>&1");
  EXPECT_EQ(saved.status, 0) << saved.out;
  EXPECT_EQ(files(), std::vector<std::string>{"DTMF-ZEL.HEX"});
  EXPECT_EQ(setting("DTMF-ZEL.HEX", "minutes"), "46\n");
}

struct SpeltCase {
  const char* name;
  const char* image;
  const char* options;
  int status;
  std::vector<std::string> files;  // the folder's names afterwards
};

class WindowsNames : public WindowsSaves, public testing::WithParamInterface<SpeltCase> {};

// Windows' names are not case-sensitive: what is one file to it is never removed as another.
TEST_P(WindowsNames, NothingIsLost) {
  const SpeltCase& c = GetParam();
  std::filesystem::rename(dir / "DTMF-ZEL.HEX", dir / c.image);
  std::ofstream(dir / "actual.hex~", std::ios::binary) << "the user's own file";
  const ShellOutput r = inFolder(
      dir, std::string("$WINE $EXE ") + c.options + " --set minutes=45 \"" + c.image + "\" 2>&1");
  EXPECT_EQ(r.status, c.status) << r.out;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, c.files) << r.out;
  EXPECT_EQ(fileText(dir / "actual.hex~"), "the user's own file");
  if (c.status == 0) {
    EXPECT_EQ(setting(c.image, "minutes"), "45\n");
    EXPECT_EQ(fileText(dir / (std::string(c.image) + "~")), exampleImage());
  } else {
    EXPECT_EQ(fileText(dir / c.image), exampleImage());
    EXPECT_NE(r.out.find(std::string(c.image) + " is actual.hex, the name of the temporary file"),
              std::string::npos)
        << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, WindowsNames,
    testing::Values(
        SpeltCase{"UpperCase", "ACTUAL.HEX", "", 1, {"ACTUAL.HEX", "actual.hex~"}},
        SpeltCase{"MixedCase", "Actual.hex", "", 1, {"Actual.hex", "actual.hex~"}},
        SpeltCase{
            "MixedCaseKeepingABackup", "Actual.hex", "--backup", 1, {"Actual.hex", "actual.hex~"}},
        SpeltCase{"ABackupNamedImage",
                  "dtmf-zel.hex~",
                  "--backup",
                  0,
                  {"actual.hex~", "dtmf-zel.hex~", "dtmf-zel.hex~~"}}),
    [](const testing::TestParamInfo<SpeltCase>& tested) { return std::string(tested.param.name); });

class HeldByAnotherProgram : public WindowsSaves, public testing::WithParamInterface<int> {};

// Another program holds the image open with each share mode: every run either does its work or
// says the system's reason and leaves the image, the old backup and the folder as they were;
// none calls the image missing.
TEST_P(HeldByAnotherProgram, NothingIsLostAndTheReasonIsTheSystems) {
  const std::string hold = (std::filesystem::path(VOSTRELIX_WINDOWS_BINARY).parent_path() /
                            "tests/windows/vx_hold_open.exe")
                               .string();
  ASSERT_TRUE(std::filesystem::exists(hold)) << hold;
  std::ofstream(dir / "DTMF-ZEL.HEX~", std::ios::binary) << "an older backup";
  const std::string share = std::to_string(GetParam());
  for (const char* args : {"--show", "--set minutes=45", "--backup --set minutes=46"}) {
    const std::string before = fileText(dir / "DTMF-ZEL.HEX");
    const std::string backupBefore = fileText(dir / "DTMF-ZEL.HEX~");
    const ShellOutput r =
        inFolder(dir, "rm -f held; $WINE \"" + hold + "\" DTMF-ZEL.HEX " + share +
                          " 6000 >held & h=$!; for i in $(seq 100); do grep -q held held && break; "
                          "sleep 0.1; done; cat held; $WINE $EXE " +
                          args + " >out 2>&1; echo status $?; cat out; kill $h; wait");
    const std::string where = std::string(args) + " with share mode " + share + ":\n" + r.out;
    ASSERT_EQ(r.out.rfind("held", 0), 0u) << where;
    EXPECT_EQ(r.out.find("not found"), std::string::npos) << where;
    const bool ok = r.out.find("status 0\n") != std::string::npos;
    const std::string after = fileText(dir / "DTMF-ZEL.HEX");
    if (std::string(args) == "--show") {
      EXPECT_EQ(after, before) << where;
    } else if (ok) {
      EXPECT_NE(after, before) << where;
    } else {
      EXPECT_NE(r.out.find("status 1\n"), std::string::npos) << where;
      EXPECT_EQ(after, before) << where;
      EXPECT_EQ(fileText(dir / "DTMF-ZEL.HEX~"), backupBefore) << where;
    }
    if (GetParam() == 0) {
      EXPECT_NE(r.out.find("Sharing violation"), std::string::npos) << where;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "actual.hex")) << where;
    EXPECT_FALSE(std::filesystem::exists(dir / "actual.hex~")) << where;
    const std::size_t said = r.out.find('\n', r.out.find("status"));
    std::printf(
        "[   INFO   ] share %s, %s: %s\n", share.c_str(), args,
        ok ? "done" : r.out.substr(said + 1, r.out.find('\n', said + 1) - said - 1).c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(ShareModes, HeldByAnotherProgram, testing::Values(0, 1, 3, 7, 5),
                         [](const testing::TestParamInfo<int>& p) {
                           return "Share" + std::to_string(p.param);
                         });

class ManySavesAtOnce : public WindowsSaves, public testing::WithParamInterface<int> {};

// Runs at once on one image, each keeping a backup: every run either saves its change or, having
// waited, says another save is under way; none fails for a sharing violation, and the image ends
// with the change of one run that said it saved.
TEST_P(ManySavesAtOnce, EachWaitsOrSaysAnotherSaveIsUnderWay) {
  const int runs = GetParam();
  int saved = 0, waited = 0;
  for (int round = 1; round <= 4; ++round) {
    std::string line;
    for (int run = 0; run < runs; ++run) {
      const std::string n = std::to_string(run);
      line += "($WINE $EXE --backup --set minutes=" + std::to_string(10 + run) + " >out" + n +
              " 2>err" + n + "; echo $? >st" + n + ") & ";
    }
    ASSERT_EQ(inFolder(dir, line + "wait").status, 0);
    std::vector<std::string> savedValues;
    for (int run = 0; run < runs; ++run) {
      const std::string n = std::to_string(run);
      const std::string status = fileText(dir / ("st" + n));
      const std::string out = fileText(dir / ("out" + n));
      const std::string err = fileText(dir / ("err" + n));
      const std::string where = "round " + std::to_string(round) + ", run " + n + ": " + out + err;
      EXPECT_EQ(err.find("haring"), std::string::npos) << where;
      if (status == "0\n") {
        ++saved;
        savedValues.push_back(std::to_string(10 + run) + "\n");
        EXPECT_EQ(err, "") << where;
      } else {
        ++waited;
        EXPECT_EQ(status, "1\n") << where;
        EXPECT_EQ(out, "") << where;
        EXPECT_EQ(err,
                  "another save of DTMF-ZEL.HEX is under way\r\nDTMF-ZEL.HEX is left as it was\r\n")
            << where;
      }
    }
    const std::string minutes = setting("DTMF-ZEL.HEX", "minutes");
    EXPECT_NE(std::find(savedValues.begin(), savedValues.end(), minutes), savedValues.end())
        << "round " << round << ": the image holds minutes " << minutes;
    EXPECT_FALSE(std::filesystem::exists(dir / "actual.hex")) << "round " << round;
    EXPECT_FALSE(std::filesystem::exists(dir / "actual.hex~")) << "round " << round;
  }
  std::printf("[   INFO   ] %d runs at once under Wine, 4 rounds: %d saved, %d waited in vain\n",
              runs, saved, waited);
}

INSTANTIATE_TEST_SUITE_P(Runs, ManySavesAtOnce, testing::Values(2, 8),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::to_string(p.param) + "Runs";
                         });

class HeldByAReader : public WindowsSaves, public testing::WithParamInterface<int> {};

// A program that holds the image open, whatever it shares: a file open anywhere cannot be renamed
// over, so the save waits for it as for another save, then gives the system's sharing message
// with the image's name (not the "Access denied" of a read-only image), and nothing is written.
TEST_P(HeldByAReader, TheSaveNamesTheImageAndTheSharingViolation) {
  const std::string hold = (std::filesystem::path(VOSTRELIX_WINDOWS_BINARY).parent_path() /
                            "tests/windows/vx_hold_open.exe")
                               .string();
  const std::string before = fileText(dir / "DTMF-ZEL.HEX");
  const ShellOutput r = inFolder(
      dir, "rm -f held; $WINE \"" + hold + "\" DTMF-ZEL.HEX " + std::to_string(GetParam()) +
               " 8000 >held & h=$!; for i in $(seq 100); do grep -q held held && break; "
               "sleep 0.1; done; $WINE $EXE --set minutes=45 >out 2>err; echo $?; "
               "kill $h; wait");
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(fileText(dir / "out"), "");
  EXPECT_EQ(fileText(dir / "err"),
            "DTMF-ZEL.HEX: Sharing violation\r\nDTMF-ZEL.HEX is left as it was\r\n");
  EXPECT_EQ(fileText(dir / "DTMF-ZEL.HEX"), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "actual.hex"));
}

INSTANTIATE_TEST_SUITE_P(ShareModes, HeldByAReader, testing::Values(0, 1, 3, 5, 7),
                         [](const testing::TestParamInfo<int>& p) {
                           return "Share" + std::to_string(p.param);
                         });

// ---- many units: --units, where each unit is saved under a lock of its own --------------------

// What a run of vostrelix.exe left: its status and its two outputs, as files hold them.
struct UnitsOutcome {
  std::string status;
  std::string out;
  std::string err;
};

class WindowsUnits : public WindowsSaves {
 protected:
  void SetUp() override {
    WindowsSaves::SetUp();
    std::filesystem::create_directory(dir / "units");
  }

  // `--units` and `arguments` under Wine, the table written as units.csv first.
  UnitsOutcome units(const std::string& table, const std::string& arguments = "") {
    std::ofstream(dir / "units.csv", std::ios::binary) << table;
    const ShellOutput r = inFolder(
        dir, "$WINE $EXE --units units.csv " + arguments + " DTMF-ZEL.HEX >out 2>err; echo $?");
    UnitsOutcome outcome{r.out, fileText(dir / "out"), fileText(dir / "err")};
    std::filesystem::remove(dir / "out");
    std::filesystem::remove(dir / "err");
    return outcome;
  }

  // --show --csv of the three outputs under Wine: every setting each unit holds.
  std::string shownOutputs() {
    return inFolder(dir, "$WINE $EXE --show --csv " + kOutputs + " 2>&1").out;
  }

  // Every file under the folder but the image and the table, by its name there.
  std::vector<std::string> writtenFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
      if (entry.is_regular_file())
        names.push_back(entry.path().lexically_relative(dir).generic_string());
    std::erase(names, "DTMF-ZEL.HEX");
    std::erase(names, "units.csv");
    std::sort(names.begin(), names.end());
    return names;
  }

  std::map<std::string, std::string> outputBytes() {
    std::map<std::string, std::string> bytes;
    for (const std::string& name : writtenFiles()) bytes[name] = fileText(dir / name);
    return bytes;
  }

  // Two in a row in one folder, so that the second waits for a lock of its own, and one beside
  // the image; one a raw dump.
  const std::string kOutputs = "units/unit1.hex units/unit2.bin unit3.hex";
  const std::vector<std::string> kOutputFiles = {"unit3.hex", "units/unit1.hex", "units/unit2.bin"};
};

const std::string kUnitsTable =
    "file,device-id,ch1.key,minutes,ch3.key,ch2.reply\n"
    "units/unit1.hex,12,6,,,\n"
    "units/unit2.bin,13,,,,#\n"
    "unit3.hex,,,45,7,\n";

const std::string kShownHeader =
    "file,ch1.mode,ch2.mode,ch3.mode,ch4.mode,minutes,ch5.mode,seconds,device-id,ch1.key,ch2.key,"
    "ch3.key,ch4.key,ch5.key,ch1.reply,ch2.reply,ch3.reply,ch4.reply,ch5.reply\r\n";

TEST_F(WindowsUnits, EachRowsUnitHoldsItsSettingsWithOneLineEach) {
  const UnitsOutcome made = units(kUnitsTable);
  EXPECT_EQ(made.status, "0\n") << made.err;
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(made.out,
            "units/unit1.hex: device-id 47 -> 12, ch1.key 1 -> 6\r\n"
            "units/unit2.bin: device-id 47 -> 13, ch2.reply B -> #\r\n"
            "unit3.hex: minutes 30 -> 45, ch3.key 3 -> 7\r\n");
  // The three outputs and nothing else: no temporary file in either folder.
  EXPECT_EQ(writtenFiles(), kOutputFiles);
  EXPECT_EQ(shownOutputs(),
            kShownHeader +
                "units/unit1.hex,timer,toggle,timer,toggle,30,timer,15,12,6,2,3,4,5,A,B,C,D,*\r\n"
                "units/unit2.bin,timer,toggle,timer,toggle,30,timer,15,13,1,2,3,4,5,A,#,C,D,*\r\n"
                "unit3.hex,timer,toggle,timer,toggle,45,timer,15,47,1,2,7,4,5,A,B,C,D,*\r\n");
  EXPECT_EQ(std::filesystem::file_size(dir / "units/unit2.bin"), 64u);
  // Byte for byte what the POSIX build writes from the same table.
  const ShellOutput posix =
      inFolder(dir,
               "mkdir posix posix/units && cp DTMF-ZEL.HEX units.csv posix/ "
               "&& cd posix && $VX --units units.csv DTMF-ZEL.HEX >/dev/null");
  ASSERT_EQ(posix.status, 0);
  for (const std::string& name : kOutputFiles)
    EXPECT_EQ(fileText(dir / name), fileText(dir / "posix" / name)) << name;
}

TEST_F(WindowsUnits, ARefusedRowWritesNoUnitAndIsNamed) {
  const UnitsOutcome refused = units(
      "file,minutes,ch1.key\n"
      "units/unit1.hex,20,\n"
      "units/unit2.bin,110,\n"
      "unit3.hex,,6\n");
  EXPECT_EQ(refused.status, "1\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.rfind("units.csv: row 3, column minutes, value \"110\": TIMER value ", 0),
            0u)
      << refused.err;
  EXPECT_TRUE(refused.err.ends_with("minutes interval!\r\nnothing written\r\n")) << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 2) << refused.err;
  EXPECT_EQ(writtenFiles(), std::vector<std::string>{});
}

TEST_F(WindowsUnits, ExistingOutputsAreRefusedAndReplacedOnlyWithForce) {
  ASSERT_EQ(units(kUnitsTable).status, "0\n");
  const std::map<std::string, std::string> first = outputBytes();
  const std::string changed =
      "file,device-id,minutes\n"
      "units/unit1.hex,14,\n"
      "units/unit2.bin,15,\n"
      "unit3.hex,,46\n";

  const UnitsOutcome refused = units(changed);
  EXPECT_EQ(refused.status, "1\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "units.csv: row 2, column file, value \"units/unit1.hex\": exists already; --force "
            "replaces it\r\n"
            "units.csv: row 3, column file, value \"units/unit2.bin\": exists already; --force "
            "replaces it\r\n"
            "units.csv: row 4, column file, value \"unit3.hex\": exists already; --force replaces "
            "it\r\n"
            "nothing written\r\n");
  EXPECT_EQ(outputBytes(), first);

  const UnitsOutcome forced = units(changed, "--force");
  EXPECT_EQ(forced.status, "0\n") << forced.err;
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(forced.out,
            "units/unit1.hex: device-id 47 -> 14\r\n"
            "units/unit2.bin: device-id 47 -> 15\r\n"
            "unit3.hex: minutes 30 -> 46\r\n");
  EXPECT_EQ(writtenFiles(), kOutputFiles);
  EXPECT_EQ(shownOutputs(),
            kShownHeader +
                "units/unit1.hex,timer,toggle,timer,toggle,30,timer,15,14,1,2,3,4,5,A,B,C,D,*\r\n"
                "units/unit2.bin,timer,toggle,timer,toggle,30,timer,15,15,1,2,3,4,5,A,B,C,D,*\r\n"
                "unit3.hex,timer,toggle,timer,toggle,46,timer,15,47,1,2,3,4,5,A,B,C,D,*\r\n");
}

// The editor at a prompt while a scripted run changes its image: the editor's save is refused
// and the newer image stays byte for byte.
TEST_F(WindowsRun, AnImageChangedWhileTheEditorWaitsIsNotOverwritten) {
  PtyScreen pty(underWine());
  ASSERT_TRUE(promptReady(pty)) << pty.screenText();
  const ShellOutput meanwhile = inFolder(pty.workDir(), "$WINE $EXE --set ch1.key=9");
  ASSERT_EQ(meanwhile.status, 0) << meanwhile.out;
  const std::string newer = fileText(pty.workDir() / "DTMF-ZEL.HEX");
  ASSERT_NE(newer, exampleImage());
  pty.send(std::string(18, '\r'));
  ASSERT_TRUE(pty.waitForText(
      21, "DTMF-ZEL.HEX was changed by another program since it was read: not saved", 1))
      << pty.screenText();
  ASSERT_TRUE(pty.waitForText(22, "Hit any key to return to system", 1)) << pty.screenText();
  pty.send(" ");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), newer);
  EXPECT_FALSE(std::filesystem::exists(pty.workDir() / "actual.hex"));
}

// ---- idle cost --------------------------------------------------------------------------------

// Processor time so far of every thread of the prefix's processes (the program, Wine's helpers
// and the wineserver), by thread, from the scheduler's nanosecond counts; with `only`, of the
// processes whose command line holds one of those names. A Wine process runs one of Wine's own
// executables; the harness, the shell and the `cat` of the pipe carry the prefix in their
// environment too, but are not Wine.
std::map<std::string, double> wineCpuSeconds(const std::string& prefix,
                                             const std::vector<std::string>& only = {}) {
  namespace fs = std::filesystem;
  const std::string marker = "WINEPREFIX=" + prefix + '\0';
  std::map<std::string, double> threads;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    const std::string exe = fs::read_symlink(process.path() / "exe", gone).filename().string();
    if (gone || !exe.starts_with("wine")) continue;
    std::ifstream environ(process.path() / "environ", std::ios::binary);
    const std::string variables{std::istreambuf_iterator<char>(environ), {}};
    if (variables.find(marker) == std::string::npos) continue;
    if (!only.empty()) {
      std::ifstream cmdline(process.path() / "cmdline", std::ios::binary);
      const std::string command{std::istreambuf_iterator<char>(cmdline), {}};
      if (std::none_of(only.begin(), only.end(), [&](const std::string& name) {
            return command.find(name) != std::string::npos;
          }))
        continue;
    }
    for (const auto& task : fs::directory_iterator(process.path() / "task", error)) {
      std::ifstream schedstat(task.path() / "schedstat");
      double nanoseconds = 0;
      if (schedstat >> nanoseconds) threads[task.path().string()] = nanoseconds / 1e9;
    }
  }
  return threads;
}

// What the threads used between two readings; a thread that ended meanwhile took its time with
// it, and one that began brings all of its own.
double usedBetween(const std::map<std::string, double>& before,
                   const std::map<std::string, double>& after) {
  double used = 0;
  for (const auto& [thread, seconds] : after) {
    const auto earlier = before.find(thread);
    used += seconds - (earlier == before.end() ? 0 : earlier->second);
  }
  return used;
}

TEST_F(WindowsRun, WaitingAtAPromptCostsAlmostNoProcessorTime) {
  PtyScreen pty(underWine());
  ASSERT_TRUE(promptReady(pty)) << pty.screenText();
  std::this_thread::sleep_for(2s);  // past the start-up work
  const std::string prefix = environment("WINEPREFIX");
  // The program and the console host it drives are held to the goal. All of Wine together is
  // measured and reported beside it: most of it is the wineserver's own tick, every 16 ms even
  // with no program running, and Wine's services wake when they will, so that sum is a figure
  // for the benchmarks, not a gate.
  const std::vector<std::string> ours = {"vostrelix.exe", "conhost.exe"};
  const auto allBefore = wineCpuSeconds(prefix);
  const auto oursBefore = wineCpuSeconds(prefix, ours);
  const auto start = std::chrono::steady_clock::now();
  // The harness reads the blinking meanwhile, as a terminal would.
  pty.waitUntil([] { return false; }, 5000ms);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double share = usedBetween(oursBefore, wineCpuSeconds(prefix, ours)) / seconds;
  const double wine = usedBetween(allBefore, wineCpuSeconds(prefix)) / seconds;
  RecordProperty("idle_cpu_percent", std::to_string(share * 100));
  RecordProperty("idle_cpu_percent_all_wine", std::to_string(wine * 100));
  std::printf("[   INFO   ] idle over 5 s: program and console %.3f %%, all of Wine %.3f %%\n",
              share * 100, wine * 100);
  EXPECT_LE(share, 0.005) << share * 100 << " % of a core";
  pty.send("\x1b");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
}

}  // namespace
}  // namespace vx::e2e
