// --units in-process: each row's image written as --output writes it, or the whole table refused.
#include "editor/units_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "editor/configuration.h"
#include "editor/image_messages.h"
#include "support/eeprom_images.h"
#include "support/hex_fixture.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Outcome of one run: the exit status with what went to each stream, kept apart so that tests can
// pin changes on one and complaints on the other.
struct Ran {
  int status;
  std::string out;
  std::string err;
};

// Writes the table as units.csv, replacing the one from an earlier call, then runs it against the
// DTMF-ZEL.HEX that SetUp wrote, so it only works inside the Units fixture. All names are relative
// to the working folder.
Ran runTable(const std::string& table, bool force = false) {
  test::writeFile("units.csv", table);
  std::ostringstream out, err;
  const int status = runUnits({"units.csv", "DTMF-ZEL.HEX", force}, out, err);
  return {status, out.str(), err.str()};
}

// The names in the folder besides the image and the table, sorted.
std::vector<std::string> written() {
  std::vector<std::string> names;
  // Iterating from "." yields paths that start with "./", hence the spelling of the two names left
  // out here. Folders are listed as well as files, so a test that creates "u" must expect "u" too,
  // and a temporary file left behind would show up.
  for (const auto& e : fs::recursive_directory_iterator("."))
    if (e.path() != "./DTMF-ZEL.HEX" && e.path() != "./units.csv")
      names.push_back(e.path().lexically_relative(".").generic_string());
  // Directory order is unspecified; the expected lists are compared in sorted order.
  std::sort(names.begin(), names.end());
  return names;
}

// Reads a setting back through the editor's own loader. An image that does not load gives
// "(unreadable)", which fails the comparison with a legible text. The setting must be a known
// name, because the lookup's result is dereferenced at once.
std::string valueIn(const std::string& image, const std::string& setting) {
  std::ostringstream ignored;
  const std::optional<LoadedImage> loaded = loadImage(image, ignored);
  if (!loaded) return "(unreadable)";
  return settingText(loaded->cells, *findSetting(setting));
}

// Gives each test a fresh image to start from. The scratch folder is a member, so it exists before
// SetUp writes into it and goes only after TearDown.
class Units : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale belongs to the whole process, so TearDown puts "C" back for the tests that
    // follow.
    std::setlocale(LC_ALL, "C.UTF-8");
    base = test::joinCrLf(test::goodImageLines());
    test::writeFile("DTMF-ZEL.HEX", base);
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
  test::ScratchDir dir;
  std::string base;
};

// An empty field keeps the image's value, so the last row yields a plain copy. Its quoted name
// holds a comma, which must not split the field. The changes are not reported in column order:
// minutes is the last column here, yet it comes before device-id in the line for unit13.
TEST_F(Units, EachRowIsWrittenInItsOwnFormWithOneLinePerUnit) {
  fs::create_directory("units");
  const Ran r = runTable(
      "file,device-id,ch1.key,minutes\r\n"
      "units/unit12.hex,12,7,\r\n"
      "units/unit13.bin,13,,45\r\n"
      "\"units/unit,14.hex\",,,\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "units/unit12.hex: device-id 47 -> 12, ch1.key 1 -> 7\n"
            "units/unit13.bin: minutes 30 -> 45, device-id 47 -> 13\n"
            "units/unit,14.hex: no setting changed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(written(), (std::vector<std::string>{"units", "units/unit,14.hex", "units/unit12.hex",
                                                 "units/unit13.bin"}));
  EXPECT_EQ(valueIn("units/unit12.hex", "device-id"), "12");
  EXPECT_EQ(valueIn("units/unit12.hex", "ch1.key"), "7");
  EXPECT_EQ(valueIn("units/unit12.hex", "minutes"), "30");
  EXPECT_EQ(test::readFile("units/unit,14.hex"), base);
  // The raw dump: 64 bytes, the device ID in cells 5 and 6 and minutes in cell 1.
  const std::string dump = test::readFile("units/unit13.bin");
  ASSERT_EQ(dump.size(), 64u);
  // 0x2D is 45, the new minutes, and the closing 01 03 is device ID 13. The length is passed
  // because the bytes include a zero, which would otherwise end the string early.
  EXPECT_EQ(dump.substr(0, 7), std::string("\x18\x2D\x01\x00\x01\x01\x03", 7));
  // Only the first record's digits and checksum change; every other line is as it was.
  const std::string unit = test::readFile("units/unit12.hex");
  std::vector<std::string> lines = test::goodImageLines();
  // Device ID 12 is stored as one digit per cell, 01 02 in cells 5 and 6. The new key 7 lands in
  // cell 9, which is place 1 of record 1 (9 = 8 * 1 + 1), so that record is rebuilt too.
  lines[3] = test::eepromRecord(0, {"18", "1E", "01", "00", "01", "01", "02", "00"});
  lines[4] = test::eepromRecord(1, {"00", "07", "02", "03", "04", "0D", "0E", "0F"});
  EXPECT_EQ(unit, test::joinCrLf(lines));
}

struct RefusedCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  std::string name;
  std::string table;
  std::vector<std::string> said;  // each on standard error
};

// Lets GoogleTest print the case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& o, const RefusedCase& c) {
  return o << c.name;
}

class UnitsRefused : public Units, public testing::WithParamInterface<RefusedCase> {};

// The texts are searched for, not compared whole, so their order is left open. The empty listing
// also covers the good rows: in the first table a.hex, b.hex and d.hex have no fault of their own
// and still must not appear.
TEST_P(UnitsRefused, NameEveryProblemAndWriteNothing) {
  const Ran r = runTable(GetParam().table);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  for (const std::string& s : GetParam().said)
    EXPECT_NE(r.err.find(s), std::string::npos) << "missing: " << s << "\nin:\n" << r.err;
  EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
  EXPECT_EQ(written(), std::vector<std::string>{});
}

// Rows are counted with the header as row 1, so the 110 given for c.hex is in row 4. The key 1 for
// ch2 clashes with ch1, whose key comes from the image and not from the table. When two rows write
// one file, the message uses the later row's spelling. The folder "sub" does not exist in these
// cases, so the table must be judged without it.
INSTANTIATE_TEST_SUITE_P(
    Tables, UnitsRefused,
    testing::Values(
        RefusedCase{"TwoBadRowsDeepInTheTable",
                    "file,minutes,ch2.key\n"
                    "a.hex,,\nb.hex,,\nc.hex,110,\nd.hex,,\ne.hex,,1\n",
                    {"units.csv: row 4, column minutes, value \"110\": TIMER value must be "
                     "between 1\u00F7109 minutes interval!",
                     "units.csv: row 6, column ch2.key, value \"1\": Char [1] already in use in "
                     "other channel!"}},
        RefusedCase{"ValueNoCellHolds",
                    "file,ch3.mode\na.hex,sometimes\n",
                    {"units.csv: row 2, column ch3.mode, value \"sometimes\": "}},
        RefusedCase{"TwoRowsWriteOneFile",
                    "file,device-id\na.hex,12\nb.hex,13\na.hex,14\n",
                    {"units.csv: rows 2 and 4 both write a.hex"}},
        RefusedCase{"TwoSpellingsOfOneFile",
                    "file,device-id\nsub/a.hex,12\n./sub//a.hex,13\n",
                    {"units.csv: rows 2 and 3 both write ./sub//a.hex"}},
        RefusedCase{"ColumnThatIsNoSetting",
                    "file,ch6.key\na.hex,1\n",
                    {"units.csv: row 1: column ch6.key is no setting"}},
        RefusedCase{"NoFileColumn",
                    "device-id\n12\n",
                    {"units.csv: row 1: no column file names the outputs"}},
        RefusedCase{"RowOfAnotherWidth",
                    "file,device-id\na.hex,12,3\n",
                    {"units.csv: row 2: 3 fields, the header has 2"}},
        RefusedCase{"EmptyFileName",
                    "file,device-id\n,12\n",
                    {"units.csv: row 2, column file, value \"\": names no output"}},
        RefusedCase{
            "OutputIsTheImageUnderAnotherName",
            "file,device-id\na.hex,12\n./DTMF-ZEL.HEX,13\n",
            {"units.csv: row 3, column file, value \"./DTMF-ZEL.HEX\": is the image itself"}},
        RefusedCase{"OutputIsTheTemporaryName",
                    "file,device-id\na.hex,12\nACTUAL.HEX,13\n",
                    {"units.csv: row 3, column file, value \"ACTUAL.HEX\": is the name of the "
                     "save's temporary file"}},
        RefusedCase{"OutputIsATemporaryNameOfABatch",
                    "file,device-id\nsub/Actual.Hex.5,13\n",
                    {"units.csv: row 2, column file, value \"sub/Actual.Hex.5\": is the name of "
                     "the save's temporary file"}},
        RefusedCase{"BrokenQuoting",
                    "file\n\"a.hex\n",
                    {"units.csv: row 2: a quoted field that never ends"}}),
    [](const auto& p) { return p.param.name; });

// The two names differ even after tidying their text; only following the link shows that they are
// one file. The folder is checked directly because a listing would include "real" and "link"
// themselves.
TEST_F(Units, AFileReachedThroughALinkedFolderIsOneOutput) {
  fs::create_directory("real");
  fs::create_directory_symlink("real", "link");
  const Ran r = runTable("file,device-id\nreal/a.hex,12\nlink/a.hex,13\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "units.csv: rows 2 and 3 both write link/a.hex\nnothing written\n");
  EXPECT_TRUE(fs::is_empty("real"));
}

// The shared key set 6 7 3 4 5 takes its first two keys from the table and the rest from the
// image. Row 4 leaves its keys empty and so keeps the image's set, which is why it shares only the
// device ID with row 2. Warnings leave the status at 0.
TEST_F(Units, RowsSharingADeviceIdOrKeysAreWarnedAndWritten) {
  const Ran r = runTable(
      "file,device-id,ch1.key,ch2.key\n"
      "a.hex,12,6,7\nb.hex,13,6,7\nc.hex,12,,\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "units.csv: warning: rows 2 and 3 give one set of activation keys, 6 7 3 4 5\n"
            "units.csv: warning: rows 2 and 4 give one device ID, 12\n");
  EXPECT_EQ(written(), (std::vector<std::string>{"a.hex", "b.hex", "c.hex"}));
}

TEST_F(Units, AnExistingOutputIsRefusedUnlessForced) {
  test::writeFile("b.hex", "old");
  const std::string table = "file,device-id\na.hex,12\nb.hex,13\n";
  const Ran refused = runTable(table);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("units.csv: row 3, column file, value \"b.hex\": exists already; "
                             "--force replaces it"),
            std::string::npos)
      << refused.err;
  // One refused row holds back the whole table: a.hex was free to be written and is still absent.
  EXPECT_EQ(written(), std::vector<std::string>{"b.hex"});
  EXPECT_EQ(test::readFile("b.hex"), "old");

  const Ran forced = runTable(table, true);
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(valueIn("b.hex", "device-id"), "13");
}

// A missing folder passes the check of the table and only shows once saving has begun, so this run
// stops half done where the refused tables above write nothing. The unit after the failure, d.hex,
// is reported as not written although its own row is good.
TEST_F(Units, AFailurePartWayNamesWhatWasWrittenAndLeavesNoTemporaryFile) {
  // The third unit's folder is missing: its save fails after two units are in place.
  const std::string table = "file,device-id\na.hex,12\nb.hex,13\nlater/c.hex,14\nd.hex,15\n";
  const Ran r = runTable(table);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a.hex: device-id 47 -> 12\nb.hex: device-id 47 -> 13\n");
  EXPECT_NE(r.err.find("written: a.hex b.hex\nnot written: later/c.hex d.hex\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(written(), (std::vector<std::string>{"a.hex", "b.hex"}));

  // With the folder there, a forced run completes the table.
  fs::create_directory("later");
  // Force is needed because a.hex and b.hex are now in place from the first run.
  const Ran again = runTable(table, true);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(written(),
            (std::vector<std::string>{"a.hex", "b.hex", "d.hex", "later", "later/c.hex"}));
  EXPECT_EQ(valueIn("later/c.hex", "device-id"), "14");
}

// A failure inside a batch of units: the batches before it in place, none of its own, no
// temporary file; a failure after the renames: every unit in place, said.
struct BatchFailureCase {
  std::string name;
  // Receives the table of calls to alter and a copy of the unaltered ones to forward to.
  std::function<void(FileCalls& calls, const FileCalls& real)> plant;
  std::size_t placed;  // units in place afterwards, of 100
  // 1 when units were left unwritten, 3 when all are in place but their folder's flush failed.
  int status;
  std::string said;
};

std::ostream& operator<<(std::ostream& o, const BatchFailureCase& c) {
  return o << c.name;
}

// Fails the `n`th call made through `call` with `error`.
template <typename Call>
Call failingCall(const Call& real, int n, int error) {
  // The count is shared because the returned callable may be copied, and all copies must count the
  // same calls. Counting starts at 1, and only call `n` fails; later ones go through again.
  auto count = std::make_shared<int>(0);
  return [real, n, error, count](auto... args) {
    if (++*count == n) {
      errno = error;
      // The cast gives the failure the same type as the real call's result, which differs between
      // calls such as write and fsync.
      return static_cast<decltype(real(args...))>(-1);
    }
    return real(args...);
  };
}

// A flush is handed only a descriptor, so this is how the tests tell a folder's flush from a
// file's. A descriptor that cannot be examined counts as no directory.
bool isDirectory(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

class UnitsBatchFailure : public Units, public testing::WithParamInterface<BatchFailureCase> {};

TEST_P(UnitsBatchFailure, LeavesWholeBatchesAndNamesThem) {
  const BatchFailureCase& c = GetParam();
  fs::create_directory("u");
  std::string table = "file,device-id\n";
  std::vector<std::string> outputs;
  for (int k = 0; k < 100; ++k) {
    outputs.push_back("u/unit" + std::to_string(k) + ".hex");
    // The IDs run from 10 to 39 and repeat, for example unit69 gets 10 + 69 % 30 = 19. None equals
    // the image's 47, so each unit reports a change. The repeats draw warnings, which is why
    // standard error is searched and not compared whole.
    table += outputs.back() + "," + std::to_string(10 + k % 30) + "\n";
  }
  Ran r;
  {
    test::ScopedFileCalls restore;
    // This must be a copy taken before planting: the planted calls forward to it, and through the
    // altered table they would call themselves.
    const FileCalls real = fileCalls();
    c.plant(fileCalls(), real);
    r = runTable(table);
  }
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  std::string lines, placedNames;
  std::vector<std::string> expected = {"u"};
  for (std::size_t k = 0; k < c.placed; ++k) {
    lines += outputs[k] + ": device-id 47 -> " + std::to_string(10 + k % 30) + "\n";
    placedNames += " " + outputs[k];
    expected.push_back(outputs[k]);
  }
  EXPECT_EQ(r.out, lines);
  if (c.status == 1) {
    std::string rest;
    for (std::size_t k = c.placed; k < outputs.size(); ++k) rest += " " + outputs[k];
    EXPECT_NE(r.err.find("written:" + (placedNames.empty() ? " none" : placedNames) +
                         "\nnot written:" + rest + "\n"),
              std::string::npos)
        << r.err;
  }
  // An output another program made meanwhile stays its own.
  if (fs::exists("u/unit10.hex") && c.placed <= 10) expected.push_back("u/unit10.hex");
  // Sorted as text, like the listing, so u/unit10.hex comes before u/unit2.hex.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written(), expected);
  for (std::size_t k = 0; k < c.placed; ++k)
    EXPECT_EQ(valueIn(outputs[k], "device-id"), std::to_string(10 + k % 30)) << outputs[k];
}

// Each unit on the disk before it takes its name, each name on the disk before the run says so:
// a batch's files flushed, then renamed, then their folder flushed once.
TEST_F(Units, ABatchIsFlushedThenNamedThenItsFolderFlushed) {
  fs::create_directory("u");
  std::string table = "file,device-id\n";
  for (int k = 0; k < 100; ++k) table += "u/unit" + std::to_string(k) + ".hex,12\n";
  // One letter per call, in order: F for a file flushed, N for a file given its name, D for a
  // folder flushed.
  std::string steps;
  {
    test::ScopedFileCalls restore;
    const FileCalls real = fileCalls();
    fileCalls().fsync = [&steps, real](int fd) {
      steps += isDirectory(fd) ? 'D' : 'F';
      return real.fsync(fd);
    };
    fileCalls().linkat = [&steps, real](int fromDir, const char* from, int toDir, const char* to) {
      steps += 'N';
      return real.linkat(fromDir, from, toDir, to);
    };
    const Ran r = runTable(table);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The 100 units fall into batches of 64 and 36. An N before the last F of its batch could leave
  // a name on unflushed contents after a crash, and a D before the last N would miss a name.
  EXPECT_EQ(steps, std::string(64, 'F') + std::string(64, 'N') + "D" + std::string(36, 'F') +
                       std::string(36, 'N') + "D");
}

// The table is read again to write what was checked: one that changed meanwhile writes nothing.
TEST_F(Units, ATableChangedAfterItsCheckWritesNothing) {
  const std::string table = "file,device-id\na.hex,12\nb.hex,13\n";
  test::writeFile("units.csv", table);
  std::ostringstream out, err;
  int status = -1;
  {
    test::ScopedFileCalls restore;
    const FileCalls real = fileCalls();
    int opened = 0;
    fileCalls().openat = [&opened, real](int at, const char* name, int flags, mode_t mode) {
      // The first opening is the check, the second the reading that writes. The change is made
      // just before the second real open, so that reading meets the new text. The added row is
      // itself valid, with its repeated ID worth only a warning, so the refusal can only come from
      // the change.
      if (std::string(name) == "units.csv" && ++opened == 2)
        test::writeFile("units.csv", "file,device-id\na.hex,12\nb.hex,13\nc.hex,12\n");
      return real.openat(at, name, flags, mode);
    };
    status = runUnits({"units.csv", "DTMF-ZEL.HEX", false}, out, err);
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "units.csv was changed by another program since it was checked\n"
            "written: none\n"
            "not written: every unit of the table\n");
  EXPECT_EQ(written(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UnitsBatchFailure,
    testing::Values(BatchFailureCase{"DiskFullInTheSecondBatch",
                                     [](FileCalls& calls, const FileCalls& real) {
                                       // Each unit takes one write, so the 70th belongs to unit69,
                                       // the sixth unit of the second batch. The first 64 are in
                                       // place by then, and the five already written in this batch
                                       // must leave nothing behind.
                                       calls.write = failingCall(real.write, 70, ENOSPC);
                                     },
                                     64, 1, "u/unit69.hex: No space left on device\n"},
                    BatchFailureCase{"FlushOfOneFileFails",
                                     [](FileCalls& calls, const FileCalls& real) {
                                       // The third flush is that of unit2. It comes before any
                                       // rename, so not even unit0 and unit1 are in place.
                                       calls.fsync = failingCall(real.fsync, 3, EIO);
                                     },
                                     0, 1, "u/unit2.hex: Input/output error\n"},
                    BatchFailureCase{"AnOutputMadeBeforeItsRename",
                                     [](FileCalls& calls, const FileCalls& real) {
                                       calls.linkat = [real](int fromDir, const char* from,
                                                             int toDir, const char* to) {
                                         // The call gets a bare name relative to the folder's
                                         // descriptor, while the file is written by its path.
                                         // Making it just before the real call means that the call
                                         // itself meets the existing file and reports it. Units 0
                                         // to 9 already have their names and stay.
                                         if (std::string(to) == "unit10.hex")
                                           test::writeFile("u/unit10.hex", "theirs");
                                         return real.linkat(fromDir, from, toDir, to);
                                       };
                                     },
                                     10, 1, "u/unit10.hex: File exists\n"},
                    BatchFailureCase{
                        "DirectoryFlushFailsAfterTheRenames",
                        [](FileCalls& calls, const FileCalls& real) {
                          // File flushes go through, so both batches reach their renames. A
                          // folder's flush fails only after its units have their names, and the
                          // run carries on to the second batch, hence 100 in place.
                          calls.fsync = [real](int fd) {
                            if (!isDirectory(fd)) return real.fsync(fd);
                            errno = EIO;
                            return -1;
                          };
                        },
                        100, 3, "is saved, but its directory could not be flushed to the disk"}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace vx
