// The image reader: DOS line rules, record selection and cell positions.
#include "image/image_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "support/scripted_terminal.h"
#include "support/eeprom_images.h"

namespace vx {
namespace {

using test::crlf;
using test::eepromLine;
using test::hexLine;
using test::kImage;
using test::writeFile;

// The eight records of release r1.8 as the committed fixture carries them.
const std::vector<int> kFixtureBytes = [] {
  // Cells 0 to 21, one value for each EEPROM byte, without the 00 high bytes that the records hold
  // between them.
  std::vector<int> b{0x18, 0x05, 0x01, 0x00, 0x01, 0x01, 0x02, 0x00, 0x00, 0x01, 0x02,
                     0x03, 0x04, 0x0D, 0x0E, 0x0F, 0x00, 0x00, 0x05, 0x0B, 0x01, 0x1E};
  // Only the added elements get FF, so cells 22 to 63 read as erased.
  b.resize(64, 0xFF);
  return b;
}();

using test::eightRecords;

// A program record of eight bytes at address 0. It begins ":0800", so it is not selected and
// serves as a line to be passed over.
const std::string kProgram = hexLine(0x0000, 0, {0x05, 0x28, 0x00, 0x00, 0x07, 0x30, 0x9F, 0x00});
const std::string kEnd = ":00000001FF";

// Each read puts the whole cell table into `cells`, so a test first asserts read() and then looks
// at single cells.
class ImageReader : public test::ScratchDirectory {
 protected:
  // Reads `bytes` as the image; true when its version cell reads "18", the release's tag.
  bool read(const std::string& bytes) {
    // The bytes go through a real file, so opening, block reads and line splitting are all part of
    // what is tested.
    writeFile(kImage, bytes);
    cells = readImageFile(kImage).cells;
    return cells[0] == "18";
  }

  std::vector<std::string> lines(const std::string& bytes) {
    writeFile(kImage, bytes);
    std::vector<std::string> got;
    // Each line is copied into a string, so `got` does not depend on how long the view stays
    // valid.
    readLines(kImage, [&](std::string_view line) { got.emplace_back(line); });
    return got;
  }

  EepromCells cells;
};

// --- Line rules -------------------------------------------------------------------------------

struct LineCase {
  // `bytes` is a std::string because some cases contain NUL, where a C string would end.
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadLines : public test::ScratchDirectory, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLines, SplitsTheDosWay) {
  const LineCase& c = GetParam();
  writeFile(kImage, c.bytes);
  std::vector<std::string> got;
  readLines(kImage, [&](std::string_view line) { got.emplace_back(line); });
  EXPECT_EQ(got, c.lines);
}

using namespace std::string_literals;

// A CR ends a line and takes one LF right behind it along; any other LF is text. So "ab\r\r\n" is
// "ab" and an empty line, and "a\r\n\nb" is "a" and "\nb". NULs vanish before lines are formed, so
// NULs alone at the end make no line. Ctrl-Z ends the file, and text before it still counts as a
// line. The cases with NUL need the s suffix to keep their full length. "\x1A" stands in a literal
// of its own where a hex digit follows, since the escape would take that digit in.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLines,
    ::testing::Values(LineCase{"CrLf", "ab\r\ncd\r\n", {"ab", "cd"}},
                      LineCase{"CrOnly", "ab\rcd\r", {"ab", "cd"}},
                      LineCase{"LoneLfStaysInTheLine", "ab\ncd\n", {"ab\ncd\n"}},
                      LineCase{"LastLineWithoutLineEnd", "ab\r\ncd", {"ab", "cd"}},
                      LineCase{"EmptyLines", "\r\n\r\nab\r\r\n", {"", "", "ab", ""}},
                      LineCase{"LfBeforeCrIsText", "a\n\rb\r\n", {"a\n", "b"}},
                      LineCase{"SecondLfIsText", "a\r\n\nb\r\n", {"a", "\nb"}},
                      LineCase{"NulDropped", "a\0b\0\r\n\0\0\r\n"s, {"ab", ""}},
                      LineCase{"NulOnlyAtTheEndIsNoLine", "ab\r\n\0\0"s, {"ab"}},
                      LineCase{"CtrlZEndsTheFile", "ab\r\ncd\x1A\r\nef\r\n", {"ab", "cd"}},
                      LineCase{"CtrlZAfterLineEnd",
                               "ab\r\n\x1A"
                               "cd\r\n",
                               {"ab"}},
                      LineCase{"CtrlZBetweenCrAndLf", "ab\r\x1A\ncd", {"ab"}},
                      LineCase{"CtrlZFirst",
                               "\x1A"
                               "ab\r\n",
                               {}},
                      LineCase{"ZeroLength", "", {}},
                      LineCase{"OtherBytesKept", "\x80\xFF\t \x1B\r\n", {"\x80\xFF\t \x1B"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ImageReader, CrAndLfSplitAcrossReadsStillOneLineEnd) {
  // One byte per read: every CR and its LF arrive in different blocks.
  test::ScopedFileCalls scoped;
  // The real call is kept first, since the replacement below still needs it to do the reading.
  auto realRead = fileCalls().read;
  // The size asked for is ignored. A short read is no end of file, so the reader has to go on
  // until it gets 0.
  fileCalls().read = [realRead](int fd, void* data, std::size_t) { return realRead(fd, data, 1); };
  // The second CR after "cd" ends an empty line together with its LF. The NUL before "e" is
  // dropped, and "e" is still a line although Ctrl-Z follows at once.
  EXPECT_EQ(lines("ab\r\ncd\r\r\n\0e\x1A"s), (std::vector<std::string>{"ab", "cd", "", "e"}));
}

TEST_F(ImageReader, LineEndAtTheBoundaryOfALargeBlock) {
  std::string first(256 * 1024 - 1, 'x');  // the CR is the last byte of the first block
  // The LF is the first byte of the second block. Without memory of the CR before it, the next
  // line would come out as "\nnext".
  EXPECT_EQ(lines(first + "\r\nnext\r\n"), (std::vector<std::string>{first, "next"}));
}

TEST_F(ImageReader, InterruptedReadIsRetried) {
  test::ScopedFileCalls scoped;
  auto realRead = fileCalls().read;
  int calls = 0;
  // The return type is spelled out because the two returns differ: -1 is an int, the real call
  // gives ssize_t.
  fileCalls().read = [&, realRead](int fd, void* data, std::size_t size) -> ssize_t {
    // Odd calls fail, so the very first read is interrupted and so is the one after each success.
    // A reader that took -1 for the end would find no cell.
    if (++calls % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    return realRead(fd, data, size);
  };
  EXPECT_TRUE(read(crlf(eightRecords())));
}

// --- Record selection -------------------------------------------------------------------------

struct SelectionCase {
  const char* name;
  std::string line;
  bool selected;
};
void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << c.name;
}

class SelectedRecord : public ::testing::TestWithParam<SelectionCase> {};

// Selection looks at the length and the first five characters, the colon included. Digits, record
// type and checksum play no part, so a selected line may still be no valid record.
TEST_P(SelectedRecord, IsExactly43CharactersBeginning1042) {
  EXPECT_EQ(isSelectedRecord(GetParam().line), GetParam().selected);
}

// The first four are selected in spite of a wrong checksum, letters that are not hex or another
// type. Short42 and Long44 miss the length by one; in Long44 the extra character is a trailing
// blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectedRecord,
    ::testing::Values(
        SelectionCase{"Record", ":104200001800000000000000000000000000000096", true},
        SelectionCase{"WrongChecksum", ":104200001800000000000000000000000000000000", true},
        SelectionCase{"NotHex", ":10427GZZ1800000000000000000000000000000000", true},
        SelectionCase{"OtherType", ":104200051800000000000000000000000000000096", true},
        SelectionCase{"Short42", ":10420000180000000000000000000000000000009", false},
        SelectionCase{"Long44", ":104200001800000000000000000000000000000096 ", false},
        SelectionCase{"OtherAddress", ":104300001800000000000000000000000000000096", false},
        SelectionCase{"ByteCount08", ":0842000018000000000000000000000000000000AA", false},
        SelectionCase{"Empty", "", false}),
    [](const auto& param) { return std::string(param.param.name); });

// --- readImage --------------------------------------------------------------------------------

TEST_F(ImageReader, EightRecordsOfRelease18FillEveryCell) {
  ASSERT_TRUE(read(test::fixtureImage()));
  // Compares all 64 cells at once; the single checks after it name the first cell, the last listed
  // byte and the FF filling.
  EXPECT_EQ(cells, test::cellsOf(kFixtureBytes));
  EXPECT_EQ(cells[0], "18");
  EXPECT_EQ(cells[21], "1E");
  EXPECT_EQ(cells[63], "FF");
}

TEST_F(ImageReader, CellPositionsFollowTheWordLayout) {
  std::vector<std::string> records = eightRecords();
  ASSERT_TRUE(read(crlf(records)));
  for (int slot = 1; slot <= 8; ++slot) {
    for (int m = 0; m < 8; ++m) {
      // Nine characters come before the data: colon, count, address and type. A word takes four
      // digits, low byte first, so word m starts at 9 + 4m. For slot 2, word 1 that is character
      // 13, and the cell is 8 + 1 = 9.
      EXPECT_EQ(cells[8 * (slot - 1) + m], records[slot - 1].substr(9 + 4 * m, 2))
          << "slot " << slot << " word " << m;
    }
  }
  EXPECT_EQ(cells[9], "21");  // slot 2, word 1
}

TEST_F(ImageReader, LastLineWithoutLineEndIsSelected) {
  std::vector<std::string> records = eightRecords();
  // The iterator range leaves out the eighth record, which is then added bare. Its cells are 56 to
  // 63, so those show whether the unfinished line was taken.
  std::string bytes = crlf({kProgram}) + crlf({records.begin(), records.end() - 1}) + records[7];
  ASSERT_TRUE(read(bytes));
  EXPECT_EQ(cells[56], "80");
  EXPECT_EQ(cells[63], "87");
}

TEST_F(ImageReader, CrOnlyLineEndsRead) {
  std::string bytes;
  for (const std::string& line : eightRecords()) bytes += line + "\r";
  ASSERT_TRUE(read(bytes));
  EXPECT_EQ(cells[63], "87");
}

TEST_F(ImageReader, CtrlZEndsTheFileBeforeTheRecords) {
  // Ctrl-Z comes before the first record, so the reader sees a program line only and the version
  // cell stays empty.
  EXPECT_FALSE(read(crlf({kProgram}) + "\x1A" + crlf(eightRecords())));
  EXPECT_EQ(cells[0], "");
}

TEST_F(ImageReader, CtrlZAfterTheRecordsIsTheEnd) {
  std::vector<std::string> more = eightRecords(0x99);
  ASSERT_TRUE(read(crlf(eightRecords()) + "\x1A" + crlf(more)));
  EXPECT_EQ(cells[0], "18");
}

TEST_F(ImageReader, NulBytesAreDroppedFromARecord) {
  std::vector<std::string> records = eightRecords();
  // The length is given because a plain "\0\0" would make an empty string. With the NUL added at
  // the end the line has 46 bytes in the file and is 43 long only after dropping, so the NULs must
  // go before the length is checked.
  records[0].insert(5, std::string("\0\0", 2));
  records[0].push_back('\0');
  ASSERT_TRUE(read(crlf(records)));
  EXPECT_EQ(cells[0], "18");
}

TEST_F(ImageReader, MoreThanEightRecordsUseTheFirstEight) {
  std::vector<std::string> lines = eightRecords();
  // Records nine and ten repeat the addresses 4200h and 4210h. If they were used, cells 0 and 8
  // would turn into 99 and 77.
  lines.push_back(eepromLine(1, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}));
  lines.push_back(eepromLine(2, {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}));
  ASSERT_TRUE(read(crlf(lines)));
  EXPECT_EQ(cells[0], "18");
  EXPECT_EQ(cells[8], "20");
  EXPECT_EQ(cells[63], "87");
}

// Records out of address order are read by address: the file order would put EEPROM bytes at
// other addresses when saved.
TEST_F(ImageReader, RecordsOutOfOrderAreReadByAddress) {
  std::vector<std::string> records = eightRecords();
  // The record at 4210h comes first in the file and starts with 17. Taken in file order, cell 0
  // would be "17" and read() false; by address it is "18", and the 17 lands in cell 8.
  std::string at4210 = eepromLine(2, {0x17, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27});
  std::string at4200 = eepromLine(1, {0x18, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17});
  ASSERT_TRUE(read(crlf({at4210, at4200, records[2], records[3]})));
  EXPECT_EQ(cells[0], "18");
  EXPECT_EQ(cells[1], "11");
  EXPECT_EQ(cells[8], "17");
  EXPECT_EQ(cells[9], "21");
  EXPECT_EQ(cells[16], "30");

  std::string at4200Other = eepromLine(1, {0x17, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17});
  std::string at4210Release = eepromLine(2, {0x18, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27});
  // The reverse: now the first record in the file starts with 18 but lies at 4210h. Cell 0 must
  // come from 4200h, which has 17, so this is not the release.
  EXPECT_FALSE(read(crlf({at4210Release, at4200Other, records[2]})));
}

TEST_F(ImageReader, LowerCaseDigitsReachTheCellsUnchanged) {
  // Cells are copied as text, so their letters keep the case of the file. The checksum does not
  // fit either: these bytes would need 07.
  std::string lower = ":10420000180005000a000b00ff00fe00ab00cd0000";
  ASSERT_TRUE(read(crlf({lower})));
  EXPECT_EQ(cells[2], "0a");
  EXPECT_EQ(cells[4], "ff");
  EXPECT_EQ(cells[7], "cd");
}

TEST_F(ImageReader, NonHexAndBadChecksumAreTakenAsTheyAre) {
  // Cells are not checked to be hex, so code that turns a cell into a number must be ready for
  // text such as "1G".
  std::string odd = ":1042000018001G00zz00000000000000000000FFFF";
  std::vector<std::string> records = eightRecords();
  ASSERT_TRUE(read(crlf({odd, records[1], records[2]})));
  EXPECT_EQ(cells[1], "1G");
  EXPECT_EQ(cells[2], "zz");
}

TEST_F(ImageReader, ThreeRecordsOnlyLeaveCells24To63Empty) {
  std::vector<std::string> records = eightRecords();
  ASSERT_TRUE(read(crlf({kProgram, records[0], records[1], records[2], kEnd})));
  EXPECT_EQ(cells[23], "37");
  // Three records fill 3 * 8 = 24 cells. The others are empty strings, which tells a byte the file
  // does not have from an erased one, "FF".
  for (int i = 24; i < 64; ++i) EXPECT_EQ(cells[i], "") << "cell " << i;
}

TEST_F(ImageReader, ByteCount08RecordsAreReadByAddress) {
  // The count 08 makes the line start with ":0842", so the record list finds nothing and the
  // addresses decide. Four words fill cells 0 to 3; 4208h is eight bytes on, two for each cell,
  // which is cell 4.
  std::string eight = hexLine(0x4200, 0, {0x18, 0, 0x05, 0, 0x01, 0, 0x00, 0});
  std::string next = hexLine(0x4208, 0, {0x07, 0, 0x06, 0});
  ASSERT_TRUE(read(crlf({eight, next, kEnd})));
  EXPECT_EQ(cells[0], "18");
  EXPECT_EQ(cells[1], "05");
  EXPECT_EQ(cells[4], "07");
  EXPECT_EQ(cells[5], "06");
  EXPECT_EQ(cells[6], "");
}

TEST_F(ImageReader, FileExistsOnlyWhenItOpens) {
  EXPECT_FALSE(fileExists(kImage));
  // An empty file counts as existing: opening is what matters, not content.
  writeFile(kImage, "");
  EXPECT_TRUE(fileExists(kImage));
  EXPECT_FALSE(fileExists(""));
}

TEST_F(ImageReader, AVeryLongLineIsPassedOver) {
  // The line starts like a record and is longer than several read blocks. Its length rules it out,
  // and the lines behind it must still be found.
  std::string longLine = ":1042" + std::string(3 * 1024 * 1024, '0');
  ASSERT_TRUE(read(crlf({longLine}) + crlf(eightRecords())));
  EXPECT_EQ(cells[0], "18");
}

// The record list passes over most lines without looking at each one; the records it keeps, their
// line numbers and the count of selected lines must still be what a line-by-line reading gives.
struct RecordLayoutCase {
  // `bytes` is a function, so a layout of many blocks is built only when its test runs.
  const char* name;
  std::function<std::string()> bytes;
};
void PrintTo(const RecordLayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordLayout : public test::ScratchDirectory,
                     public ::testing::WithParamInterface<RecordLayoutCase> {};

// 16-byte program records, the bulk of a real image; `count` of them from `address`.
std::string programLines(int address, int count) {
  std::string text;
  // Addresses wrap at 10000h. A run from 0 that gets past 4200h has 16 lines of its own beginning
  // ":1042", at 4200h to 42F0h, and these are selected like any other.
  for (int n = 0; n < count; ++n)
    text += hexLine((address + 16 * n) & 0xFFFF, 0, std::vector<int>(16, (n * 7) & 255)) + "\r\n";
  return text;
}

TEST_P(RecordLayout, LineNumbersAndCountMatchALineByLineReading) {
  const std::string bytes = GetParam().bytes();
  writeFile(kImage, bytes);
  // The reference comes from readLines and isSelectedRecord, which have their own tests above.
  // Only the first eight line numbers are kept, while `selected` counts on.
  std::vector<long> expectedLines;
  long selected = 0, number = 0;
  readLines(kImage, [&](std::string_view line) {
    // Counted before the selection, so numbers start at 1 and take in the lines passed over.
    ++number;
    if (!isSelectedRecord(line)) return;
    ++selected;
    if (expectedLines.size() < kEepromRecords) expectedLines.push_back(number);
  });
  // With no record in it, a layout would pass without testing anything.
  ASSERT_GT(selected, 0) << "the layout holds no record";

  test::onEverySearchAndReadSize([&] {
    ImageRecords found = scanImage(kImage);
    EXPECT_EQ(found.selectedLines, selected);
    EXPECT_EQ(found.count, static_cast<int>(expectedLines.size()));
    // A wrong count does not stop the test, so the loop is bounded by both lists.
    for (int n = 0; n < found.count && n < static_cast<int>(expectedLines.size()); ++n) {
      EXPECT_EQ(found.lines[n], expectedLines[n]) << "record " << n + 1;
      EXPECT_TRUE(isSelectedRecord(found.slots[n])) << found.slots[n];
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RecordLayout,
    ::testing::Values(
        RecordLayoutCase{"AmongProgramLines",
                         [] {
                           return programLines(0, 300) + crlf(eightRecords()) +
                                  programLines(0x1000, 50) + crlf({kEnd});
                         }},
        // Records in the first, a middle and the last block, one across a block boundary; more
        // than eight, so the count goes on past the kept ones.
        RecordLayoutCase{"AcrossBlocks",
                         [] {
                           // 5001 lines of 45 bytes are 225045 bytes, which still leaves room
                           // before the block boundary at 262144.
                           std::string text = crlf({eightRecords()[0]}) + programLines(0, 5000);
                           std::size_t boundary = 256 * 1024;
                           std::string record = eightRecords()[1];
                           while (text.size() + 45 <= boundary - 20) text += programLines(0, 1);
                           // The loop stops no later than boundary - 20, so the subtraction cannot
                           // wrap. After the filler and its CR LF the record starts 18 bytes
                           // before the boundary: 18 characters lie in one block, 25 in the next.
                           text += std::string(boundary - 20 - text.size(), 'x') + "\r\n";
                           text += record + "\r\n";
                           // The 12000 lines are 540000 bytes, more than two blocks, so the later
                           // records lie well away from the kept ones.
                           text += programLines(0, 12000) + crlf(eightRecords()) +
                                   programLines(0, 3000);
                           return text + eightRecords()[2];  // the last line, without a line end
                         }},
        // Only a CR or a CR LF ends a line: ":1042" after a lone LF or inside a line is no start.
        RecordLayoutCase{"LineStartsOnlyAfterCr",
                         [] {
                           std::string rec = eightRecords()[0];
                           return programLines(0, 40) + "\n" + rec + "\r" + rec + "\r\n" + "ab" +
                                  rec + "\r\n" + "\r\n\r\n" + rec + "\n\r\n" + programLines(0, 40) +
                                  rec.substr(0, 42) + "\r" + rec + "0\r\n" + rec + "\r\n";
                         }},
        // A NUL dropped from a record, and a record before a Ctrl-Z with data after it.
        RecordLayoutCase{"NulAndCtrlZ",
                         [] {
                           std::string rec = eightRecords()[3];
                           // 44 bytes in the file, 43 once the NUL is dropped, so a search by raw
                           // length would miss it.
                           std::string withNul = rec.substr(0, 20) + '\0' + rec.substr(20);
                           return programLines(0, 100) + rec + "\r\n" + withNul + "\r\n" +
                                  programLines(0, 100) + rec + "\r\n" + std::string(1, '\0') + rec +
                                  "\r\n" + rec + std::string("\r\n\0\r\n", 5) + programLines(0, 3) +
                                  rec + "\r" + programLines(0, 3) + '\x1A' + rec + "\r\n";
                         }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vx
