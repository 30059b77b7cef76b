// The editor's load of an image: the reader's results as the screen shows them, the not-found
// and version-failure outputs, and the load the console may end after any block.
#include "editor/image_messages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "image/safe_file.h"
#include "support/eeprom_images.h"
#include "support/hex_fixture.h"
#include "support/scripted_terminal.h"

namespace vx {
namespace {

using test::writeFile;

constexpr const char* kImage = "DTMF-ZEL.HEX";
// Eighty characters, as the credit text's line is.
constexpr std::string_view kCreditLine =
    "  Credit line of the image tests, eighty characters wide, in yellow on blue     ";

std::string fixtureImage() {
  return test::readFile(std::string(VOSTRELIX_SOURCE_DIR) + "/tests/image/fixtures/DTMF-ZEL.HEX");
}

std::string crlf(const std::vector<std::string>& lines) {
  return test::joinCrLf(lines);
}

using test::eightRecords;

const std::string kProgram = test::withChecksum(":080000000528000007309F00");
const std::string kConfig = test::withChecksum(":02400E00183F");
const std::string kEnd = ":00000001FF";

using test::ScopedFileCalls;

class ImageReader : public ::testing::Test {
 protected:
  ImageReader() : con(term) { con.moveTo(3, 1); }
  void SetUp() override { scratch_.emplace(); }
  void TearDown() override { scratch_.reset(); }

  bool read(const std::string& bytes) {
    writeFile(kImage, bytes);
    return readImage(con, kImage, "18", cells, kCreditLine);
  }

  // The message of the SystemFailure that readImage throws, or "" when it throws none.
  std::string failureOfRead() {
    try {
      readImage(con, kImage, "18", cells, kCreditLine);
    } catch (const SystemFailure& failure) {
      return failure.what();
    }
    return "";
  }

  ScriptedTerminal term;
  Console con;
  EepromCells cells;

 private:
  std::optional<test::ScratchDir> scratch_;
};

TEST_F(ImageReader, SuccessPrintsNothingAndMovesNeitherCursorNorColours) {
  con.setColours(kLightCyan, kBlack);
  con.moveTo(3, 7);
  TextScreen before = con;
  ASSERT_TRUE(read(fixtureImage()));
  for (int row = 1; row <= TextScreen::kRows; ++row)
    EXPECT_EQ(con.rowText(row), before.rowText(row));
  EXPECT_EQ(con.row(), 3);
  EXPECT_EQ(con.column(), 7);
  EXPECT_EQ(con.foreground(), kLightCyan);
  EXPECT_EQ(con.background(), kBlack);
  EXPECT_TRUE(term.beeps().empty());
  EXPECT_TRUE(term.tones().empty());
}

TEST_F(ImageReader, LfOnlyLineEndsAreReadByAddress) {
  std::string bytes;
  for (const std::string& line : eightRecords()) bytes += line + "\n";
  ASSERT_TRUE(read(bytes));
  EXPECT_EQ(cells[0], "18");
  EXPECT_EQ(cells[63], "87");
  EXPECT_TRUE(term.beeps().empty());
}

TEST_F(ImageReader, ShortAndLongLinesAreNotSelected) {
  std::vector<std::string> records = eightRecords();
  std::string shortRecord = records[0].substr(0, 42);
  std::string longRecord = records[0] + " ";
  // Lines at the EEPROM's addresses that are no records: a programmer may take part of them, so
  // the first is named instead of the version failure.
  writeFile(kImage, crlf({shortRecord, records[0] + "0"}));
  EXPECT_NE(failureOfRead().find("line 1: a line at the EEPROM's addresses is no valid"),
            std::string::npos)
      << failureOfRead();
  // Some programmers take a record with blanks after it: its EEPROM bytes are not the editor's to
  // guess, so the image is named for it instead of the version failure.
  writeFile(kImage, crlf({longRecord}));
  EXPECT_NE(failureOfRead().find("followed by blanks"), std::string::npos) << failureOfRead();

  // The 44-character line is passed over by the record list; the next record is the first one.
  std::vector<std::string> lines{longRecord};
  lines.insert(lines.end(), records.begin(), records.end());
  ASSERT_TRUE(read(crlf(lines)));
  EXPECT_EQ(cells[1], "11");
}

TEST_F(ImageReader, EveryCellIsOverwritten) {
  cells.fill("XX");
  std::vector<std::string> records = eightRecords();
  ASSERT_TRUE(read(crlf({records[0]})));
  EXPECT_EQ(cells[8], "");
  EXPECT_EQ(cells[63], "");
}

TEST_F(ImageReader, NoRecordAndZeroLengthFailTheVersion) {
  EXPECT_FALSE(read(crlf({kProgram, kConfig, kEnd})));
  EXPECT_EQ(term.beeps().size(), 1u);
  EXPECT_FALSE(read(""));
  EXPECT_EQ(term.beeps().size(), 2u);
}

TEST_F(ImageReader, MissingFileOutputExactly) {
  con.setColours(kLightCyan, kBlack);
  EXPECT_FALSE(readImage(con, kImage, "18", cells, kCreditLine));
  EXPECT_EQ(con.rowText(3), std::string(80, ' '));
  EXPECT_EQ(con.rowText(4), "File DTMF-ZEL.HEX not found, program aborted!" + std::string(35, ' '));
  EXPECT_EQ(con.rowText(5), std::string(80, ' '));
  EXPECT_EQ(con.cell(4, 1).fg, kLightCyan);  // no colour change: printed in what was there
  EXPECT_EQ(con.foreground(), kLightCyan);
  EXPECT_EQ(con.background(), kBlack);
  EXPECT_EQ(con.row(), 5);
  EXPECT_EQ(con.column(), 1);
  EXPECT_TRUE(term.beeps().empty());
  EXPECT_TRUE(term.tones().empty());
}

TEST_F(ImageReader, VersionFailureOutputExactly) {
  std::vector<std::string> records = eightRecords(0x17);
  EXPECT_FALSE(read(crlf(records)));
  auto padded = [](std::string text) { return text + std::string(80 - text.size(), ' '); };
  EXPECT_EQ(con.rowText(3), padded(""));
  EXPECT_EQ(con.rowText(4), padded("Hex data file NOT FOUND or INVALID version! "));
  EXPECT_EQ(con.rowText(5),
            padded("With r1.8 of Vostrelix Editor you MUST utilize r1.8 of DTMF-ZEL.HEX."));
  EXPECT_EQ(con.rowText(6), padded(""));
  EXPECT_EQ(con.rowText(7), padded("Project's download and infos on:"));
  EXPECT_EQ(con.rowText(8), padded(""));
  EXPECT_EQ(con.rowText(9), std::string(kCreditLine));
  EXPECT_EQ(con.rowText(10), padded(""));
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(con.cell(9, col).fg, kYellow) << col;
    EXPECT_EQ(con.cell(9, col).bg, kBlue) << col;
    EXPECT_EQ(con.cell(4, col).fg, kLightGrey) << col;
    EXPECT_EQ(con.cell(4, col).bg, kBlack) << col;
  }
  EXPECT_EQ(con.row(), 11);  // the empty line after the credit line
  EXPECT_EQ(con.column(), 1);
  EXPECT_EQ(con.foreground(), kLightGrey);
  EXPECT_EQ(con.background(), kBlack);
  EXPECT_EQ(term.beeps().size(), 1u);
  EXPECT_TRUE(term.tones().empty());
  EXPECT_EQ(cells[0], "17");
}

TEST_F(ImageReader, VersionTagIsComparedLengthForLength) {
  writeFile(kImage, crlf(eightRecords()));
  EXPECT_FALSE(readImage(con, kImage, "1", cells, kCreditLine));
  EXPECT_FALSE(readImage(con, kImage, "18 ", cells, kCreditLine));
  EXPECT_TRUE(readImage(con, kImage, "18", cells, kCreditLine));
}

TEST_F(ImageReader, DirectoryNamedLikeTheImageIsASystemFailure) {
  ASSERT_EQ(::mkdir(kImage, 0755), 0);
  EXPECT_TRUE(fileExists(kImage));
  try {
    readImage(con, kImage, "18", cells, kCreditLine);
    FAIL() << "no SystemFailure";
  } catch (const SystemFailure& failure) {
    EXPECT_STREQ(failure.what(), "Is a directory");
  }
  EXPECT_EQ(con.rowText(3), std::string(80, ' '));  // nothing printed by the reader
}

TEST_F(ImageReader, ReadErrorIsASystemFailureWithItsMessage) {
  writeFile(kImage, fixtureImage());
  ScopedFileCalls scoped;
  fileCalls().read = [](int, void*, std::size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  try {
    readImage(con, kImage, "18", cells, kCreditLine);
    FAIL() << "no SystemFailure";
  } catch (const SystemFailure& failure) {
    EXPECT_STREQ(failure.what(), "Input/output error");
  }
}

TEST_F(ImageReader, AFifoPutInPlaceAfterTheFirstLookIsRefusedOnceOpen) {
  writeFile(kImage, crlf(eightRecords()));
  ScopedFileCalls scoped;
  auto realOpen = fileCalls().openat;
  fileCalls().openat = [realOpen](int dir, const char* name, int flags, mode_t mode) {
    ::unlink(name);
    if (::mkfifo(name, 0644) != 0) return -1;
    return realOpen(dir, name, flags, mode);
  };
  EXPECT_EQ(failureOfRead(), "DTMF-ZEL.HEX is not a regular file");
}

struct NotRegularCase {
  const char* name;
  std::function<void()> make;  // puts such a thing in place as DTMF-ZEL.HEX
};
void PrintTo(const NotRegularCase& c, std::ostream* os) {
  *os << c.name;
}

class NotRegular : public ImageReader, public ::testing::WithParamInterface<NotRegularCase> {};

// A FIFO would hold every open of it until a writer comes, /dev/zero would never end: a fault
// shows as a test that hangs until its time-out.
TEST_P(NotRegular, ExistsButIsRefusedWithoutWaiting) {
  GetParam().make();
  ScopedFileCalls scoped;
  int opens = 0;
  fileCalls().openat = [&](int, const char*, int, mode_t) {
    ++opens;
    errno = EACCES;
    return -1;
  };
  EXPECT_TRUE(fileExists(kImage));
  EXPECT_EQ(failureOfRead(), "DTMF-ZEL.HEX is not a regular file");
  EXPECT_EQ(con.rowText(3), std::string(80, ' '));  // the main flow reports it
  EXPECT_THROW(readLines(kImage, [](std::string_view) {}), SystemFailure);
  EXPECT_EQ(opens, 0) << "opened before it was looked at";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotRegular,
    ::testing::Values(
        NotRegularCase{"Fifo", [] { ASSERT_EQ(::mkfifo(kImage, 0644), 0); }},
        NotRegularCase{"LinkToDevZero", [] { ASSERT_EQ(::symlink("/dev/zero", kImage), 0); }},
        NotRegularCase{"LinkToDevNull", [] { ASSERT_EQ(::symlink("/dev/null", kImage), 0); }}),
    [](const auto& param) { return std::string(param.param.name); });

// What the real terminal's present does when an ending signal is pending.
struct Ended {};

class EndingTerminal : public ScriptedTerminal {
 public:
  explicit EndingTerminal(int presentsBeforeTheEnd) : left_(presentsBeforeTheEnd) {}
  void present(const TextScreen& screen) override {
    ScriptedTerminal::present(screen);
    if (left_-- == 0) throw Ended{};
  }

 private:
  int left_;
};

TEST_F(ImageReader, TheConsoleMayEndTheLoadAfterAnyBlock) {
  // Ten blocks of the reader's size; the load must stop after the second.
  writeFile(kImage, std::string(10 * 256 * 1024, 'x') + "\r\n" + crlf(eightRecords()));
  ScopedFileCalls scoped;
  auto realRead = fileCalls().read;
  int reads = 0;
  fileCalls().read = [&, realRead](int fd, void* data, std::size_t size) {
    ++reads;
    return realRead(fd, data, size);
  };
  EndingTerminal ending(1);
  Console console(ending);
  EXPECT_THROW(readImage(console, kImage, "18", cells, kCreditLine), Ended);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(ending.presents(), 2);
}

}  // namespace
}  // namespace vx
