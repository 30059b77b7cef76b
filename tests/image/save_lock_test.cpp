// One save at a time, an image changed since it was read left alone, and a backup that never
// costs the image, the old backup or anyone's file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/image_reader.h"
#include "image/image_writer.h"
#include "image_test_support.h"
#include "save_shortcuts.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::exists;
using test::kImage;
using test::readFile;
using test::replaceImage;
using test::replaceImageKeepingBackup;
using test::writeFile;
using test::writeImageAs;

// The names in the current directory.
std::set<std::string> names() {
  std::set<std::string> all;
  for (const auto& entry : fs::directory_iterator(".")) all.insert(entry.path().filename());
  return all;
}

using test::failNth;

class SaveLocking : public test::ScratchDirectory {
 protected:
  void SetUp() override {
    test::ScratchDirectory::SetUp();
    old = test::fixtureImage();
    writeFile(kImage, old);
    cells = test::cellsOf({0x18, 0x2A, 0x01, 0x01, 0x00, 0x0D, 0x07, 0x00, 0x00, 0x02, 0x03,
                           0x04, 0x05, 0x0F, 0x0E, 0x0D, 0x0C, 0x00, 0x06, 0x0B, 0x01, 0x3C});
    for (int i = 22; i < 64; ++i) cells[i] = "FF";
    fresh = expectedImage();
  }

  // The fixture with its eight data-EEPROM records carrying `cells`, built here by
  // test::eepromLine and not by the writer under test.
  std::string expectedImage() const {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = old.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(old.substr(at, end - at));
    int slot = 0;
    for (std::string& line : lines) {
      if (line.rfind(":1042", 0) != 0 || line.size() != 43) continue;
      ++slot;
      std::vector<int> eeprom;
      for (int m = 0; m < 8; ++m)
        eeprom.push_back(
            std::stoi(cells[static_cast<std::size_t>(8 * (slot - 1) + m)], nullptr, 16));
      line = test::eepromLine(slot, eeprom);
    }
    EXPECT_EQ(slot, 8);
    // The first record worked out by hand: 10+42+18+2A+01+01+0D+07 = AA, so the checksum is 56.
    EXPECT_EQ(lines[4], ":1042000018002A000100010000000D000700000056");
    return test::crlf(lines);
  }

  // The message of the failure `save` throws, or "" when it throws none.
  static std::string failureOf(const std::function<void()>& save) {
    try {
      save();
    } catch (const SystemFailure& failure) {
      return failure.what();
    }
    return "";
  }

  std::string old;
  std::string fresh;
  EepromCells cells;
};

// The lock another save holds: flock on the directory, as the file layer takes it.
class HeldLock {
 public:
  HeldLock() : fd_(::open(".", O_RDONLY | O_DIRECTORY)) { locked_ = ::flock(fd_, LOCK_EX) == 0; }
  ~HeldLock() { ::close(fd_); }
  bool locked() const { return locked_; }
  void release() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
  bool locked_ = false;
};

TEST_F(SaveLocking, ASecondSaveWaitsBrieflyThenSaysAnotherSaveIsUnderWay) {
  HeldLock other;
  ASSERT_TRUE(other.locked());
  const auto start = std::chrono::steady_clock::now();
  const std::string message = failureOf([&] { replaceImage(kImage, cells); });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(message, "another save of DTMF-ZEL.HEX is under way");
  EXPECT_GE(waited, std::chrono::milliseconds(test::kShortSaveWaitMilliseconds));
  EXPECT_LT(waited, std::chrono::milliseconds(test::kShortSaveWaitMilliseconds + 2000));
  EXPECT_EQ(readFile(kImage), old);
  EXPECT_EQ(names(), std::set<std::string>{kImage});
}

TEST_F(SaveLocking, ASecondSaveGoesOnOnceTheFirstIsDone) {
  HeldLock other;
  ASSERT_TRUE(other.locked());
  std::thread done([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.release();
  });
  // The wait a real save has, longer than the other save takes.
  SaveRequest request = test::requestFor(cells);
  request.lockWaitMilliseconds = kSaveWaitMilliseconds;
  const std::string message = failureOf([&] { saveImageFile(kImage, request); });
  done.join();
  EXPECT_EQ(message, "");
  EXPECT_EQ(readFile(kImage), fresh);
}

// An output in another directory: the image's directory is locked as well, so that no save of
// the image replaces it while it is copied, whichever directory another save holds.
TEST_F(SaveLocking, AnOutputElsewhereWaitsForASaveOfTheImage) {
  ASSERT_EQ(::mkdir("out", 0755), 0);
  HeldLock other;  // a save of the image, in its directory
  ASSERT_TRUE(other.locked());
  EXPECT_EQ(failureOf([&] { writeImageAs(kImage, cells, "out/unit.hex", false); }),
            "another save of DTMF-ZEL.HEX is under way");
  EXPECT_FALSE(exists("out/unit.hex"));
  EXPECT_TRUE(fs::is_empty("out"));
  other.release();
  EXPECT_EQ(failureOf([&] { writeImageAs(kImage, cells, "out/unit.hex", false); }), "");
  EXPECT_EQ(readFile("out/unit.hex"), fresh);
  EXPECT_EQ(readFile(kImage), old);
  EXPECT_EQ(names(), (std::set<std::string>{kImage, "out"}));
}

TEST_F(SaveLocking, ATemporaryFileOfALiveSaveIsNeverTouched) {
  // Another save in this directory (of another image) is writing its actual.hex.
  writeFile(kTemporaryImage, "another save's temporary file");
  HeldLock other;
  ASSERT_TRUE(other.locked());
  EXPECT_EQ(failureOf([&] { replaceImage(kImage, cells); }),
            "another save of DTMF-ZEL.HEX is under way");
  EXPECT_EQ(readFile(kTemporaryImage), "another save's temporary file");
  EXPECT_EQ(readFile(kImage), old);
}

// --- The image changed since it was read -----------------------------------------------------

struct Change {
  const char* name;
  std::function<void(const std::string& old, ImageRecords& loaded)> make;
};

class ChangedImage : public SaveLocking, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangedImage, IsNotSavedAndTheNewerImageStaysByteForByte) {
  ImageRecords loaded = scanImage(kImage);
  GetParam().make(old, loaded);
  const std::string newer = readFile(kImage);
  for (const bool backup : {false, true}) {
    writeFile(std::string(kImage) + "~", "older backup");
    SaveRequest request;
    request.cells = cells;
    request.loaded = &loaded;
    request.keepBackup = backup;
    EXPECT_EQ(failureOf([&] { saveImageFile(kImage, request); }),
              "DTMF-ZEL.HEX was changed by another program since it was read: not saved");
    EXPECT_EQ(readFile(kImage), newer);
    EXPECT_EQ(readFile(std::string(kImage) + "~"), "older backup");
    EXPECT_EQ(names(), (std::set<std::string>{kImage, std::string(kImage) + "~"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedImage,
    ::testing::Values(
        Change{"TruncatedInPlace",
               [](const std::string& old, ImageRecords&) {
                 ASSERT_EQ(::truncate(kImage, static_cast<off_t>(old.size() / 2)), 0);
               }},
        Change{"ReplacedByAnotherSave",
               [](const std::string& old, ImageRecords&) {
                 writeFile("other", old);
                 ASSERT_EQ(::rename("other", kImage), 0);
               }},
        // Same file, size and time stamps (a coarse clock, a program that sets them back): the
        // copy finds another record than the load did.
        Change{"ARecordOtherThanTheLoadedOne",
               [](const std::string&, ImageRecords& loaded) { loaded.slots[2][9] = '7'; }},
        Change{"ARecordFewer", [](const std::string&, ImageRecords& loaded) { loaded.count = 9; }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SaveLocking, AnUnchangedImageIsSavedWithTheLoadCompared) {
  const ImageRecords loaded = scanImage(kImage);
  SaveRequest request;
  request.cells = cells;
  request.loaded = &loaded;
  EXPECT_EQ(failureOf([&] { saveImageFile(kImage, request); }), "");
  EXPECT_EQ(readFile(kImage), fresh);
}

// --- The backup ------------------------------------------------------------------------------

TEST_F(SaveLocking, AnImageNamedActualHexTildeIsSavedAndKeepsItsOwnBackup) {
  ASSERT_EQ(::rename(kImage, "actual.hex~"), 0);
  EXPECT_EQ(failureOf([&] { replaceImageKeepingBackup("actual.hex~", cells); }), "");
  EXPECT_EQ(readFile("actual.hex~"), fresh);
  EXPECT_EQ(readFile("actual.hex~~"), old);
  EXPECT_EQ(names(), (std::set<std::string>{"actual.hex~", "actual.hex~~"}));
}

TEST_F(SaveLocking, AUsersActualHexTildeBesideTheImageIsLeftAlone) {
  writeFile("actual.hex~", "the user's own notes");
  writeFile(std::string(kImage) + "~", "older backup");
  EXPECT_EQ(failureOf([&] { replaceImageKeepingBackup(kImage, cells); }), "");
  EXPECT_EQ(readFile("actual.hex~"), "the user's own notes");
  EXPECT_EQ(readFile(kImage), fresh);
  EXPECT_EQ(readFile(std::string(kImage) + "~"), old);
  EXPECT_EQ(names(), (std::set<std::string>{kImage, std::string(kImage) + "~", "actual.hex~"}));
}

struct BackupFault {
  const char* name;
  std::function<void(FileCalls&)> inject;
  const char* message;  // "" for none
  bool saved;           // the image holds the new content
  const char* kept;     // the name that still holds the previous image, "" for none
};

class BackupStep : public SaveLocking, public ::testing::WithParamInterface<BackupFault> {};

TEST_P(BackupStep, FailingLosesNeitherTheImageNorTheOldBackup) {
  writeFile(std::string(kImage) + "~", "older backup");
  writeFile("actual.hex~", "the user's own notes");
  test::ScopedFileCalls scoped;
  GetParam().inject(fileCalls());
  std::string message;
  bool savedBut = false;
  try {
    replaceImageKeepingBackup(kImage, cells);
  } catch (const SavedButFailure& failure) {
    message = failure.what();
    savedBut = true;
  } catch (const SystemFailure& failure) {
    message = failure.what();
  }
  EXPECT_EQ(message, GetParam().message);
  EXPECT_EQ(savedBut, GetParam().saved);
  EXPECT_EQ(readFile(kImage), GetParam().saved ? fresh : old);
  EXPECT_EQ(readFile(std::string(kImage) + "~"), "older backup");
  EXPECT_EQ(readFile("actual.hex~"), "the user's own notes");
  std::set<std::string> expected{kImage, std::string(kImage) + "~", "actual.hex~"};
  const std::string kept = GetParam().kept;
  if (!kept.empty()) {
    // The image as it was before this save, which --backup was asked to keep.
    EXPECT_EQ(readFile(kept), old);
    expected.insert(kept);
  }
  EXPECT_EQ(names(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BackupStep,
    ::testing::Values(
        BackupFault{"SecondNameCannotBeMade", [](FileCalls& f) { failNth(f.linkat, 1, EMLINK); },
                    "DTMF-ZEL.HEX~: Too many links", false, ""},
        BackupFault{"ImageRenameFails", [](FileCalls& f) { failNth(f.renameat, 1, EIO); },
                    "Input/output error", false, ""},
        // The user's actual.hex~ is in the way, so the previous image's second name is the next.
        BackupFault{"OldBackupCannotBeReplaced", [](FileCalls& f) { failNth(f.renameat, 2, EIO); },
                    "DTMF-ZEL.HEX is saved, but DTMF-ZEL.HEX~: Input/output error; the previous "
                    "image is kept as actual.hex~1, the older DTMF-ZEL.HEX~ is unchanged",
                    true, "actual.hex~1"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SaveLocking, WithoutAnOlderBackupAFailedLastStepKeepsThePreviousImageUnderItsName) {
  test::ScopedFileCalls scoped;
  failNth(fileCalls().renameat, 2, EIO);
  std::string message;
  try {
    replaceImageKeepingBackup(kImage, cells);
  } catch (const SavedButFailure& failure) {
    message = failure.what();
  }
  EXPECT_EQ(message,
            "DTMF-ZEL.HEX is saved, but DTMF-ZEL.HEX~: Input/output error; the previous image is "
            "kept as actual.hex~");
  EXPECT_EQ(readFile(kImage), fresh);
  EXPECT_EQ(readFile("actual.hex~"), old);
  EXPECT_EQ(names(), (std::set<std::string>{kImage, "actual.hex~"}));
}

// rename(2) between two names of one file does nothing: with the old backup a second name of the
// image already, the previous image's own second name would stay behind for good.
TEST_F(SaveLocking, ABackupThatIsAlreadyASecondNameOfTheImageLeavesNoNameBehind) {
  const std::string backup = std::string(kImage) + "~";
  ASSERT_EQ(::link(kImage, backup.c_str()), 0);
  EXPECT_EQ(failureOf([&] { replaceImageKeepingBackup(kImage, cells); }), "");
  EXPECT_EQ(readFile(kImage), fresh);
  EXPECT_EQ(readFile(backup), old);
  EXPECT_EQ(names(), (std::set<std::string>{kImage, backup}));
  // The next save finds its usual name free and keeps the image just saved.
  EXPECT_EQ(failureOf([&] { replaceImageKeepingBackup(kImage, cells); }), "");
  EXPECT_EQ(readFile(backup), fresh);
  EXPECT_EQ(names(), (std::set<std::string>{kImage, backup}));
}

TEST_F(SaveLocking, ABackupThatIsADirectoryIsNamedAndNothingIsWritten) {
  ASSERT_EQ(::mkdir("DTMF-ZEL.HEX~", 0755), 0);
  EXPECT_EQ(failureOf([&] { replaceImageKeepingBackup(kImage, cells); }),
            "DTMF-ZEL.HEX~: Is a directory");
  EXPECT_EQ(readFile(kImage), old);
  EXPECT_EQ(names(), (std::set<std::string>{kImage, "DTMF-ZEL.HEX~"}));
}

TEST_F(SaveLocking, ABackupSecondNameThatCannotBeRemovedSaysTheImageIsSaved) {
  const std::string backup = std::string(kImage) + "~";
  ASSERT_EQ(::link(kImage, backup.c_str()), 0);
  test::ScopedFileCalls scoped;
  failNth(fileCalls().unlinkat, 2, EIO);  // the old actual.hex, then the second name
  std::string message;
  try {
    replaceImageKeepingBackup(kImage, cells);
  } catch (const SavedButFailure& failure) {
    message = failure.what();
  }
  EXPECT_EQ(message,
            "DTMF-ZEL.HEX is saved, but actual.hex~ could not be removed: Input/output "
            "error");
  EXPECT_EQ(readFile(kImage), fresh);
  EXPECT_EQ(readFile(backup), old);
}

// The temporary file is told from the output by identity, so no spelling of its name, and no
// leftover of that name, becomes the output.
TEST_F(SaveLocking, AnOutputThatIsTheTemporaryFileIsRefused) {
  for (const bool force : {false, true}) {
    for (const bool leftover : {false, true}) {
      if (leftover) writeFile(kTemporaryImage, "left over");
      EXPECT_EQ(failureOf([&] { writeImageAs(kImage, cells, "./actual.hex", force); }),
                "./actual.hex is actual.hex, the name of the temporary file");
      EXPECT_EQ(readFile(kImage), old);
      if (leftover) {
        EXPECT_EQ(readFile(kTemporaryImage), "left over");
        fs::remove(kTemporaryImage);
      }
      EXPECT_EQ(names(), std::set<std::string>{kImage});
    }
  }
}

// --- What a run that died left behind --------------------------------------------------------

struct Leftover {
  const char* name;
  std::function<void()> make;     // after the image is there
  std::set<std::string> staying;  // the names beside the image after a save keeping a backup
};

void PrintTo(const Leftover& c, std::ostream* out) {
  *out << c.name;
}

class LeftBehind : public SaveLocking, public ::testing::WithParamInterface<Leftover> {};

// A second name of the image is a dead run's and goes; a file that is no second name of the
// image (the previous image a run killed after its rename left, a user's file) stays.
TEST_P(LeftBehind, SecondNamesOfTheImageAreRemovedAndOtherFilesStay) {
  const Leftover& c = GetParam();
  for (const bool backup : {false, true}) {
    for (const std::string& name : names()) fs::remove_all(name);
    writeFile(kImage, old);
    c.make();
    std::map<std::string, std::string> staying;
    for (const std::string& name : c.staying) staying[name] = readFile(name);
    EXPECT_EQ(failureOf([&] {
                if (backup) {
                  replaceImageKeepingBackup(kImage, cells);
                } else {
                  replaceImage(kImage, cells);
                }
              }),
              "");
    EXPECT_EQ(readFile(kImage), fresh);
    std::set<std::string> expected = c.staying;
    expected.insert(kImage);
    if (backup) expected.insert(std::string(kImage) + "~");
    EXPECT_EQ(names(), expected) << "backup " << backup;
    for (const auto& [name, bytes] : staying) EXPECT_EQ(readFile(name), bytes) << name;
    if (backup) {
      EXPECT_EQ(readFile(std::string(kImage) + "~"), old);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, LeftBehind,
                         ::testing::Values(Leftover{"SecondNames",
                                                    [] {
                                                      ASSERT_EQ(::link(kImage, "actual.hex~"), 0);
                                                      ASSERT_EQ(::link(kImage, "actual.hex~7"), 0);
                                                      ASSERT_EQ(::link(kImage, "actual.hex"), 0);
                                                    },
                                                    {}},
                                           Leftover{"ThePreviousImageAloneStays",
                                                    [] {
                                                      writeFile("actual.hex~3",
                                                                "the image before a run that died");
                                                    },
                                                    {"actual.hex~3"}},
                                           Leftover{"AUsersLinkedFileStays",
                                                    [] {
                                                      writeFile("notes", "the user's own notes");
                                                      ASSERT_EQ(::link("notes", "actual.hex~"), 0);
                                                    },
                                                    {"notes", "actual.hex~"}}),
                         [](const auto& p) { return std::string(p.param.name); });

// The editor loads before it locks: the removal of a dead run's second name, ours, changes the
// image's status time since the load, which is not taken for another program's change.
TEST_F(SaveLocking, ASecondNameLeftBeforeTheLoadIsRemovedAndTheComparedSaveGoesOn) {
  ASSERT_EQ(::link(kImage, "actual.hex~"), 0);
  const ImageRecords loaded = scanImage(kImage);
  SaveRequest request = test::requestFor(cells);
  request.loaded = &loaded;
  request.keepBackup = true;
  EXPECT_EQ(failureOf([&] { saveImageFile(kImage, request); }), "");
  EXPECT_EQ(readFile(kImage), fresh);
  EXPECT_EQ(readFile(std::string(kImage) + "~"), old);
  EXPECT_EQ(names(), (std::set<std::string>{kImage, std::string(kImage) + "~"}));
}

TEST_F(SaveLocking, AnOutputsSecondNameLeftAsTheTemporaryNameIsRemoved) {
  writeFile("unit.hex", "an earlier unit");
  ASSERT_EQ(::link("unit.hex", kTemporaryImage), 0);
  EXPECT_EQ(failureOf([&] { writeImageAs(kImage, cells, "unit.hex", true); }), "");
  EXPECT_EQ(readFile("unit.hex"), fresh);
  EXPECT_EQ(readFile(kImage), old);
  EXPECT_EQ(names(), (std::set<std::string>{kImage, "unit.hex"}));
}

TEST_F(SaveLocking, AnImageNameThatCannotTakeATildeIsRefusedBeforeAnythingIsWritten) {
  const std::string longest = std::string(251, 'a') + ".hex";  // 255, the most a name may have
  writeFile(longest, old);
  EXPECT_EQ(failureOf([&] { replaceImageKeepingBackup(longest, cells); }),
            longest + "~: File name too long");
  EXPECT_EQ(readFile(longest), old);
  EXPECT_EQ(names(), (std::set<std::string>{kImage, longest}));
  EXPECT_EQ(failureOf([&] { replaceImage(longest, cells); }), "");
  EXPECT_EQ(readFile(longest), fresh);
}

TEST_F(SaveLocking, EverySecondNameTakenIsSaidSoAndNothingIsWritten) {
  writeFile("actual.hex~", "a user's file");
  for (int n = 1; n <= 99; ++n) writeFile("actual.hex~" + std::to_string(n), "a user's file");
  EXPECT_EQ(failureOf([&] { replaceImageKeepingBackup(kImage, cells); }),
            "DTMF-ZEL.HEX~ cannot be kept: actual.hex~ to actual.hex~99 are all taken");
  EXPECT_EQ(readFile(kImage), old);
  EXPECT_EQ(names().size(), 101u);
}

// --- The place fixed once: a link switched while the save waits ------------------------------

struct SwitchedLink {
  const char* name;
  const char* image;  // as the user names it
  std::function<void()> make;
  std::function<void()> switchOver;
};

void PrintTo(const SwitchedLink& c, std::ostream* out) {
  *out << c.name;
}

class LinkSwitchedUnderTheLock : public SaveLocking,
                                 public ::testing::WithParamInterface<SwitchedLink> {};

// The lock is taken where the name led first; the image is then loaded through the name, which
// now leads elsewhere. Neither unit's image may take the other's settings.
TEST_P(LinkSwitchedUnderTheLock, RefusesAndNeitherFileChanges) {
  const SwitchedLink& c = GetParam();
  c.make();
  const std::string first = readFile("d1/a.hex");
  const std::string second = readFile("d2/a.hex");
  for (const bool compared : {false, true}) {
    c.make();
    const std::unique_ptr<SaveLock> lock = lockForSave(c.image);
    c.switchOver();
    const ImageRecords loaded = scanImage(c.image);
    SaveRequest request = test::requestFor(cells);
    if (compared) request.loaded = &loaded;
    EXPECT_EQ(failureOf([&] { saveImageFile(c.image, request, lock.get()); }),
              std::string(c.image) +
                  " now names another file than the one locked for the save: not saved");
    EXPECT_EQ(readFile("d1/a.hex"), first);
    EXPECT_EQ(readFile("d2/a.hex"), second);
    EXPECT_FALSE(exists("d1/actual.hex"));
    EXPECT_FALSE(exists("d2/actual.hex"));
  }
}

// The run that holds the lock reads the image where it took the lock: a link switched after the
// lock leads the path elsewhere, but every read still finds the locked file, and the path's new
// target is reported instead of read.
TEST_P(LinkSwitchedUnderTheLock, LoadReadsTheLockedFileAndReportsThePath) {
  const SwitchedLink& c = GetParam();
  c.make();
  const std::unique_ptr<SaveLock> lock = lockForSave(c.image);
  EXPECT_NO_THROW(requireImageInPlace(c.image, *lock));
  const FileOpener open = imageOpener(c.image, *lock);
  c.switchOver();
  const ImageReading reading = readImageFile(c.image, open);
  EXPECT_TRUE(reading.records.stamp.sameFile(stampOfPath("d1/a.hex")));
  EXPECT_FALSE(reading.records.stamp.sameFile(stampOfPath("d2/a.hex")));
  EXPECT_EQ(
      failureOf([&] { requireImageInPlace(c.image, *lock); }),
      std::string(c.image) + " now names another file than the one locked for the save: not saved");
}

// Two units' images, d1/a.hex and d2/a.hex, told apart by their first byte.
void makeTwoUnits() {
  fs::remove_all("d1");
  fs::remove_all("d2");
  fs::remove("cur");
  fs::remove("img.hex");
  fs::create_directory("d1");
  fs::create_directory("d2");
  std::string other = test::fixtureImage();
  writeFile("d1/a.hex", other);
  other[3] = other[3] == '0' ? '1' : '0';
  writeFile("d2/a.hex", other);
}

void pointLink(const char* target, const char* link) {
  fs::remove("new-link");
  fs::create_symlink(target, "new-link");
  fs::rename("new-link", link);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkSwitchedUnderTheLock,
                         ::testing::Values(SwitchedLink{"DirectoryLink", "cur/a.hex",
                                                        [] {
                                                          makeTwoUnits();
                                                          fs::create_directory_symlink("d1", "cur");
                                                        },
                                                        [] { pointLink("d2", "cur"); }},
                                           SwitchedLink{"FileLink", "img.hex",
                                                        [] {
                                                          makeTwoUnits();
                                                          fs::create_symlink("d1/a.hex", "img.hex");
                                                        },
                                                        [] { pointLink("d2/a.hex", "img.hex"); }}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Changed by another program between the copy and the rename --------------------------------

struct LateChange {
  const char* name;
  std::function<void(const std::string& old)> make;  // another program's doing, in place
};

void PrintTo(const LateChange& c, std::ostream* out) {
  *out << c.name;
}

struct SaveMode {
  const char* name;
  bool backup;
  const char* output;
};

class ChangedDuringTheCopy
    : public SaveLocking,
      public ::testing::WithParamInterface<std::tuple<LateChange, SaveMode>> {};

// The change comes while the copy is flushed to the disk, after every check of the load: the
// last look before the rename finds it, and the other program's file stays exactly as it made it.
TEST_P(ChangedDuringTheCopy, StopsTheSaveAndTheOtherProgramsFileStays) {
  const auto& [change, mode] = GetParam();
  writeFile(std::string(kImage) + "~", "older backup");
  // Long ago, so that a change now shows in the time stamps however coarse the clock.
  const timespec longAgo[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, kImage, longAgo, 0), 0);
  const ImageRecords loaded = scanImage(kImage);
  test::ScopedFileCalls calls;
  auto flush = fileCalls().fsync;
  bool changed = false;
  std::string made;  // the image as the other program left it
  fileCalls().fsync = [&, flush](int fd) {
    if (!changed) {
      change.make(old);
      made = readFile(kImage);
    }
    changed = true;
    return flush(fd);
  };
  SaveRequest request = test::requestFor(cells);
  request.loaded = &loaded;
  request.keepBackup = mode.backup;
  request.output = mode.output;
  EXPECT_EQ(failureOf([&] { saveImageFile(kImage, request); }),
            "DTMF-ZEL.HEX was changed by another program since it was read: not saved");
  EXPECT_TRUE(changed);
  EXPECT_EQ(readFile(kImage), made);
  EXPECT_NE(made, old);
  EXPECT_EQ(readFile(std::string(kImage) + "~"), "older backup");
  EXPECT_EQ(names(), (std::set<std::string>{kImage, std::string(kImage) + "~"}));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedDuringTheCopy,
    ::testing::Combine(
        ::testing::Values(
            LateChange{"OtherFirmwareInPlace",
                       [](const std::string& old) {
                         std::string other = old;
                         other[3] = other[3] == '0' ? '1' : '0';
                         writeFile(kImage, other);
                       }},
            LateChange{"ARecordAppended",
                       [](const std::string& old) {
                         writeFile(kImage, old + test::hexLine(0x40, 0, {1, 2}) + "\r\n");
                       }},
            LateChange{"Truncated",
                       [](const std::string& old) {
                         ASSERT_EQ(::truncate(kImage, static_cast<off_t>(old.size() / 2)), 0);
                       }},
            LateChange{"ReplacedByRename",
                       [](const std::string& old) {
                         writeFile("other", old.substr(0, old.size() - 2));
                         ASSERT_EQ(::rename("other", kImage), 0);
                       }}),
        ::testing::Values(SaveMode{"Plain", false, ""}, SaveMode{"KeepingABackup", true, ""},
                          SaveMode{"ToAnOutput", false, "unit.hex"})),
    [](const auto& p) {
      return std::string(std::get<0>(p.param).name) + std::get<1>(p.param).name;
    });

// --- Only a regular file that is not the image can be the output -----------------------------

// What stands where the output goes, made in the scratch directory; how it is looked at after.
struct OutputKind {
  const char* name;
  const char* output;
  const char* kind;  // as the refusal names it
  std::function<void()> make;
  std::function<bool()> untouched;
};

void PrintTo(const OutputKind& c, std::ostream* out) {
  *out << c.name;
}

mode_t modeOf(const char* path) {
  struct stat status {};
  return ::lstat(path, &status) == 0 ? status.st_mode : 0;
}

class OutputThatIsNoFile : public SaveLocking, public ::testing::WithParamInterface<OutputKind> {};

TEST_P(OutputThatIsNoFile, IsRefusedWithOrWithoutForceAndLeftAsItIs) {
  const OutputKind& c = GetParam();
  c.make();
  const std::set<std::string> before = names();
  for (const bool force : {false, true}) {
    EXPECT_EQ(failureOf([&] { writeImageAs(kImage, cells, c.output, force); }),
              std::string(c.output) + " is a " + c.kind + ", not a regular file: not written")
        << "force " << force;
    EXPECT_TRUE(c.untouched()) << "force " << force;
    EXPECT_EQ(readFile(kImage), old);
    EXPECT_EQ(names(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputThatIsNoFile,
    ::testing::Values(
        OutputKind{"Fifo", "unit.hex", "FIFO", [] { ASSERT_EQ(::mkfifo("unit.hex", 0644), 0); },
                   [] { return S_ISFIFO(modeOf("unit.hex")); }},
        OutputKind{"Directory", "unit.hex", "directory",
                   [] { ASSERT_EQ(::mkdir("unit.hex", 0755), 0); },
                   [] { return S_ISDIR(modeOf("unit.hex")) && fs::is_empty("unit.hex"); }},
        OutputKind{"Socket", "unit.hex", "socket",
                   [] {
                     const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                     sockaddr_un where{};
                     where.sun_family = AF_UNIX;
                     std::strcpy(where.sun_path, "unit.hex");
                     ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
                     ::close(fd);
                   },
                   [] { return S_ISSOCK(modeOf("unit.hex")); }},
        OutputKind{
            "LinkToARegularFile", "unit.hex", "symbolic link",
            [] {
              writeFile("other.hex", "another unit");
              ASSERT_EQ(::symlink("other.hex", "unit.hex"), 0);
            },
            [] { return S_ISLNK(modeOf("unit.hex")) && readFile("other.hex") == "another unit"; }},
        OutputKind{"LinkToTheImage", "unit.hex", "symbolic link",
                   [] { ASSERT_EQ(::symlink(kImage, "unit.hex"), 0); },
                   [] { return S_ISLNK(modeOf("unit.hex")); }},
        OutputKind{"DanglingLink", "unit.hex", "symbolic link",
                   [] { ASSERT_EQ(::symlink("nowhere.hex", "unit.hex"), 0); },
                   [] { return S_ISLNK(modeOf("unit.hex")) && !exists("nowhere.hex"); }},
        OutputKind{"TheNullDevice", "/dev/null", "device", [] {},
                   [] { return S_ISCHR(modeOf("/dev/null")); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SaveLocking, ADeviceNodeAsTheOutputIsRefusedAndStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may make a device node";
  ASSERT_EQ(::mknod("mynull", S_IFCHR | 0666, makedev(1, 3)), 0);
  for (const bool force : {false, true}) {
    EXPECT_EQ(failureOf([&] { writeImageAs(kImage, cells, "mynull", force); }),
              "mynull is a device, not a regular file: not written");
    EXPECT_TRUE(S_ISCHR(modeOf("mynull")));
    EXPECT_EQ(readFile(kImage), old);
  }
}

TEST_F(SaveLocking, TheImageSpeltAnotherWayAsTheOutputIsRefusedWithOrWithoutForce) {
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  ASSERT_EQ(::link(kImage, "second-name.hex"), 0);
  const std::string absolute = fs::current_path() / kImage;
  for (const std::string& output :
       {std::string("./") + kImage, "sub/../" + std::string(kImage),
        "." + std::string("//") + kImage, absolute, std::string("second-name.hex")}) {
    for (const bool force : {false, true}) {
      EXPECT_EQ(failureOf([&] { writeImageAs(kImage, cells, output, force); }),
                output + " is DTMF-ZEL.HEX itself: leave out --output to change the image")
          << "force " << force;
      EXPECT_EQ(readFile(kImage), old);
      EXPECT_EQ(names(), (std::set<std::string>{kImage, "second-name.hex", "sub"}));
    }
  }
}

// --- After the rename: saved, whatever follows ------------------------------------------------

TEST_F(SaveLocking, AFailedDirectoryFlushSaysTheImageIsSaved) {
  test::ScopedFileCalls scoped;
  failNth(fileCalls().fsync, 2, EIO);  // the temporary file, then the directory
  bool savedBut = false;
  try {
    replaceImage(kImage, cells);
  } catch (const SavedButFailure& failure) {
    savedBut = true;
    EXPECT_STREQ(failure.what(),
                 "DTMF-ZEL.HEX is saved, but its directory could not be flushed to the disk: "
                 "Input/output error");
  }
  EXPECT_TRUE(savedBut);
  EXPECT_EQ(readFile(kImage), fresh);
  EXPECT_EQ(names(), std::set<std::string>{kImage});
}

TEST_F(SaveLocking, AnOutputWhoseTemporaryNameCannotBeRemovedIsSaved) {
  test::ScopedFileCalls scoped;
  auto realUnlink = fileCalls().unlinkat;
  fileCalls().unlinkat = [realUnlink](int dir, const char* name, int flags) {
    // The old entry is not there, so the first removal finds nothing; the second is after the link.
    static int calls = 0;
    if (++calls == 2) {
      errno = EIO;
      return -1;
    }
    return realUnlink(dir, name, flags);
  };
  std::string message;
  try {
    writeImageAs(kImage, cells, "unit12.hex", false);
  } catch (const SavedButFailure& failure) {
    message = failure.what();
  }
  EXPECT_EQ(message,
            "unit12.hex is saved, but actual.hex could not be removed: Input/output error");
  EXPECT_EQ(readFile("unit12.hex"), fresh);
  EXPECT_EQ(readFile(kImage), old);
}

// --- Where the file system cannot lock, and where a look at a name fails ----------------------

// A lock file as a save of process `pid` on this host leaves it: the process ID and the host.
std::string lockFileOf(pid_t pid) {
  char host[256] = {};
  EXPECT_EQ(::gethostname(host, sizeof host - 1), 0);
  return std::to_string(pid) + " " + host + "\n";
}

constexpr const char* kLockFile = "actual.hex.lock";

struct LockFailure {
  const char* name;
  int error;
  const char* message;  // "" when the save goes on with a lock file instead
};

void PrintTo(const LockFailure& c, std::ostream* out) {
  *out << c.name;
}

class FailedLock : public SaveLocking, public ::testing::WithParamInterface<LockFailure> {};

TEST_P(FailedLock, LocksThatAreNotSupportedGiveWayToALockFileAnyOtherFailureRefuses) {
  const LockFailure& c = GetParam();
  test::ScopedFileCalls calls;
  failNth(fileCalls().flock, 1, c.error);
  EXPECT_EQ(failureOf([&] { replaceImage(kImage, cells); }), c.message);
  EXPECT_EQ(readFile(kImage), *c.message == '\0' ? fresh : old);
  // Neither the lock file nor the temporary file stays.
  EXPECT_EQ(names(), std::set<std::string>{kImage});
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FailedLock,
    ::testing::Values(LockFailure{"NoLocksAvailable", ENOLCK, ""},
                      LockFailure{"NotSupported", EOPNOTSUPP, ""},
                      LockFailure{"NotImplemented", ENOSYS, ""},
                      LockFailure{"InputOutputError", EIO,
                                  "DTMF-ZEL.HEX cannot be locked for the save: Input/output error"},
                      LockFailure{"Interrupted", EINTR, ""},
                      LockFailure{
                          "BadDescriptor", EBADF,
                          "DTMF-ZEL.HEX cannot be locked for the save: Bad file descriptor"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SaveLocking, ALockFileOfALiveSaveIsWaitedForAndLeftAlone) {
  writeFile(kLockFile, lockFileOf(::getpid()));
  test::ScopedFileCalls calls;
  failNth(fileCalls().flock, 1, ENOLCK);
  EXPECT_EQ(failureOf([&] { replaceImage(kImage, cells); }),
            "another save of DTMF-ZEL.HEX is under way");
  EXPECT_EQ(readFile(kLockFile), lockFileOf(::getpid()));
  EXPECT_EQ(readFile(kImage), old);
}

TEST_F(SaveLocking, ALockFileOfAnotherHostIsWaitedFor) {
  writeFile(kLockFile, "4242 a-host-that-is-not-this-one\n");
  test::ScopedFileCalls calls;
  failNth(fileCalls().flock, 1, ENOLCK);
  EXPECT_EQ(failureOf([&] { replaceImage(kImage, cells); }),
            "another save of DTMF-ZEL.HEX is under way");
  EXPECT_EQ(readFile(kLockFile), "4242 a-host-that-is-not-this-one\n");
  EXPECT_EQ(readFile(kImage), old);
}

TEST_F(SaveLocking, ALockFileOfASaveThatDiedIsRemovedAndTheSaveGoesOn) {
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  writeFile(kLockFile, lockFileOf(gone));
  test::ScopedFileCalls calls;
  failNth(fileCalls().flock, 1, ENOLCK);
  EXPECT_EQ(failureOf([&] { replaceImage(kImage, cells); }), "");
  EXPECT_EQ(readFile(kImage), fresh);
  EXPECT_EQ(names(), std::set<std::string>{kImage});
}

TEST_F(SaveLocking, ALockFileTakenAwayDuringTheSaveStopsItBeforeTheRename) {
  test::ScopedFileCalls calls;
  failNth(fileCalls().flock, 1, ENOLCK);
  // Another program removes the lock file while the copy is flushed.
  auto flush = fileCalls().fsync;
  fileCalls().fsync = [flush](int fd) {
    ::unlink(kLockFile);
    return flush(fd);
  };
  EXPECT_EQ(failureOf([&] { replaceImageKeepingBackup(kImage, cells); }),
            "the lock file actual.hex.lock of the save of DTMF-ZEL.HEX was removed by another "
            "program: not saved");
  EXPECT_EQ(readFile(kImage), old);
  EXPECT_EQ(names(), std::set<std::string>{kImage});
}

struct LookCase {
  const char* name;
  const char* image;
  bool backup;
};

void PrintTo(const LookCase& c, std::ostream* out) {
  *out << c.name;
}

class FailedLook : public SaveLocking, public ::testing::WithParamInterface<LookCase> {};

// Every look at a name the save takes, failed in turn: the save either ends as it would have
// without the fault, or stops with the fault's reason; the image is never lost or half new.
TEST_P(FailedLook, StopsTheSaveWithItsReasonAndNeverCostsTheImage) {
  const LookCase& c = GetParam();
  const auto reset = [&] {
    for (const std::string& name : names()) fs::remove_all(name);
    writeFile(c.image, old);
    if (c.backup) writeFile(std::string(c.image) + "~", "older backup");
  };
  const auto save = [&] {
    SaveRequest request = test::requestFor(cells);
    request.keepBackup = c.backup;
    saveImageFile(c.image, request);
  };
  // The looks a save takes, counted on one without a fault.
  int looks = 0;
  const auto counted = [&looks] {
    auto look = fileCalls().fstatat;
    fileCalls().fstatat = [&looks, look](int dir, const char* name, struct stat* st, int flags) {
      ++looks;
      return look(dir, name, st, flags);
    };
  };
  reset();
  std::string unfaulted;
  {
    test::ScopedFileCalls calls;
    counted();
    unfaulted = failureOf(save);
  }
  const std::string unfaultedImage = readFile(c.image);
  const std::set<std::string> unfaultedNames = names();
  ASSERT_GE(looks, 2);
  for (int nth = 1, all = looks; nth <= all; ++nth) {
    reset();
    test::ScopedFileCalls calls;
    failNth(fileCalls().fstatat, nth, EIO);
    const std::string message = failureOf(save);
    ASSERT_TRUE(exists(c.image)) << "look " << nth;
    if (message == unfaulted) {
      EXPECT_EQ(readFile(c.image), unfaultedImage) << "look " << nth;
      EXPECT_EQ(names(), unfaultedNames) << "look " << nth;
      continue;
    }
    EXPECT_TRUE(message.ends_with(": Input/output error")) << "look " << nth << ": " << message;
    EXPECT_EQ(readFile(c.image), old) << "look " << nth;
    if (c.backup) {
      EXPECT_EQ(readFile(std::string(c.image) + "~"), "older backup") << "look " << nth;
    }
    EXPECT_EQ(names().size(), c.backup ? 2u : 1u) << "look " << nth;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, FailedLook,
    ::testing::Values(LookCase{"Plain", kImage, false}, LookCase{"KeepingABackup", kImage, true},
                      LookCase{"OfAnImageNamedActualHex", "actual.hex", false},
                      LookCase{"OfAnImageNamedActualHexKeepingABackup", "actual.hex", true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx
