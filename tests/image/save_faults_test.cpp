// The safe replace in process: what lies around the image, and system calls made to fail.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "image/image_writer.h"
#include "image_test_support.h"
#include "save_shortcuts.h"

namespace vx {
namespace {

using test::replaceImage;

using test::exists;
using test::isSymlink;
using test::kImage;
using test::readFile;
using test::writeFile;

// Returns the link's own text without following it, and an empty string when the path is not a
// link. readlink adds no closing NUL, so the length has to come from its result.
std::string linkText(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Follows links, so for a linked image it reports the target's mode. The mask keeps the set-id and
// sticky bits as well; a failed stat leaves the zeroed structure and gives 0.
mode_t permissions(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Starts each test with the example image in the scratch directory and a full set of cells. The
// tests change the surroundings or replace an entry of fileCalls(), run replaceImage, and compare
// the result with newImage() or leave the checks to expectFailure().
class SafeReplace : public test::ScratchDirectory {
 protected:
  // The base class goes first: it enters the fresh directory, and kImage is a relative name that
  // would otherwise be written wherever the test was started.
  void SetUp() override {
    test::ScratchDirectory::SetUp();
    old = test::fixtureImage();
    writeFile(kImage, old);
    cells = test::cellsOf({0x18, 0x2A, 0x01, 0x01, 0x00, 0x0D, 0x07, 0x00, 0x00, 0x02, 0x03,
                           0x04, 0x05, 0x0F, 0x0E, 0x0D, 0x0C, 0x00, 0x06, 0x0B, 0x01, 0x3C});
    // The list above gives cells 0 to 21; the rest are set to FF, so all 64 have two characters
    // and every record can be rebuilt.
    for (int i = 22; i < 64; ++i) cells[i] = "FF";
  }

  // The bytes a successful save gives, worked out in a directory of its own.
  std::string newImage() {
    // This goes through replaceImage too, and so through whatever calls fileCalls() holds at that
    // moment. Tests that count or fail calls must mind when they ask for it. The separate
    // directory keeps its actual.hex apart from the one under test.
    std::string here = dir() + "/expected";
    ::mkdir(here.c_str(), 0700);
    writeFile(here + "/" + kImage, old);
    replaceImage(here + "/" + kImage, cells);
    return readFile(here + "/" + kImage);
  }

  // Runs the replace and expects SystemFailure with `message`, the image unchanged and no
  // temporary file.
  void expectFailure(const std::string& message) {
    try {
      replaceImage(kImage, cells);
      // Does not return, so the image and the temporary file are still checked when no exception
      // came.
      ADD_FAILURE() << "no SystemFailure";
    } catch (const SystemFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), message);
    }
    // Comparing inside EXPECT_TRUE keeps two whole images out of the failure report.
    EXPECT_TRUE(readFile(kImage) == old) << "the image changed";
    EXPECT_FALSE(exists(kTemporaryImage));
  }

  // What the image held before the save. A test that writes another image must update this too, as
  // expectFailure and newImage both rely on it.
  std::string old;
  EepromCells cells;
};

// --- What lies around the image ---------------------------------------------------------------

TEST_F(SafeReplace, ADirectoryNamedActualHexFailsAndIsLeftAlone) {
  // Clearing away an old actual.hex removes a file, not a directory, so the save stops there with
  // the user's directory and its content intact.
  ASSERT_EQ(::mkdir(kTemporaryImage, 0755), 0);
  writeFile(std::string(kTemporaryImage) + "/keep", "user data");
  try {
    replaceImage(kImage, cells);
    FAIL() << "no SystemFailure";
  } catch (const SystemFailure& failure) {
    EXPECT_STREQ(failure.what(), "actual.hex: Is a directory");
  }
  EXPECT_EQ(readFile(kImage), old);
  EXPECT_EQ(readFile(std::string(kTemporaryImage) + "/keep"), "user data");
}

// Opening the name for writing would follow the link and overwrite victim.txt. The link itself has
// to be removed before the temporary file is created.
TEST_F(SafeReplace, APlantedLinkActualHexIsRemovedNotFollowed) {
  writeFile("victim.txt", "not to be touched");
  ASSERT_EQ(::symlink("victim.txt", kTemporaryImage), 0);
  replaceImage(kImage, cells);
  EXPECT_EQ(readFile("victim.txt"), "not to be touched");
  EXPECT_FALSE(exists(kTemporaryImage));
  EXPECT_EQ(readFile(kImage), newImage());
}

// Here following the link would try to create a file at a place outside the directory, so it must
// go like any other old actual.hex.
TEST_F(SafeReplace, ADanglingLinkActualHexIsRemoved) {
  ASSERT_EQ(::symlink("/nonexistent/place", kTemporaryImage), 0);
  replaceImage(kImage, cells);
  EXPECT_FALSE(exists(kTemporaryImage));
  EXPECT_EQ(readFile(kImage), newImage());
}

TEST_F(SafeReplace, AStaleActualHexIsReplaced) {
  writeFile(kTemporaryImage, "left over from an earlier run");
  replaceImage(kImage, cells);
  EXPECT_FALSE(exists(kTemporaryImage));
  EXPECT_EQ(readFile(kImage), newImage());
}

TEST_F(SafeReplace, ALinkedImageStaysALinkAndItsTargetGetsTheContent) {
  ASSERT_EQ(::rename(kImage, "firmware-r18.hex"), 0);
  ASSERT_EQ(::symlink("firmware-r18.hex", kImage), 0);
  replaceImage(kImage, cells);
  EXPECT_TRUE(isSymlink(kImage));
  EXPECT_EQ(linkText(kImage), "firmware-r18.hex");
  EXPECT_EQ(readFile("firmware-r18.hex"), newImage());
  EXPECT_FALSE(exists(kTemporaryImage));
}

// The temporary file belongs in the target's directory, since a rename cannot cross file systems.
// An actual.hex beside the link is then just a file of the user's and must not be removed.
TEST_F(SafeReplace, ALinkIntoAnotherDirectoryReplacesTheTargetThere) {
  ASSERT_EQ(::mkdir("firmware", 0755), 0);
  ASSERT_EQ(::rename(kImage, "firmware/real.hex"), 0);
  ASSERT_EQ(::chmod("firmware/real.hex", 0640), 0);
  ASSERT_EQ(::symlink("firmware/real.hex", kImage), 0);
  writeFile(kTemporaryImage, "an actual.hex here is not the temporary file");
  replaceImage(kImage, cells);
  EXPECT_TRUE(isSymlink(kImage));
  EXPECT_EQ(linkText(kImage), "firmware/real.hex");
  EXPECT_EQ(readFile("firmware/real.hex"), newImage());
  // The mode comes from the real file, not from the link.
  EXPECT_EQ(permissions("firmware/real.hex"), 0640u);
  EXPECT_FALSE(exists("firmware/actual.hex"));
  EXPECT_EQ(readFile(kTemporaryImage), "an actual.hex here is not the temporary file");
}

// Both links must be followed before the directory for the temporary file is known; stopping after
// one would replace middle.hex, itself a link.
TEST_F(SafeReplace, AChainOfLinksEndsAtTheRealFile) {
  ASSERT_EQ(::mkdir("deep", 0755), 0);
  ASSERT_EQ(::rename(kImage, "deep/real.hex"), 0);
  ASSERT_EQ(::symlink("deep/real.hex", "middle.hex"), 0);
  ASSERT_EQ(::symlink("middle.hex", kImage), 0);
  replaceImage(kImage, cells);
  EXPECT_EQ(linkText(kImage), "middle.hex");
  EXPECT_EQ(linkText("middle.hex"), "deep/real.hex");
  EXPECT_EQ(readFile("deep/real.hex"), newImage());
}

// The image itself is the file that would be cleared away as an old temporary file, so the refusal
// has to come before the removal.
TEST_F(SafeReplace, ALinkToActualHexIsRefused) {
  ASSERT_EQ(::rename(kImage, kTemporaryImage), 0);
  ASSERT_EQ(::symlink(kTemporaryImage, kImage), 0);
  try {
    replaceImage(kImage, cells);
    FAIL() << "no SystemFailure";
  } catch (const SystemFailure& failure) {
    EXPECT_STREQ(failure.what(), "DTMF-ZEL.HEX is actual.hex, the name of the temporary file");
  }
  EXPECT_EQ(readFile(kTemporaryImage), old);
  EXPECT_TRUE(isSymlink(kImage));
}

// The link has no file behind it to read. The save must fail without turning the link into a file
// or leaving a temporary one; the text of the message is left open.
TEST_F(SafeReplace, ADanglingLinkedImageIsAFailure) {
  ASSERT_EQ(::unlink(kImage), 0);
  ASSERT_EQ(::symlink("gone.hex", kImage), 0);
  EXPECT_THROW(replaceImage(kImage, cells), SystemFailure);
  EXPECT_TRUE(isSymlink(kImage));
  EXPECT_FALSE(exists(kTemporaryImage));
}

// The link is followed to a device. Going on would try to rename a plain file over /dev/null,
// which could succeed for root.
TEST_F(SafeReplace, AnImageThatIsNoRegularFileIsRefused) {
  ASSERT_EQ(::unlink(kImage), 0);
  ASSERT_EQ(::symlink("/dev/null", kImage), 0);
  try {
    replaceImage(kImage, cells);
    FAIL() << "no SystemFailure";
  } catch (const SystemFailure& failure) {
    EXPECT_STREQ(failure.what(), "DTMF-ZEL.HEX is not a regular file");
  }
  EXPECT_TRUE(isSymlink(kImage));
}

TEST_F(SafeReplace, PermissionBitsAndOwnerAreKept) {
  // Others may read while the group may not: a mode that does not come about by default, so
  // finding it afterwards shows that it was copied.
  ASSERT_EQ(::chmod(kImage, 0604), 0);
  bool root = ::geteuid() == 0;
  // Only root may give a file away; other users check the mode alone.
  if (root) {
    ASSERT_EQ(::chown(kImage, 65534, 65534), 0);
  }
  // Under this umask a newly created file loses all bits for group and others, and 0604 would
  // become 0600. The mode therefore has to be set explicitly after creation.
  mode_t saved = ::umask(077);
  replaceImage(kImage, cells);
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::stat(kImage, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

// The file's own write permission does not matter, because the image is never opened for writing:
// the rename only needs write access to the directory.
TEST_F(SafeReplace, AReadOnlyImageIsReplacedAndStaysReadOnly) {
  ASSERT_EQ(::chmod(kImage, 0444), 0);
  replaceImage(kImage, cells);
  EXPECT_EQ(permissions(kImage), 0444u);
  EXPECT_EQ(readFile(kImage), newImage());
}

// The new file already belongs to the user who runs the test, as the image does. With nothing
// lost, the refused fchown calls may be passed over.
TEST_F(SafeReplace, OwnerThatMayNotBeGivenIsNotAFailure) {
  test::ScopedFileCalls scoped;
  int calls = 0;
  fileCalls().fchown = [&](int, uid_t, gid_t) {
    ++calls;
    errno = EPERM;
    return -1;
  };
  replaceImage(kImage, cells);
  EXPECT_EQ(calls, 2);  // owner and group, then the group alone
  // Stands after the count on purpose: newImage() runs a replace of its own, which would go
  // through the same fchown and raise it.
  EXPECT_EQ(readFile(kImage), newImage());
}

class KeptMode : public SafeReplace, public ::testing::WithParamInterface<mode_t> {};

// A change of owner can clear the set-id bits, so a mode given to the new file before that step
// would not survive it.
TEST_P(KeptMode, SetIdAndStickyBitsStay) {
  ASSERT_EQ(::chmod(kImage, GetParam()), 0);
  // Makes sure the starting mode really took hold, as the system may drop the set-group bit on
  // chmod without reporting an error.
  ASSERT_EQ(permissions(kImage), GetParam());
  replaceImage(kImage, cells);
  EXPECT_EQ(permissions(kImage), GetParam());
  EXPECT_EQ(readFile(kImage), newImage());
}

// Test names allow no punctuation, so the mode is written as five octal digits: 02755 gives
// Mode02755.
INSTANTIATE_TEST_SUITE_P(Modes, KeptMode, ::testing::Values(02755, 01644), [](const auto& param) {
  char name[16];
  std::snprintf(name, sizeof name, "Mode%05o", static_cast<unsigned>(param.param));
  return std::string(name);
});

// The message is a function because the names behind the ids differ between systems and are looked
// up only when the test runs.
struct OwnerCase {
  const char* name;
  uid_t owner;
  gid_t group;
  // The refusal, given the names of the image's owner and group.
  std::function<std::string(const std::string&, const std::string&)> message;
};

class OwnerNotKept : public SafeReplace, public ::testing::WithParamInterface<OwnerCase> {};

// The image belongs to someone the new file cannot be given to: refused, not handed over, and
// the message names only what is lost.
TEST_P(OwnerNotKept, StopsTheSaveAndLeavesTheImageAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the image to another user";
  const OwnerCase& c = GetParam();
  ASSERT_EQ(::chown(kImage, c.owner, c.group), 0);
  test::ScopedFileCalls scoped;
  // Installed after the real chown above, so the image does change hands while the save cannot do
  // the same for the new file.
  fileCalls().fchown = [](int, uid_t, gid_t) {
    errno = EPERM;  // as for a user without the privilege
    return -1;
  };
  const passwd* user = ::getpwuid(c.owner);
  const group* found = ::getgrgid(c.group);
  // Both pointers are read on the next line, and either lookup gives null for an id without an
  // entry.
  ASSERT_TRUE(user != nullptr && found != nullptr);
  expectFailure(c.message(user->pw_name, found->gr_name));
  struct stat st {};
  // expectFailure compares only content; the ownership has to be checked here.
  ASSERT_EQ(::stat(kImage, &st), 0);
  EXPECT_EQ(st.st_uid, c.owner);
  EXPECT_EQ(st.st_gid, c.group);
}

// In the first case only the owner differs from what a file made by root with group 0 has, so the
// group must not be mentioned; the second case is the reverse, and the third loses both.
INSTANTIATE_TEST_SUITE_P(
    Owners, OwnerNotKept,
    ::testing::Values(OwnerCase{"AnotherOwner", 65534, 0,
                                [](const std::string& owner, const std::string&) {
                                  return "The image's owner (" + owner +
                                         ") cannot be kept: not saved";
                                }},
                      OwnerCase{"AnotherGroup", 0, 65534,
                                [](const std::string&, const std::string& group) {
                                  return "The image's group (" + group +
                                         ") cannot be kept: not saved";
                                }},
                      OwnerCase{"AnotherOwnerAndGroup", 65534, 65534,
                                [](const std::string& owner, const std::string& group) {
                                  return "The image's owner (" + owner + ") and group (" + group +
                                         ") cannot be kept: not saved";
                                }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SafeReplace, AnActualHexMadeAgainAfterTheRemovalStopsTheSave) {
  // Another process creates actual.hex between our removal and our creation: its file is not
  // written into, and the image is not replaced by it.
  test::ScopedFileCalls scoped;
  // Keeps the real call, so the removal still happens and the other process's file appears right
  // behind it.
  auto realUnlink = fileCalls().unlinkat;
  bool first = true;
  fileCalls().unlinkat = [&, realUnlink](int dir, const char* name, int flags) {
    int result = realUnlink(dir, name, flags);
    // Only the first removal is followed by the new file; a later one would otherwise plant it
    // again and hide a wrong clean-up.
    if (first) writeFile(kTemporaryImage, "another process's file");
    first = false;
    return result;
  };
  try {
    replaceImage(kImage, cells);
    FAIL() << "no SystemFailure";
  } catch (const SystemFailure& failure) {
    // This error comes from creating the file exclusively. Without that, the open would succeed
    // and write into the other file.
    EXPECT_STREQ(failure.what(), "File exists");
  }
  EXPECT_EQ(readFile(kImage), old);
  // The clean-up after the failure may remove only a temporary file that this save created itself.
  EXPECT_EQ(readFile(kTemporaryImage), "another process's file");
}

// --- System calls made to fail ----------------------------------------------------------------

using test::failNth;

// One system call of the save made to fail: the save stops with the system's message, the image
// as it was and no temporary file left.
struct CallFault {
  // The name also serves as the test's name. inject is a plain function pointer, so the lambdas in
  // the table cannot capture anything; they reach the calls through fileCalls().
  const char* name;
  void (*inject)();
  const char* message;
};

// Lets GoogleTest show the case's name in its output in place of the structure's raw bytes.
void PrintTo(const CallFault& c, std::ostream* out) {
  *out << c.name;
}

class FailedCall : public SafeReplace, public ::testing::WithParamInterface<CallFault> {};

TEST_P(FailedCall, StopsTheSaveAndLeavesTheImage) {
  // Must come before the injection, so that the changed table is put back when the test ends.
  test::ScopedFileCalls scoped;
  GetParam().inject();
  expectFailure(GetParam().message);
}

// The numbers given to failNth follow the order in which a save makes its calls, so an added or
// moved open, close or fsync shifts the fault to another step. The first fsync is the temporary
// file's, the second the directory's. A write that returns 0 sets no errno and must be taken as a
// full disk, as repeating it could go on for ever.
INSTANTIATE_TEST_SUITE_P(
    Calls, FailedCall,
    ::testing::Values(
        // The directory, the image, then the temporary file.
        CallFault{"CreateFailure", [] { failNth(fileCalls().openat, 3, EACCES); },
                  ".: Permission denied"},
        CallFault{"WriteFailsWithDiskFull", [] { failNth(fileCalls().write, 1, ENOSPC); },
                  "No space left on device"},
        CallFault{"WriteFailsWithFileTooLarge", [] { failNth(fileCalls().write, 1, EFBIG); },
                  "File too large"},
        CallFault{
            "WriteThatTakesNothingIsDiskFull",
            [] { fileCalls().write = [](int, const void*, std::size_t) -> ssize_t { return 0; }; },
            "No space left on device"},
        CallFault{"FlushFails", [] { failNth(fileCalls().fsync, 1, EIO); }, "Input/output error"},
        // The image (read) is closed first, then the temporary file.
        CallFault{"CloseFails", [] { failNth(fileCalls().close, 2, EIO); }, "Input/output error"},
        CallFault{"RenameFails", [] { failNth(fileCalls().renameat, 1, EXDEV); },
                  "Invalid cross-device link"},
        CallFault{"ModeCannotBeSet", [] { failNth(fileCalls().fchmod, 1, EROFS); },
                  "Read-only file system"},
        CallFault{"ReadingTheImageFails", [] { failNth(fileCalls().read, 1, EIO); },
                  "Input/output error"}),
    [](const auto& p) { return std::string(p.param.name); });

// Removing a name needs write permission on the directory, which is why the message names "." and
// not the file.
TEST_F(SafeReplace, RemovalOfAnOldActualHexFails) {
  writeFile(kTemporaryImage, "stale");
  test::ScopedFileCalls scoped;
  failNth(fileCalls().unlinkat, 1, EACCES);
  try {
    replaceImage(kImage, cells);
    FAIL() << "no SystemFailure";
  } catch (const SystemFailure& failure) {
    EXPECT_STREQ(failure.what(), ".: Permission denied");
  }
  EXPECT_EQ(readFile(kImage), old);
  EXPECT_EQ(readFile(kTemporaryImage), "stale");  // not ours: left as it was
}

// 16000 lines of 21 bytes add 336000 bytes before the records, so the copy needs more than one
// write. The first block is then already in the temporary file when the second fails, and the file
// must still be removed.
TEST_F(SafeReplace, SecondBlockFailsWithDiskFull) {
  std::string bulk;
  for (int i = 0; i < 16000; ++i)
    bulk += test::hexLine((i * 16) & 0xFFFF, 0, {1, 2, 3, 4}) + "\r\n";
  // The member changes together with the file, as expectFailure compares the two.
  old = bulk + old;
  writeFile(kImage, old);
  test::ScopedFileCalls scoped;
  failNth(fileCalls().write, 2, ENOSPC);
  expectFailure("No space left on device");
}

// EPERM from fchmod is let pass, as from a file system without such modes, while the EROFS of the
// ModeCannotBeSet case stops the save.
TEST_F(SafeReplace, ModeThatTheFileSystemCannotHoldIsNotAFailure) {
  test::ScopedFileCalls scoped;
  failNth(fileCalls().fchmod, 1, EPERM);
  replaceImage(kImage, cells);
  EXPECT_EQ(readFile(kImage), newImage());
}

TEST_F(SafeReplace, DirectoryFlushThatTheFileSystemCannotDoIsNoFailure) {
  test::ScopedFileCalls scoped;
  // The second fsync is the directory's, after the rename. EINVAL says that it cannot be flushed
  // at all, unlike the EIO in the next test, which is a real failure.
  failNth(fileCalls().fsync, 2, EINVAL);
  replaceImage(kImage, cells);
  EXPECT_EQ(readFile(kImage), newImage());
}

TEST_F(SafeReplace, DirectoryFlushFailureIsReportedAfterTheRename) {
  // The new name is in place but may not be on the disk: said, not hidden.
  std::string expected = newImage();
  test::ScopedFileCalls scoped;
  failNth(fileCalls().fsync, 2, EIO);
  // Not expectFailure, which wants the old image: the rename is done by now, so the new content
  // stands although the save reports a failure.
  EXPECT_THROW(replaceImage(kImage, cells), SystemFailure);
  EXPECT_FALSE(exists(kTemporaryImage));
  EXPECT_EQ(readFile(kImage), expected);
}

// --- Signals ----------------------------------------------------------------------------------

int termsSeen = 0;
// Only counts. Both tests below set the counter to 0 first and put the previous handler back at
// the end.
void countTerm(int) {
  ++termsSeen;
}

TEST_F(SafeReplace, SignalsWaitUntilTheReplaceIsDoneAndTheMaskIsRestored) {
  struct sigaction count {
  }, previous{};
  count.sa_handler = countTerm;
  sigemptyset(&count.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &count, &previous), 0);
  // The counter outlives a single test, so it must start from 0 for the check on exactly one
  // delivery.
  termsSeen = 0;

  test::ScopedFileCalls scoped;
  auto realWrite = fileCalls().write;
  // Stays -1 if the write below is never called, which fails the check for 0.
  int seenDuringSave = -1;
  bool fileSizeIgnored = false;
  fileCalls().write = [&, realWrite](int fd, const void* data, std::size_t size) {
    ::raise(SIGTERM);
    // raise returns only after the handler has run if the signal is not blocked. A count still at
    // 0 here therefore means that the signal is being held back.
    seenDuringSave = termsSeen;
    struct sigaction now {};
    ::sigaction(SIGXFSZ, nullptr, &now);
    // By default SIGXFSZ ends the process when a write passes the file size limit. While it is
    // ignored, the write returns EFBIG instead, and the save can clean up and report it.
    fileSizeIgnored = now.sa_handler == SIG_IGN;
    return realWrite(fd, data, size);
  };
  replaceImage(kImage, cells);
  EXPECT_EQ(seenDuringSave, 0);
  EXPECT_TRUE(fileSizeIgnored);
  // However many writes raised it, one delivery is right: a standard signal that is already
  // pending is not queued again.
  EXPECT_EQ(termsSeen, 1);  // delivered once the mask was restored

  sigset_t mask;
  // With a null set the call changes nothing and only reads the current mask.
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGTERM));
  struct sigaction after {};
  ::sigaction(SIGXFSZ, nullptr, &after);
  // The save must give back the earlier handling of SIGXFSZ, not leave it ignored for the rest of
  // the program.
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  ::sigaction(SIGTERM, &previous, nullptr);
}

// The same promise on the way out through an exception: the mask must be restored there too, or
// the process would stay deaf to SIGTERM after a failed save.
TEST_F(SafeReplace, SignalsAreHeldAlsoOnAFailure) {
  struct sigaction count {
  }, previous{};
  count.sa_handler = countTerm;
  sigemptyset(&count.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &count, &previous), 0);
  termsSeen = 0;
  test::ScopedFileCalls scoped;
  int seenDuringSave = -1;
  fileCalls().write = [&](int, const void*, std::size_t) -> ssize_t {
    ::raise(SIGTERM);
    seenDuringSave = termsSeen;
    // Set after raise, so that nothing done there can change the error the save reads.
    errno = ENOSPC;
    return -1;
  };
  expectFailure("No space left on device");
  EXPECT_EQ(seenDuringSave, 0);
  // The signal held during the failing write arrives once the save has given up; it is neither
  // lost nor left pending.
  EXPECT_EQ(termsSeen, 1);
  ::sigaction(SIGTERM, &previous, nullptr);
}

}  // namespace
}  // namespace vx
