// The save as a whole process (tools/vx_save_probe): limits, injected faults, a location where
// nothing can be created, and the process killed or signalled at every system call in turn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "image/image_writer.h"
#include "image_test_support.h"

namespace vx {
namespace {

using test::exists;
using test::kImage;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::writeFile;

const std::string kProbe = VX_SAVE_PROBE_PATH;

// The fixture image behind a few hundred kilobytes of program records, so that the copy takes
// several reads and writes.
std::string bulkyImage() {
  std::string bulk;
  for (int i = 0; i < 16000; ++i) {
    bulk += test::hexLine((i * 16) & 0x3FFF, 0, {i & 255, 0x28, 0x00, 0x30}) + "\r\n";
  }
  return bulk + test::fixtureImage();
}

class SaveProcess : public test::ScratchDirectory {
 protected:
  void SetUp() override {
    test::ScratchDirectory::SetUp();
    old = bulkyImage();
    ASSERT_EQ(::mkdir("reference", 0755), 0);
    writeFile("reference/DTMF-ZEL.HEX", old);
    ProcessResult reference = runProcess({kProbe}, {dir() + "/reference", {}});
    ASSERT_EQ(reference.out, "saved\n");
    fresh = readFile("reference/DTMF-ZEL.HEX");
    ASSERT_NE(fresh, old);
    ASSERT_EQ(::mkdir("work", 0755), 0);
    work = dir() + "/work";
  }

  void resetWork() {
    ::unlink((work + "/" + kTemporaryImage).c_str());
    writeFile(work + "/" + kImage, old);
    ::chmod((work + "/" + kImage).c_str(), 0644);
  }

  ProcessResult probe(std::vector<std::string> prefix = {}) {
    prefix.push_back(kProbe);
    return runProcess(prefix, {work, {}});
  }

  // The probe as user 65534, for what root's privileges would hide. Skips the test (see
  // IsSkipped) where the user cannot be switched or cannot reach the probe.
  void probeAsNobody(ProcessResult& result) {
    if (runProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"})
            .exitCode != 0) {
      GTEST_SKIP() << "setpriv cannot switch users here";
    }
    result = probe({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    if (result.exitCode == 126 || result.exitCode == 127) {
      GTEST_SKIP() << "the probe is not reachable for user 65534 (build directory not searchable)";
    }
  }

  std::string image() const { return readFile(work + "/" + kImage); }
  // strace -P matches calls on a descriptor by the descriptor's absolute path.
  std::string temporaryPath() const { return work + "/" + kTemporaryImage; }
  bool temporaryLeft() const { return exists(work + "/" + kTemporaryImage); }

  // One failed save as the main flow sees it: exit 1, the message, the image as it was.
  void expectFailed(const ProcessResult& result, const std::string& message) {
    EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "failure: " + message + "\n");
    EXPECT_TRUE(image() == old) << "the image changed";
    EXPECT_FALSE(temporaryLeft());
  }

  std::string old;
  std::string fresh;
  std::string work;
};

TEST_F(SaveProcess, SavesAndLeavesNoTemporaryFile) {
  resetWork();
  ProcessResult result = probe();
  EXPECT_EQ(result.out, "saved\n");
  EXPECT_TRUE(image() == fresh);
  EXPECT_FALSE(temporaryLeft());
}

TEST_F(SaveProcess, FileSizeLimitIsReportedNotFatal) {
  resetWork();
  // ulimit -f counts blocks of 512 bytes: 64 of them are far less than the image.
  ProcessResult result =
      runProcess({"sh", "-c", "ulimit -f 64 && exec \"$0\"", kProbe}, {work, {}});
  expectFailed(result, "File too large");
}

TEST_F(SaveProcess, FileSizeLimitJustBelowTheImage) {
  resetWork();
  test::ProcessOptions options{work, static_cast<unsigned long>(fresh.size() - 1)};
  expectFailed(runProcess({kProbe}, options), "File too large");
}

bool haveStrace() {
  return test::haveProgram("strace");
}

TEST_F(SaveProcess, InjectedDiskFullOnTheFirstWrite) {
  ASSERT_TRUE(haveStrace()) << "Debian package strace is needed";
  resetWork();
  expectFailed(probe({"strace", "-qq", "-o", "/dev/null", "-P", temporaryPath(), "-e",
                      "inject=write:error=ENOSPC:when=1"}),
               "No space left on device");
}

TEST_F(SaveProcess, InjectedDiskFullOnALaterWrite) {
  ASSERT_TRUE(haveStrace()) << "Debian package strace is needed";
  resetWork();
  expectFailed(probe({"strace", "-qq", "-o", "/dev/null", "-P", temporaryPath(), "-e",
                      "inject=write:error=ENOSPC:when=2"}),
               "No space left on device");
}

TEST_F(SaveProcess, InjectedFlushFailure) {
  ASSERT_TRUE(haveStrace()) << "Debian package strace is needed";
  resetWork();
  expectFailed(probe({"strace", "-qq", "-o", "/dev/null", "-P", temporaryPath(), "-e",
                      "inject=fsync:error=EIO:when=1"}),
               "Input/output error");
}

TEST_F(SaveProcess, InjectedRenameFailure) {
  ASSERT_TRUE(haveStrace()) << "Debian package strace is needed";
  resetWork();
  expectFailed(probe({"strace", "-qq", "-o", "/dev/null", "-e", "inject=/^rename:error=EXDEV"}),
               "Invalid cross-device link");
}

TEST_F(SaveProcess, InjectedCreateFailure) {
  ASSERT_TRUE(haveStrace()) << "Debian package strace is needed";
  resetWork();
  // -P narrows the injection to calls on actual.hex: the exclusive creation of the temporary file.
  expectFailed(probe({"strace", "-qq", "-o", "/dev/null", "-P", kTemporaryImage, "-e",
                      "inject=openat:error=EACCES"}),
               ".: Permission denied");
}

TEST_F(SaveProcess, ReadOnlyMountCannotTakeTheTemporaryFile) {
  if (runProcess({"unshare", "-m", "true"}).exitCode != 0) {
    GTEST_SKIP() << "unshare -m is not permitted here (needs CAP_SYS_ADMIN)";
  }
  resetWork();
  ProcessResult result = runProcess(
      {"unshare", "-m", "sh", "-c",
       "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" \"$1\" && echo mounted && "
       "cd \"$1\" && exec \"$2\"",
       "sh", work, kProbe});
  if (result.out.rfind("mounted\n", 0) != 0) {
    GTEST_SKIP() << "a read-only bind mount could not be made here";
  }
  result.out.erase(0, 8);
  // The directory refuses the temporary file, and the message names the directory.
  expectFailed(result, ".: Read-only file system");
}

TEST_F(SaveProcess, DirectoryWithoutWriteAccessForTheUser) {
  if (::geteuid() != 0) {
    // An ordinary user is held to the write bits: a directory of mode 0555 is enough.
    resetWork();
    ASSERT_EQ(::chmod(work.c_str(), 0555), 0);
    ProcessResult result = probe();
    ::chmod(work.c_str(), 0755);
    expectFailed(result, ".: Permission denied");
    return;
  }
  // Root ignores write bits: the probe runs as user 65534 in a directory owned by root.
  resetWork();
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(work.c_str(), 0755), 0);
  ProcessResult result;
  probeAsNobody(result);
  if (IsSkipped()) return;
  expectFailed(result, ".: Permission denied");
}

TEST_F(SaveProcess, SomeoneElsesImageInASharedDirectoryIsNotTakenOver) {
  // A user may write a root-owned image of mode 0666 in a directory of mode 0777, but a new copy
  // of it would belong to that user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the image belong to someone else";
  resetWork();
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(work.c_str(), 0777), 0);
  const std::string path = work + "/" + kImage;
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ProcessResult result;
  probeAsNobody(result);
  if (IsSkipped()) return;
  expectFailed(result, "The image's owner (root) and group (root) cannot be kept: not saved");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// --- Crash safety -----------------------------------------------------------------------------

// How often each system call happens in an undisturbed run of the probe.
std::map<std::string, int> systemCallCounts(const std::string& work, const std::string& log) {
  ProcessResult traced = runProcess({"strace", "-qq", "-o", log, kProbe}, {work, {}});
  EXPECT_EQ(traced.out, "saved\n");
  std::map<std::string, int> counts;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t paren = line.find('(');
    if (paren == std::string::npos || paren == 0 || line[0] == '+' || line[0] == '-') continue;
    std::string name = line.substr(0, paren);
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
      continue;
    }
    ++counts[name];
  }
  return counts;
}

TEST_F(SaveProcess, KilledAtEverySystemCallTheImageIsOldOrNew) {
  ASSERT_TRUE(haveStrace()) << "Debian package strace is needed";
  resetWork();
  std::map<std::string, int> counts = systemCallCounts(work, dir() + "/trace.log");
  ASSERT_GT(counts["renameat"] + counts["rename"] + counts["renameat2"], 0);
  int runs = 0, killed = 0, leftOld = 0, leftNew = 0;
  for (const auto& [name, count] : counts) {
    if (name == "execve" || name == "exit_group") continue;
    for (int n = 1; n <= count; ++n) {
      resetWork();
      ProcessResult result = probe({"strace", "-qq", "-o", "/dev/null", "-e",
                                    "inject=" + name + ":signal=KILL:when=" + std::to_string(n)});
      ++runs;
      if (result.out != "saved\n") ++killed;
      std::string now = image();
      bool isOld = now == old, isNew = now == fresh;
      EXPECT_TRUE(isOld || isNew) << "killed at " << name << " #" << n
                                  << ": the image is neither the old nor the new one";
      leftOld += isOld;
      leftNew += isNew;
      struct stat st {};
      ::stat((work + "/" + kImage).c_str(), &st);
      EXPECT_EQ(st.st_mode & 07777, 0644u) << name << " #" << n;
    }
  }
  // Kills before the rename keep the old image, kills after it (the directory flush) the new.
  EXPECT_GT(killed, 20);
  EXPECT_GT(leftOld, 0);
  EXPECT_GT(leftNew, 0);
  std::printf("[   INFO   ] %d runs, %d killed, %d old, %d new\n", runs, killed, leftOld, leftNew);
}

class SignalledSave : public SaveProcess, public ::testing::WithParamInterface<const char*> {};

TEST_P(SignalledSave, AtEverySystemCallOldOrNewAndNoTemporaryFile) {
  ASSERT_TRUE(haveStrace()) << "Debian package strace is needed";
  resetWork();
  std::map<std::string, int> counts = systemCallCounts(work, dir() + "/trace.log");
  int ended = 0;
  for (const auto& [name, count] : counts) {
    if (name == "execve" || name == "exit_group") continue;
    for (int n = 1; n <= count; ++n) {
      resetWork();
      ProcessResult result =
          probe({"strace", "-qq", "-o", "/dev/null", "-e",
                 "inject=" + name + ":signal=" + GetParam() + ":when=" + std::to_string(n)});
      if (result.out != "saved\n") ++ended;
      std::string now = image();
      EXPECT_TRUE(now == old || now == fresh) << GetParam() << " at " << name << " #" << n;
      EXPECT_FALSE(temporaryLeft()) << GetParam() << " at " << name << " #" << n;
    }
  }
  EXPECT_GT(ended, 20);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledSave, ::testing::Values("TERM", "INT", "HUP"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
}  // namespace vx
