// Whole runs of vostrelix.exe under Wine in the pseudo-terminal harness: its output piped, so it
// takes the escape-sequence path that a terminal emulator renders exactly.
#include <gtest/gtest.h>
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
  for (const char* next :
       {"CH#2 mode", "CH#3 mode", "CH#4 mode", "minutes", "CH#5 mode", "seconds", "DEVICE ID",
        "CH#1: activation", "CH#2: activation", "CH#3: activation", "CH#4: activation",
        "CH#5: activation", "(actual=A)", "(actual=B)", "(actual=C)", "(actual=D)", "(actual=*)"}) {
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

// What a run leaves: its exit status, what it printed, and every file of its folder.
struct Outcome {
  std::optional<int> status;
  std::string screen;
  std::map<std::string, std::string> files;
};

Outcome outcomeOf(PtyOptions options) {
  PtyScreen pty(std::move(options));
  Outcome o;
  o.status = pty.waitExit();
  o.screen = pty.screenText();
  for (const auto& entry : std::filesystem::directory_iterator(pty.workDir()))
    o.files[entry.path().filename().string()] = fileText(entry.path());
  return o;
}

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
