// The real binary's prompts and save, pinned in a terminal and from a pipe: which prompts are
// asked, what an empty answer keeps, and an image that changed while the prompts were shown.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/pty_screen.h"
#include "e2e/rule_runs.h"
#include "e2e/shared_runs.h"
#include "support/hex_fixture.h"

namespace vx::e2e {
namespace {

namespace fs = std::filesystem;

// Waits until `text` shows anywhere on the screen: lines scroll in line mode.
bool waitForAnywhere(PtyScreen& pty, const std::string& text) {
  return pty.waitUntil([&] { return pty.screenText().find(text) != std::string::npos; });
}

// ---- an image rewritten in place ---------------------------------------------------------------

struct RewriteCase {
  const char* name;
  bool lineMode;
  const char* command;  // run in the editor's folder while it waits at the first prompt
};

void PrintTo(const RewriteCase& c, std::ostream* out) {
  *out << c.name;
}

class RewrittenInPlace : public ::testing::TestWithParam<RewriteCase> {};

// The same file, the same size, perhaps the same bytes: only its time stamps tell that another
// program wrote it after the load, and the save is refused all the same.
TEST_P(RewrittenInPlace, AtTheSameSizeTheSaveIsRefusedAndTheImageStays) {
  PtyOptions options;
  if (GetParam().lineMode) options.args = {"--plain"};
  PtyScreen pty(options);
  ASSERT_TRUE(waitForAnywhere(pty, "CH#1 mode [1=TIMER, 0=TOGGLE] (actual=1):"))
      << pty.screenText();
  // A pause first, so that the rewrite's time stamps cannot equal the load's.
  const ProgramRun meanwhile =
      runInFolder(pty.workDir(), std::string("sleep 0.05 && ") + GetParam().command);
  ASSERT_EQ(meanwhile.status, 0) << meanwhile.err;
  const std::string rewritten = fileText(pty.workDir() / "DTMF-ZEL.HEX");
  ASSERT_EQ(rewritten.size(), exampleImage().size());

  for (int i = 0; i < 18; ++i) pty.send("\r");
  // Line mode on a terminal asks whether to save what its review lists.
  if (GetParam().lineMode) {
    ASSERT_TRUE(waitForAnywhere(pty, "Enter saves")) << pty.screenText();
    pty.send("\r");
  }
  EXPECT_TRUE(waitForAnywhere(
      pty, "DTMF-ZEL.HEX was changed by another program since it was read: not saved"))
      << pty.screenText();
  if (!GetParam().lineMode) {
    ASSERT_TRUE(pty.waitForText(22, "Hit any key to return to system", 1)) << pty.screenText();
    pty.send(" ");
  }
  // Line mode tells a script that nothing was written; the full screen ends its run with 0.
  EXPECT_TRUE(exitedWith(pty.waitExit(), GetParam().lineMode ? 1 : 0)) << pty.screenText();
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), rewritten);
  EXPECT_FALSE(fs::exists(pty.workDir() / "actual.hex"));
}

const char* const kSameBytes = "cat DTMF-ZEL.HEX >copy && cat copy >DTMF-ZEL.HEX";
const char* const kOtherBytes =
    "$VX --set ch1.key=9 --output other.hex >/dev/null && cat other.hex >DTMF-ZEL.HEX";

INSTANTIATE_TEST_SUITE_P(Rewrites, RewrittenInPlace,
                         ::testing::Values(RewriteCase{"SameBytesFullScreen", false, kSameBytes},
                                           RewriteCase{"OtherBytesFullScreen", false, kOtherBytes},
                                           RewriteCase{"SameBytesLineMode", true, kSameBytes},
                                           RewriteCase{"OtherBytesLineMode", true, kOtherBytes}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- a stored * or # activation key in line mode -----------------------------------------------

struct StoredKeyCase {
  const char* name;
  std::size_t cell;
  const char* code;    // the cell's DTMF code
  const char* prompt;  // the prompt, with the key it shows
};

void PrintTo(const StoredKeyCase& c, std::ostream* out) {
  *out << c.name;
}

class StoredKeyInLineMode : public RuleFolder,
                            public ::testing::WithParamInterface<StoredKeyCase> {};

// The prompts do not take * or # when typed, but an empty answer keeps a stored one: the run
// saves, and the image keeps every byte.
TEST_P(StoredKeyInLineMode, EmptyAnswerKeepsIt) {
  std::string cells = test::kGoodFirstCells;
  cells.replace(2 * GetParam().cell, 2, GetParam().code);
  const std::string image = test::joinCrLf(test::goodImageLines(cells));
  put("DTMF-ZEL.HEX", image);
  put("answers.txt", std::string(18, '\n'));

  const ProgramRun run = runInFolder(dir, "$VX --plain <answers.txt");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find(std::string("\n") + GetParam().prompt + " \n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" " + kSavedMessage + "\n"), std::string::npos) << run.out;
  EXPECT_EQ(read("DTMF-ZEL.HEX"), image);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, StoredKeyInLineMode,
    ::testing::Values(StoredKeyCase{"HashOnChannel2", 10, "0C",
                                    "CH#2: activation DTMF Key [0\u00f79ABCD] (actual=#):"},
                      StoredKeyCase{"StarOnChannel4", 12, "0B",
                                    "CH#4: activation DTMF Key [0\u00f79ABCD] (actual=*):"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- channel 4 the only timer ------------------------------------------------------------------

const char* const kMinutesPrompt =
    "CH#1\u00f7CH#4 TIMER discharge in minutes [1\u00f7"
    "109] (actual=30):";

// The example image with channels 1 and 3 set to toggle and 4 to timer: the minutes are asked,
// and 45 is taken for them (asked for channel 5's mode, it would be refused).
void expectChannel4TimerWithMinutes(const fs::path& dir) {
  const nlohmann::json settings = summaryOf(dir, "DTMF-ZEL.HEX")["settings"];
  EXPECT_EQ(settings["ch1.mode"], "toggle");
  EXPECT_EQ(settings["ch2.mode"], "toggle");
  EXPECT_EQ(settings["ch3.mode"], "toggle");
  EXPECT_EQ(settings["ch4.mode"], "timer");
  EXPECT_EQ(settings["minutes"], 45);
  EXPECT_EQ(settings["seconds"], 15);
}

TEST_F(RuleFolder, LineModeAsksTheMinutesWhenChannel4IsTheOnlyTimer) {
  put("DTMF-ZEL.HEX", exampleImage());
  put("answers.txt", "0\n\n0\n1\n45\n" + std::string(13, '\n'));
  const ProgramRun run = runInFolder(dir, "$VX --plain <answers.txt");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // Piped answers are not echoed: the prompt is asked, and the review lists what it took.
  EXPECT_NE(run.out.find(kMinutesPrompt), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  minutes 30 -> 45\n"), std::string::npos) << run.out;
  expectChannel4TimerWithMinutes(dir);
}

TEST(FullScreenMinutes, AskedWhenChannel4IsTheOnlyTimer) {
  PtyScreen pty;
  ASSERT_TRUE(pty.waitForText(3, "CH#1 mode", 1)) << pty.screenText();
  pty.send("0\r\r0\r1\r");
  ASSERT_TRUE(pty.waitForText(7, kMinutesPrompt, 1)) << pty.screenText();
  pty.send("45\r");
  for (int i = 0; i < 13; ++i) pty.send("\r");
  ASSERT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(20, kSavedMessage, 2)) << pty.screenText();
  expectChannel4TimerWithMinutes(pty.workDir());
}

}  // namespace
}  // namespace vx::e2e
