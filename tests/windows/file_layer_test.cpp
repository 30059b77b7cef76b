// The Windows file layer: the image replaced in one step under any name, and every failure
// leaving it as it was, with no temporary file and the system's own message.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "console/console.h"
#include "editor/image_messages.h"
#include "image/image_writer.h"
#include "image/safe_file.h"
#include "image/save_shortcuts.h"
#include "support/scripted_terminal.h"
#include "text/text_windows.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::replaceImage;
using test::replaceImageKeepingBackup;
using test::writeImageAs;

// The fixture of the image tests, reached through Wine's drive for the whole Unix tree.
const fs::path kFixture = fs::path("Z:" VOSTRELIX_SOURCE_DIR) / "tests/image/fixtures/DTMF-ZEL.HEX";

// Reads the whole file in binary mode, so CR LF stays two bytes and comparisons are exact. A file
// that cannot be opened yields an empty string, which is why SetUp checks the fixture for
// emptiness.
std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Creates the file or truncates an existing one, writing the bytes without line-end translation.
// The unnamed stream is destroyed at the end of the statement, so the file is closed before the
// next call opens it.
void put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The calls under test take names as UTF-8 in a std::string. u8string() returns char8_t text,
// which does not convert to std::string by itself, so the bytes are copied over one by one.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string windowsMessageFor(DWORD error) {
  return windowsMessage(error);
}

// The two hex digits that make an Intel HEX line's bytes sum to zero, computed here.
std::string checksumOf(const std::string& line) {
  // Starts at 1 to skip the colon, then takes two hex digits per byte. For ":10420000" the sum is
  // 0x10 + 0x42 = 82, and 256 - 82 = 174 gives "AE".
  int sum = 0;
  for (std::size_t i = 1; i + 1 < line.size(); i += 2)
    sum += std::stoi(line.substr(i, 2), nullptr, 16);
  char digits[3];
  // The outer remainder covers a sum that is already a multiple of 256: 256 - 0 would be 256,
  // three hex digits, and becomes "00" instead.
  std::snprintf(digits, sizeof digits, "%02X", (256 - sum % 256) % 256);
  return digits;
}

// Gives each test its own folder holding a fresh copy of the fixture image, the cells read from it
// with one changed, and a snapshot of the file-call table. Tests may replace entries of that table
// to make a system call fail; TearDown puts the snapshot back so that no fault reaches the next
// test.
class WindowsFileLayer : public testing::Test {
 protected:
  void SetUp() override {
    // A folder whose name no single-byte code page holds: the names must go through UTF-16.
    dir_ = fs::temp_directory_path() /
           (L"vx-\u00FC\u20AC\u4E2D-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++count_));
    fs::create_directories(dir_);
    original_ = bytesOf(kFixture);
    ASSERT_FALSE(original_.empty()) << "fixture not found: " << kFixture;
    put(image(), original_);
    // Must come before any test replaces an entry, since this copy is what TearDown restores.
    saved_ = fileCalls();
    // The cells are read before one is changed, so the saved image should differ from the original
    // in that cell and its record's checksum alone, which is what expectedImage() builds.
    ASSERT_TRUE(readImage(console_, name(), "18", cells_, std::string(80, ' ')));
    cells_[5] = "3C";  // the minutes, 60
  }
  void TearDown() override {
    // Restored before the folder is removed, so that injected functions, some of which refer to
    // locals of a finished test body, are no longer in the table.
    fileCalls() = saved_;
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path image() const { return dir_ / "DTMF-ZEL.HEX"; }
  // The messages expected below show this name to be actual.hex. It lies in the image's own
  // folder, so a leftover there also shows up when a test counts the folder's entries.
  fs::path temporary() const { return dir_ / kTemporaryImage; }
  std::string name() const { return utf8(image()); }

  // The image with the first data-EEPROM record carrying the new minutes, rebuilt here.
  std::string expectedImage() const {
    // Works on a copy of the original text and not on the writer's output, so a mistake in the
    // writer cannot hide in the expected value. If the record is absent, substr throws and the
    // test fails.
    std::string expected = original_;
    const std::size_t at = expected.find(":10420000");
    // 43 characters are one full record: the colon, 8 digits of length, address and type, 32
    // digits for 16 data bytes, and 2 checksum digits.
    std::string record = expected.substr(at, 43);
    // Data starts at offset 9 and each cell takes four digits, so cell 5 starts at 9 + 20 = 29.
    // Only its first two digits change.
    record.replace(9 + 4 * 5, 2, "3C");
    // The checksum sits at 9 + 32 = 41 and covers everything before it, so it is computed after
    // the minutes have been put in.
    record.replace(41, 2, checksumOf(record.substr(0, 41)));
    return expected.replace(at, 43, record);
  }

  // The failure message of `save`, or "" when it succeeded.
  static std::string failureOf(const std::function<void()>& save) {
    // Catches SystemFailure and what derives from it; any other exception leaves the helper and
    // fails the test. An empty result therefore means that the save returned normally.
    try {
      save();
    } catch (const SystemFailure& failure) {
      return failure.what();
    }
    return "";
  }

  // replaceImage's failure message, or "" when it succeeded.
  std::string failureOfReplace() {
    try {
      replaceImage(name(), cells_);
    } catch (const SystemFailure& failure) {
      return failure.what();
    }
    return "";
  }

  // Shared by all tests of the process, which have the same process id; without the counter their
  // folder names would be equal.
  static inline int count_ = 0;
  fs::path dir_;
  std::string original_;
  // The table as it was before the test changed it.
  FileCalls saved_;
  ScriptedTerminal terminal_;
  // Constructed from terminal_, so it has to stay declared after it: members are initialised in
  // the order of their declaration.
  Console console_{terminal_};
  EepromCells cells_;
};

TEST_F(WindowsFileLayer, ReplacesTheRecordsUnderAUnicodeName) {
  EXPECT_TRUE(fileExists(name()));
  EXPECT_EQ(failureOfReplace(), "");
  EXPECT_EQ(bytesOf(image()), expectedImage());
  EXPECT_FALSE(fs::exists(temporary()));
}

// Appending to the leftover would put its text ahead of the first record, and the comparison of
// the whole file would fail.
TEST_F(WindowsFileLayer, AnOldTemporaryFileIsReplacedNotAppendedTo) {
  put(temporary(), "left over from an earlier run\r\n");
  EXPECT_EQ(failureOfReplace(), "");
  EXPECT_EQ(bytesOf(image()), expectedImage());
  EXPECT_FALSE(fs::exists(temporary()));
}

// A directory cannot be replaced like a stale file. The save has to stop before it touches the
// image, and the directory must survive the attempt.
TEST_F(WindowsFileLayer, ADirectoryNamedLikeTheTemporaryFileStopsTheSave) {
  fs::create_directory(temporary());
  EXPECT_EQ(failureOfReplace(), "actual.hex: Is a directory");
  EXPECT_EQ(bytesOf(image()), original_);
  EXPECT_TRUE(fs::is_directory(temporary()));
}

// The backup's name is the image's full name with "~" added. It must hold the bytes from before
// this save, replacing the older backup, and the name actual.hex~ must not remain after success.
TEST_F(WindowsFileLayer, AKeptBackupHoldsTheOldImageBesideTheNewOne) {
  put(dir_ / "DTMF-ZEL.HEX~", "an older backup\r\n");
  replaceImageKeepingBackup(name(), cells_);
  EXPECT_EQ(bytesOf(image()), expectedImage());
  EXPECT_EQ(bytesOf(dir_ / "DTMF-ZEL.HEX~"), original_);
  EXPECT_FALSE(fs::exists(temporary()));
  EXPECT_FALSE(fs::exists(dir_ / "actual.hex~"));
}

TEST_F(WindowsFileLayer, ABackupThatCannotBeMadeLeavesTheImageAndTheOldBackup) {
  put(dir_ / "DTMF-ZEL.HEX~", "an older backup\r\n");
  // Returning zero is how this Windows call reports failure; the reason is read from the last
  // error, so that has to be set first.
  fileCalls().createHardLink = [](const wchar_t*, const wchar_t*) {
    SetLastError(ERROR_NOT_SUPPORTED);  // as on a FAT stick
    return 0;
  };
  // The throw must come before the image is replaced, otherwise the old contents would be lost
  // without the backup that was asked for.
  EXPECT_THROW(replaceImageKeepingBackup(name(), cells_), SystemFailure);
  EXPECT_EQ(bytesOf(image()), original_);
  EXPECT_EQ(bytesOf(dir_ / "DTMF-ZEL.HEX~"), "an older backup\r\n");
  EXPECT_FALSE(fs::exists(temporary()));
}

// The first call writes to an unused name and leaves the source image alone. The second finds that
// name taken, and with the last argument false it must refuse and keep the file that is there.
TEST_F(WindowsFileLayer, AnOutputFileIsNewAndNeverTakesAnExistingOnesPlace) {
  const fs::path output = dir_ / "unit12.hex";
  writeImageAs(name(), cells_, utf8(output), false);
  EXPECT_EQ(bytesOf(output), expectedImage());
  EXPECT_EQ(bytesOf(image()), original_);
  put(output, "someone else's file\r\n");
  try {
    writeImageAs(name(), cells_, utf8(output), false);
    ADD_FAILURE() << "no SystemFailure";
  } catch (const SystemFailure& failure) {
    EXPECT_STREQ(failure.what(), "File exists");
  }
  EXPECT_EQ(bytesOf(output), "someone else's file\r\n");
  EXPECT_FALSE(fs::exists(temporary()));
}

// Names the system takes for one file, in case or spelling, are one output of --units.
TEST_F(WindowsFileLayer, NamesOfOneFileShareOneKey) {
  // Only the folder is made, not the unit files: a key has to be obtainable for an output that
  // does not exist yet.
  fs::create_directory(dir_ / "units");
  const std::string folder = utf8(dir_);
  const std::string key = fileKey(folder + "/units/unit1.hex");
  EXPECT_EQ(fileKey(folder + "\\UNITS\\Unit1.HEX"), key);
  EXPECT_EQ(fileKey(folder + "/./units/unit1.hex"), key);
  // A different file name, and then the same file name in another folder, must give other keys;
  // otherwise a function returning one constant key would pass.
  EXPECT_NE(fileKey(folder + "/units/unit2.hex"), key);
  EXPECT_NE(fileKey(folder + "/unit1.hex"), key);
}

TEST_F(WindowsFileLayer, AMissingImageIsNotFound) {
  fs::remove(image());
  EXPECT_FALSE(fileExists(name()));
  EXPECT_EQ(failureOfReplace(), "File not found");
}

// One way for a save to fail: inject changes the live call table, and message is the exact text
// the save must then report.
struct Fault {
  const char* name;
  std::function<void(FileCalls&)> inject;
  const char* message;
  // googletest finds this function by argument-dependent lookup and prints the case's name instead
  // of the raw bytes of the struct.
  friend void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }
};

class WindowsFileLayerFault : public WindowsFileLayer, public testing::WithParamInterface<Fault> {};

// Each call of the save fails in turn: the image keeps its bytes, the temporary file is gone and
// the message is the system's own.
TEST_P(WindowsFileLayerFault, LeavesTheImageAndNoTemporaryFile) {
  // Injected after SetUp has read the image, so the fault strikes the save and not the
  // preparation.
  GetParam().inject(fileCalls());
  EXPECT_EQ(failureOfReplace(), GetParam().message);
  EXPECT_EQ(bytesOf(image()), original_);
  EXPECT_FALSE(fs::exists(temporary()));
}

template <typename... Args>
std::function<int(Args...)> failing(DWORD error) {
  return [error](Args...) {
    SetLastError(error);
    return 0;
  };
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, WindowsFileLayerFault,
    testing::Values(
        Fault{"CreateTemporary",
              [](FileCalls& calls) {
                // Copied before the entry is replaced. Calling through the table from inside the
                // wrapper would call the wrapper again without end.
                auto real = calls.createFile;
                calls.createFile = [real](const wchar_t* path, unsigned long access,
                                          unsigned long share, unsigned long disposition,
                                          unsigned long attributes) -> void* {
                  // Only opens with OPEN_ALWAYS fail. Other opens go to the real call, so the
                  // fault is confined to that one kind of open.
                  if (disposition != OPEN_ALWAYS)
                    return real(path, access, share, disposition, attributes);
                  SetLastError(ERROR_WRITE_PROTECT);
                  // A failed open is reported by this value and not by zero, so failing() does not
                  // fit here.
                  return INVALID_HANDLE_VALUE;
                };
              },
              "Write protected"},
        Fault{"Write",
              [](FileCalls& calls) {
                calls.writeFile =
                    failing<void*, const void*, unsigned long, unsigned long*>(ERROR_DISK_FULL);
              },
              "Disk full"},
        Fault{"WriteTakingNothing",
              [](FileCalls& calls) {
                // The call claims success but takes no bytes. A writer that looked only at the
                // return value could repeat it forever; the save must treat no progress as a full
                // disk, although no last error is set here.
                calls.writeFile = [](void*, const void*, unsigned long, unsigned long* put) {
                  *put = 0;
                  return 1;
                };
              },
              "Disk full"},
        Fault{"Flush",
              [](FileCalls& calls) { calls.flushFileBuffers = failing<void*>(ERROR_WRITE_FAULT); },
              "Write fault"},
        Fault{"Rename",
              [](FileCalls& calls) {
                // The last step before the image would change. When it fails, the finished
                // temporary file has to be removed and the old image stays in place.
                calls.renameOpenFile = failing<void*, const wchar_t*, bool>(ERROR_ACCESS_DENIED);
              },
              "Access denied"}),
    [](const testing::TestParamInfo<Fault>& tested) { return std::string(tested.param.name); });

// The fault is set after SetUp has already read the same image with the real call, so the failure
// can come only from this read.
TEST_F(WindowsFileLayer, AReadFailureIsReportedWithTheSystemsMessage) {
  fileCalls().readFile = failing<void*, void*, unsigned long, unsigned long*>(ERROR_READ_FAULT);
  try {
    readLines(name(), [](std::string_view) {});
    FAIL() << "no SystemFailure";
  } catch (const SystemFailure& failure) {
    EXPECT_STREQ(failure.what(), "Read fault");
  }
}

TEST_F(WindowsFileLayer, AnOldTemporaryFileThatCannotBeRemovedNamesItsFolder) {
  put(temporary(), "stale\r\n");
  // Makes the removal of the leftover fail. The message then names the folder, and the leftover
  // keeps its contents: it must not be emptied before it is known to be removable.
  fileCalls().deleteWhenClosed = failing<void*>(ERROR_ACCESS_DENIED);
  EXPECT_EQ(failureOfReplace(), utf8(dir_) + ": Access denied");
  EXPECT_EQ(bytesOf(image()), original_);
  EXPECT_EQ(bytesOf(temporary()), "stale\r\n");
}

// Windows' names are not case-sensitive: an image that is the temporary file under another
// spelling is refused, not removed.
class TemporaryFileSpelling : public WindowsFileLayer,
                              public testing::WithParamInterface<const wchar_t*> {};

TEST_P(TemporaryFileSpelling, IsRefusedAndTheImageKept) {
  const fs::path spelt = dir_ / GetParam();
  fs::rename(image(), spelt);
  // Saving with and without a backup must both refuse. The image's bytes are checked after each
  // attempt, so damage done by the first cannot go unnoticed.
  for (const bool backup : {false, true}) {
    try {
      if (backup) {
        replaceImageKeepingBackup(utf8(spelt), cells_);
      } else {
        replaceImage(utf8(spelt), cells_);
      }
      ADD_FAILURE() << "no SystemFailure";
    } catch (const SystemFailure& failure) {
      EXPECT_EQ(std::string(failure.what()),
                utf8(spelt) + " is actual.hex, the name of the temporary file");
    }
    EXPECT_EQ(bytesOf(spelt), original_);
  }
  // Counts entries because asking whether the temporary file exists would find the image itself,
  // the two names being one on this file system.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Names a case by the spelling it tries: ACTUAL_HEX for L"ACTUAL.HEX".
std::string spellingName(const testing::TestParamInfo<const wchar_t*>& p) {
  std::string name;
  // googletest accepts only letters, digits and underscores in a case name, hence the replaced
  // dot. The narrowing cast is enough for spellings in ASCII.
  for (const wchar_t* c = p.param; *c != L'\0'; ++c)
    name += *c == L'.' ? '_' : static_cast<char>(*c);
  return name;
}

INSTANTIATE_TEST_SUITE_P(Spellings, TemporaryFileSpelling,
                         testing::Values(L"ACTUAL.HEX", L"Actual.hex"), spellingName);

// The image's own name ends in "~", so its backup gets a second one. A user's file that happens to
// be called actual.hex~ must not be overwritten or removed on the way.
TEST_F(WindowsFileLayer, AnImageNamedLikeABackupKeepsItsOwnBackupAndNoOneElsesFile) {
  const fs::path tilde = dir_ / "dtmf-zel.hex~";
  fs::rename(image(), tilde);
  put(dir_ / "actual.hex~", "the user's own file\r\n");
  put(dir_ / "dtmf-zel.hex~~", "an older backup\r\n");
  replaceImageKeepingBackup(utf8(tilde), cells_);
  EXPECT_EQ(bytesOf(tilde), expectedImage());
  EXPECT_EQ(bytesOf(dir_ / "dtmf-zel.hex~~"), original_);
  EXPECT_EQ(bytesOf(dir_ / "actual.hex~"), "the user's own file\r\n");
  EXPECT_FALSE(fs::exists(temporary()));
  // The image, its backup and the user's file, and nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

// Another program holds the image open: with every share mode, a save either replaces it or
// leaves it, the old backup and the folder exactly as they were.
class HeldImage : public WindowsFileLayer, public testing::WithParamInterface<DWORD> {};

// Does not say which share modes let the save through; it demands that the outcome is whole. No
// exception means new image and new backup, a SystemFailure means both are old, and a mixture
// fails either way.
TEST_P(HeldImage, EitherSavesOrLeavesImageAndOldBackupAsTheyWere) {
  put(dir_ / "DTMF-ZEL.HEX~", "an older backup\r\n");
  const HANDLE held = CreateFileW(image().c_str(), GENERIC_READ | GENERIC_WRITE, GetParam(),
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string message;
  try {
    replaceImageKeepingBackup(name(), cells_);
  } catch (const SystemFailure& failure) {
    message = failure.what();
  }
  // Closed before the files are compared: under share mode 0 the open handle would keep bytesOf
  // from reading the image.
  CloseHandle(held);
  if (message.empty()) {
    EXPECT_EQ(bytesOf(image()), expectedImage());
    EXPECT_EQ(bytesOf(dir_ / "DTMF-ZEL.HEX~"), original_);
  } else {
    EXPECT_EQ(bytesOf(image()), original_) << message;
    EXPECT_EQ(bytesOf(dir_ / "DTMF-ZEL.HEX~"), "an older backup\r\n") << message;
  }
  EXPECT_FALSE(fs::exists(temporary())) << message;
  EXPECT_FALSE(fs::exists(dir_ / "actual.hex~")) << message;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << message;
}

// The cases are named by the numeric share mode. Read is 1, write 2 and delete 4, so all three
// together give Share7 and none gives Share0.
INSTANTIATE_TEST_SUITE_P(
    ShareModes, HeldImage,
    testing::Values(DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE},
                    DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
                    DWORD{FILE_SHARE_DELETE}),
    [](const auto& p) { return "Share" + std::to_string(p.param); });

TEST_F(WindowsFileLayer, AnImageHeldWithoutSharingExistsAndSaysWhyItCannotBeRead) {
  // Share mode 0 makes every other attempt to open the file for reading fail until this handle is
  // closed.
  const HANDLE held = CreateFileW(image().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Being unable to open a file is not the same as its absence. The missing name checked at the
  // end shows that fileExists does not simply answer true.
  EXPECT_TRUE(fileExists(name()));
  std::string message;
  try {
    readLines(name(), [](std::string_view) {});
  } catch (const SystemFailure& failure) {
    message = failure.what();
  }
  CloseHandle(held);
  EXPECT_EQ(message, windowsMessageFor(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(fileExists(utf8(dir_ / "missing.hex")));
}

TEST_F(WindowsFileLayer, AnImageChangedSinceItWasReadIsNotSaved) {
  // Records the image as the program read it; the change to the file has to come after this. The
  // request holds only a pointer, so the object must live until the save returns.
  const ImageRecords loaded = scanImage(name());
  std::string changed = original_;
  // Overwrites the first data byte of the second record, which starts at offset 9. The file keeps
  // its length, so comparing sizes alone would not reveal the change.
  changed.replace(changed.find(":10421000") + 9, 2, "07");
  put(image(), changed);
  SaveRequest request;
  request.cells = cells_;
  request.loaded = &loaded;
  try {
    saveImageFile(name(), request);
    ADD_FAILURE() << "no SystemFailure";
  } catch (const SystemFailure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              name() + " was changed by another program since it was read: not saved");
  }
  EXPECT_EQ(bytesOf(image()), changed);
  EXPECT_FALSE(fs::exists(temporary()));
}

// Once the new image has its name, a later failure says so: the image is saved.
TEST_F(WindowsFileLayer, AFailureAfterTheRenameSaysTheImageIsSaved) {
  // The real function is copied first, so the wrapper can pass calls on without calling itself.
  auto realFlush = fileCalls().flushFileBuffers;
  int flushes = 0;
  fileCalls().flushFileBuffers = [&](void* file) {
    // The first flush goes through, so the save reaches its rename. The second fails, and by then
    // the new image already has its name, as the expected message and bytes show.
    if (++flushes == 2) {
      SetLastError(ERROR_WRITE_FAULT);
      return 0;
    }
    return realFlush(file);
  };
  std::string message;
  try {
    replaceImage(name(), cells_);
  } catch (const SavedButFailure& failure) {
    message = failure.what();
  }
  EXPECT_EQ(message, "DTMF-ZEL.HEX is saved, but it could not be flushed to the disk: Write fault");
  EXPECT_EQ(bytesOf(image()), expectedImage());
  EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(WindowsFileLayer, AnOldBackupThatCannotBeReplacedIsKeptAndTheImageIsSaved) {
  put(dir_ / "DTMF-ZEL.HEX~", "an older backup\r\n");
  // This call is needed only once the image has been replaced, so its failure cannot undo the
  // save. The previous image must then remain reachable under actual.hex~, and the message has to
  // say so.
  fileCalls().moveFileEx =
      failing<const wchar_t*, const wchar_t*, unsigned long>(ERROR_ACCESS_DENIED);
  std::string message;
  try {
    replaceImageKeepingBackup(name(), cells_);
  } catch (const SavedButFailure& failure) {
    message = failure.what();
  }
  EXPECT_EQ(message,
            "DTMF-ZEL.HEX is saved, but DTMF-ZEL.HEX~: Access denied; the previous image is kept "
            "as actual.hex~, the older DTMF-ZEL.HEX~ is unchanged");
  EXPECT_EQ(bytesOf(image()), expectedImage());
  EXPECT_EQ(bytesOf(dir_ / "DTMF-ZEL.HEX~"), "an older backup\r\n");
  // The image as it was before this save, which the backup was asked to keep.
  EXPECT_EQ(bytesOf(dir_ / "actual.hex~"), original_);
  // The new image, the older backup and the previous image under actual.hex~.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(WindowsFileLayer, ABackupThatIsAlreadyASecondNameOfTheImageLeavesNoNameBehind) {
  // Image and backup start as two names of one file. Writing the new records into that file would
  // change both, so the backup keeps the old bytes only if the image is replaced by another file.
  ASSERT_NE(CreateHardLinkW((dir_ / "DTMF-ZEL.HEX~").c_str(), image().c_str(), nullptr), 0);
  EXPECT_EQ(failureOf([&] { replaceImageKeepingBackup(name(), cells_); }), "");
  EXPECT_EQ(bytesOf(image()), expectedImage());
  EXPECT_EQ(bytesOf(dir_ / "DTMF-ZEL.HEX~"), original_);
  EXPECT_FALSE(fs::exists(dir_ / "actual.hex~"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// An output named like the temporary file in any spelling is that file on this file system: it
// is refused, and nothing is left for a later save to take for a dead run's leftover.
class OutputSpelling : public WindowsFileLayer,
                       public testing::WithParamInterface<const wchar_t*> {};

TEST_P(OutputSpelling, IsRefusedAndNothingIsLeftBehind) {
  const std::string output = utf8(dir_ / GetParam());
  // Permission to overwrite does not lift the refusal: the name itself is reserved, whether or not
  // a file has it.
  for (const bool force : {false, true}) {
    EXPECT_EQ(failureOf([&] { writeImageAs(name(), cells_, output, force); }),
              output + " is actual.hex, the name of the temporary file");
    EXPECT_EQ(bytesOf(image()), original_);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
  // A leftover actual.hex is refused as the output too, and left as it is.
  put(temporary(), "left over\r\n");
  // The answer must be the reserved name and not "File exists", and the check must come before any
  // cleaning up of leftovers, or this file would be gone.
  EXPECT_EQ(failureOf([&] { writeImageAs(name(), cells_, output, false); }),
            output + " is actual.hex, the name of the temporary file");
  EXPECT_EQ(bytesOf(temporary()), "left over\r\n");
  EXPECT_EQ(bytesOf(image()), original_);
}

INSTANTIATE_TEST_SUITE_P(Spellings, OutputSpelling,
                         testing::Values(L"ACTUAL.HEX", L"Actual.hex", L"actual.hex"),
                         spellingName);

// Both obstacles have to be noticed before the image is replaced. That differs from a backup that
// fails to move afterwards, where the image is already saved.
TEST_F(WindowsFileLayer, ABackupInTheWayIsNamedAndNothingIsWritten) {
  fs::create_directory(dir_ / "DTMF-ZEL.HEX~");
  EXPECT_EQ(failureOf([&] { replaceImageKeepingBackup(name(), cells_); }),
            "DTMF-ZEL.HEX~: Is a directory");
  // The directory has to go before a file can take the same name for the second obstacle.
  fs::remove(dir_ / "DTMF-ZEL.HEX~");
  put(dir_ / "DTMF-ZEL.HEX~", "a read-only backup\r\n");
  SetFileAttributesW((dir_ / "DTMF-ZEL.HEX~").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(failureOf([&] { replaceImageKeepingBackup(name(), cells_); }),
            "DTMF-ZEL.HEX~: Access denied");
  // Cleared again because Windows refuses to delete read-only files by default, and TearDown
  // ignores errors, so the folder could stay behind unnoticed.
  SetFileAttributesW((dir_ / "DTMF-ZEL.HEX~").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(bytesOf(image()), original_);
  EXPECT_EQ(bytesOf(dir_ / "DTMF-ZEL.HEX~"), "a read-only backup\r\n");
  EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(WindowsFileLayer, AReadOnlyTemporaryFileIsNamed) {
  put(temporary(), "left over, read-only\r\n");
  SetFileAttributesW(temporary().c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(failureOfReplace(), "actual.hex: Access denied");
  // Reset so that TearDown can remove the folder.
  SetFileAttributesW(temporary().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(bytesOf(image()), original_);
}

// While a save holds its file, a second save waits and then says so, as on POSIX, and a program
// that only reads may open that file, which becomes the image, without a sharing violation.
TEST_F(WindowsFileLayer, WhileASaveHoldsItsFileASecondWaitsAndAReaderMayRead) {
  // Holds the temporary file until the end of the test body, which is before TearDown removes the
  // folder.
  SaveLock held(utf8(dir_), kTemporaryImage, name(), {}, 100);
  EXPECT_EQ(failureOfReplace(), "another save of " + name() + " is under way");
  // Windows checks sharing both ways: the reader must also allow the access the holder already
  // has, so it offers all three share modes.
  void* reader = CreateFileW(temporary().c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << windowsMessage(GetLastError());
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  EXPECT_EQ(bytesOf(image()), original_);
}

}  // namespace
}  // namespace vx
