// Images that are no ordinary file, and a load long enough to be ended: the real binary in a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "e2e/pty_screen.h"

namespace vx::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kTitle = " <VOSTRELIX EDITOR / r1.8>";
constexpr long long kSparseSize = 8LL << 30;

struct LoadCase {
  const char* name;
  const char* makeImage;  // shell command run in the working directory before the program
  mode_t kind;            // what makeImage leaves, as lstat sees it
  bool refused;           // refused at once as no regular file
};

const LoadCase kFifo{"Fifo", "mkfifo DTMF-ZEL.HEX", S_IFIFO, true};
const LoadCase kLinkToDevZero{"LinkToDevZero", "ln -s /dev/zero DTMF-ZEL.HEX", S_IFLNK, true};
const LoadCase kSparse{"SparseEightGiB", "truncate -s 8G DTMF-ZEL.HEX", S_IFREG, false};

// The program started by a shell that first puts the image in place, so it is there from the
// program's first instruction on.
PtyOptions startedAfter(const LoadCase& c, std::vector<std::string> args = {}) {
  PtyOptions o;
  o.withImage = false;
  o.program = "/bin/sh";
  o.args = {"-c", std::string(c.makeImage) + " && exec \"$0\" \"$@\"", VOSTRELIX_BINARY};
  o.args.insert(o.args.end(), args.begin(), args.end());
  return o;
}

// The image as the program must leave it: of the same kind and size, with no temporary file.
void expectImageAsMade(const LoadCase& c, const std::filesystem::path& dir) {
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "DTMF-ZEL.HEX").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
  if (c.kind == S_IFLNK) {
    EXPECT_EQ(std::filesystem::read_symlink(dir / "DTMF-ZEL.HEX"), "/dev/zero");
  }
  if (c.kind == S_IFREG) {
    EXPECT_EQ(st.st_size, kSparseSize);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "actual.hex"));
}

class Load : public testing::TestWithParam<LoadCase> {};

TEST_P(Load, TitleIsShownAndSigtermEndsTheRunWithinATenthOfASecond) {
  const LoadCase& c = GetParam();
  PtyScreen pty(startedAfter(c));
  ASSERT_TRUE(pty.waitForText(1, kTitle, 1)) << pty.screenText();
  if (c.refused) {
    ASSERT_TRUE(pty.waitForText(4, "Hit any key to return to system", 1)) << pty.screenText();
    EXPECT_TRUE(pty.showsAt(3, "DTMF-ZEL.HEX is not a regular file", 1)) << pty.screenText();
  } else {
    // Still reading: nothing below the title yet.
    EXPECT_FALSE(pty.waitExit(200ms).has_value());
    EXPECT_TRUE(pty.showsAt(3, std::string(80, ' '), 1)) << pty.screenText();
  }
  ASSERT_NE(pty.modes(), pty.initialModes());

  const auto sent = std::chrono::steady_clock::now();
  pty.signal(SIGTERM);
  const std::optional<int> status = pty.waitExit(5s);
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  EXPECT_LT(took, 100ms) << ms << " ms";
  std::printf("[   INFO   ] SIGTERM to exit: %.1f ms\n", ms);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
  EXPECT_EQ(pty.modes(), pty.initialModes());
  EXPECT_TRUE(pty.cursorVisible());
  EXPECT_TRUE(pty.showsAt(1, kTitle, 1)) << pty.screenText();  // the last screen stays
  expectImageAsMade(c, pty.workDir());
}

INSTANTIATE_TEST_SUITE_P(Images, Load, testing::Values(kFifo, kLinkToDevZero, kSparse),
                         [](const testing::TestParamInfo<LoadCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(Load, KeyAfterTheRefusalEndsTheRunWithStatusZero) {
  PtyScreen pty(startedAfter(kFifo));
  ASSERT_TRUE(pty.waitForText(4, "Hit any key to return to system", 1)) << pty.screenText();
  pty.send("x");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_EQ(pty.modes(), pty.initialModes());
  EXPECT_TRUE(pty.showsAt(3, "DTMF-ZEL.HEX is not a regular file", 1)) << pty.screenText();
}

class ShowRefuses : public testing::TestWithParam<LoadCase> {};

TEST_P(ShowRefuses, AtOnceWithExitStatusOne) {
  const LoadCase& c = GetParam();
  PtyOptions o = startedAfter(c, {"--show"});
  o.captureStderr = true;
  PtyScreen pty(o);
  const auto started = std::chrono::steady_clock::now();
  const std::optional<int> status = pty.waitExit(5s);
  ASSERT_TRUE(status.has_value()) << "--show still running";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(exitedWith(status, 1)) << *status;
  EXPECT_NE(pty.stderrText().find("DTMF-ZEL.HEX is not a regular file"), std::string::npos)
      << pty.stderrText();
  EXPECT_FALSE(pty.showsAt(1, "Image:")) << pty.screenText();
  expectImageAsMade(c, pty.workDir());
}

INSTANTIATE_TEST_SUITE_P(Images, ShowRefuses, testing::Values(kFifo, kLinkToDevZero),
                         [](const testing::TestParamInfo<LoadCase>& p) {
                           return std::string(p.param.name);
                         });

// A root-owned image open to all, in a directory open to all, edited by user 65534: the save
// could not keep the owner, so the image is refused before the first prompt, not after the last.
PtyOptions asNobodyOnRootsImage(std::vector<std::string> args) {
  PtyOptions o;
  o.program = "/bin/sh";
  o.args = {"-c",
            "chmod 0777 . && chmod 0666 DTMF-ZEL.HEX && exec setpriv --reuid=65534 "
            "--regid=65534 --clear-groups \"$0\" \"$@\"",
            VOSTRELIX_BINARY};
  o.args.insert(o.args.end(), args.begin(), args.end());
  return o;
}

bool nobodyCanRunTheBinary() {
  const std::string probe = std::string("setpriv --reuid=65534 --regid=65534 --clear-groups ") +
                            "test -x '" + VOSTRELIX_BINARY + "' 2>/dev/null";
  return ::geteuid() == 0 && std::system(probe.c_str()) == 0;
}

const std::string kOwnerRefusal =
    "The image's owner (root) and group (root) cannot be kept: not saved";

TEST(OwnerRefusal, EditorRefusesSomeoneElsesImageBeforeTheFirstPrompt) {
  if (!nobodyCanRunTheBinary()) GTEST_SKIP() << "cannot run the editor as user 65534 here";
  PtyScreen pty(asNobodyOnRootsImage({}));
  ASSERT_TRUE(pty.waitForText(4, "Hit any key to return to system", 1)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(3, kOwnerRefusal, 1)) << pty.screenText();
  pty.send("x");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_EQ(pty.screenText().find("CH#1 mode"), std::string::npos) << pty.screenText();
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
  EXPECT_FALSE(std::filesystem::exists(pty.workDir() / "actual.hex"));
}

TEST(OwnerRefusal, ScriptedSetListsTheOwnerAmongItsRefusalsButWritesANewOutput) {
  if (!nobodyCanRunTheBinary()) GTEST_SKIP() << "cannot run the editor as user 65534 here";
  // Every problem at once: the owner among the settings' own refusals.
  PtyOptions refused = asNobodyOnRootsImage({"--set", "ch1.key=9", "--set", "minutes=500"});
  refused.captureStderr = true;
  PtyScreen set(refused);
  EXPECT_TRUE(exitedWith(set.waitExit(), 1));
  EXPECT_NE(set.stderrText().find("DTMF-ZEL.HEX: " + kOwnerRefusal), std::string::npos)
      << set.stderrText();
  EXPECT_NE(set.stderrText().find("minutes = 500"), std::string::npos) << set.stderrText();
  EXPECT_EQ(fileText(set.workDir() / "DTMF-ZEL.HEX"), exampleImage());
  EXPECT_FALSE(std::filesystem::exists(set.workDir() / "actual.hex"));

  // A new file is the user's own, so --output has no owner to keep.
  PtyOptions output = asNobodyOnRootsImage({"--set", "ch1.key=9", "--output", "unit.hex"});
  output.captureStderr = true;
  PtyScreen copy(output);
  EXPECT_TRUE(exitedWith(copy.waitExit(), 0)) << copy.stderrText();
  EXPECT_EQ(fileText(copy.workDir() / "DTMF-ZEL.HEX"), exampleImage());
  EXPECT_NE(fileText(copy.workDir() / "unit.hex"), exampleImage());
}

}  // namespace
}  // namespace vx::e2e
