// The image writer: checksums, rebuilt records, widening and the line-by-line copy.
#include "image/image_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "editor/image_messages.h"
#include "image_test_support.h"
#include "support/scripted_terminal.h"

namespace vx {
namespace {

using namespace std::string_literals;
using test::crlf;
using test::eepromLine;
using test::hexLine;
using test::kCreditLine;
using test::kImage;
using test::readFile;
using test::writeFile;

// --- Checksums --------------------------------------------------------------------------------

struct ChecksumCase {
  // Names the instance in the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  int slot;
  std::vector<int> eeprom;
  const char* checksum;
};

// Each instance puts one slot's eight cells through rebuildRecord and checks its last two
// characters three ways: against the literal, against recordChecksum, and against the helper that
// computes the sum on its own.
class RecordChecksum : public ::testing::TestWithParam<ChecksumCase> {};

// The other 56 cells stay "00", so a cell taken from the wrong slot changes the text and fails the
// last comparison.
TEST_P(RecordChecksum, OfTheRebuiltRecord) {
  const ChecksumCase& c = GetParam();
  EepromCells cells;
  cells.fill("00");
  // Slot s owns cells 8(s-1) to 8(s-1)+7; slot 8 therefore fills cells 56 to 63.
  for (int m = 0; m < 8; ++m) cells[8 * (c.slot - 1) + m] = test::cellsOf(c.eeprom)[m];
  std::string record = rebuildRecord(cells, c.slot);
  // A colon, 8 characters of length, address and type, 32 of data and 2 of checksum make 43. It
  // has to be an ASSERT, since substr(41) throws on a record shorter than 41 characters.
  ASSERT_EQ(record.size(), 43u);
  EXPECT_EQ(record.substr(41), c.checksum);
  // The first 41 characters are everything the checksum covers, without the checksum itself.
  EXPECT_EQ(recordChecksum(record.substr(0, 41)), c.checksum);
  EXPECT_EQ(record, eepromLine(c.slot, c.eeprom));  // the independent computation agrees
}

// The checksum is the two's complement of the low byte of the sum. Slot 1 with 18h sums 10h + 42h
// + 18h = 6Ah, giving 96h. Slot 8 with eight FFh sums to 8BAh, of which BAh counts, giving 46h.
// 9Fh makes the sum F1h, and the result must be printed as "0F", not "F". AEh makes it exactly
// 100h, which must come out as "00" and not as three digits.
INSTANTIATE_TEST_SUITE_P(
    PartCases, RecordChecksum,
    ::testing::Values(ChecksumCase{"Slot1Release18", 1, {0x18, 0, 0, 0, 0, 0, 0, 0}, "96"},
                      ChecksumCase{"Slot2AllZero", 2, {0, 0, 0, 0, 0, 0, 0, 0}, "9E"},
                      ChecksumCase{
                          "Slot8AllFF", 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "46"},
                      ChecksumCase{"LeadingZero", 1, {0x9F, 0, 0, 0, 0, 0, 0, 0}, "0F"},
                      ChecksumCase{"SumIs100h", 1, {0xAE, 0, 0, 0, 0, 0, 0, 0}, "00"}),
    [](const auto& param) { return std::string(param.param.name); });

// Malformed pairs must still give a checksum instead of an error. The malformed strings are
// compared with well-formed ones that have the value the pair should count as.
TEST(RecordChecksumText, PairsParseTheForgivingWay) {
  // Lower case counts as hex; "1G" counts 1; a pair starting with a non-digit counts 0.
  std::string lower = ":10420000ff00000000000000000000000000000000";
  std::string upper = ":10420000FF00000000000000000000000000000000";
  EXPECT_EQ(recordChecksum(lower.substr(0, 41)), recordChecksum(upper.substr(0, 41)));
  // "1G" stops at the G and counts 01h, so both sides sum to 53h.
  EXPECT_EQ(recordChecksum(":104200001G00000000000000000000000000000000"),
            recordChecksum(":104200000100000000000000000000000000000000"));
  // The 1 after the G is not picked up: the pair counts 0 although it holds a valid digit.
  EXPECT_EQ(recordChecksum(":10420000G100000000000000000000000000000000"),
            recordChecksum(":104200000000000000000000000000000000000000"));
  // Pins an absolute value, because the comparisons above would also hold for a function that
  // returns a constant: 10h + 42h = 52h, and 100h - 52h = AEh.
  EXPECT_EQ(recordChecksum(":104200000000000000000000000000000000000000"), "AE");
}

// Spells the whole record out, so the order of the fields is checked without help from hexLine.
TEST(RebuildRecord, TextOfSlot1) {
  EepromCells cells;
  cells.fill("00");
  cells[0] = "18";
  EXPECT_EQ(rebuildRecord(cells, 1), ":104200001800000000000000000000000000000096");
}

// Upper-case cells at even places and lower-case ones at odd places show that the case is kept and
// that every cell is followed by a high byte of 00.
TEST(RebuildRecord, AddressOfEachSlotAndCellsAsTheyAre) {
  EepromCells cells;
  for (int i = 0; i < 64; ++i) cells[i] = i % 2 ? "ab" : "CD";
  for (int slot = 1; slot <= 8; ++slot) {
    std::string record = rebuildRecord(cells, slot);
    // The slot number less one is the third digit of the address: slot 3 gives ":10422000", which
    // is length 10, address 4220 and type 00.
    EXPECT_EQ(record.substr(0, 9), ":1042" + std::to_string(slot - 1) + "000");
    EXPECT_EQ(record.substr(9, 8), "CD00ab00");
  }
}

// --- Widening ---------------------------------------------------------------------------------

TEST(WidenCells, OneCharacterCellsGetTheirLeadingZero) {
  // Only a cell of exactly one character is widened. An empty cell stays empty, a full one stays
  // as it is, and the letter case is kept. Cell 63 is included to show that the loop reaches the
  // end.
  EepromCells cells;
  cells[0] = "8";
  cells[1] = "5";
  cells[2] = "A";
  cells[3] = "0";
  cells[4] = "";
  cells[5] = "1E";
  cells[63] = "f";
  widenCells(cells);
  EXPECT_EQ(cells[0], "8");  // the version cell is never touched
  EXPECT_EQ(cells[1], "05");
  EXPECT_EQ(cells[2], "0A");
  EXPECT_EQ(cells[3], "00");
  EXPECT_EQ(cells[4], "");
  EXPECT_EQ(cells[5], "1E");
  EXPECT_EQ(cells[63], "0f");
}

// --- The copy ---------------------------------------------------------------------------------

class ImageWriter : public test::ScratchDirectory {
 protected:
  // Writes the image, then runs writeImage and returns what actual.hex holds.
  std::string write(const std::string& image, const EepromCells& cells) {
    // writeImage alone leaves its result in actual.hex and does not rename it over the image, so
    // both files can be read afterwards. The check is an EXPECT because ASSERT macros cannot be
    // used in a function that returns a value.
    writeFile(kImage, image);
    writeImage(kImage, cells);
    EXPECT_EQ(readFile(kImage), image) << "writeImage must not touch the image";
    return readFile(kTemporaryImage);
  }

  // Cell 0 holds 18h and cells 1 to 63 hold A1h to DFh, all different, so a cell written to the
  // wrong place shows up in the comparison.
  static EepromCells newCells() {
    std::vector<int> bytes;
    for (int i = 0; i < 64; ++i) bytes.push_back(i == 0 ? 0x18 : (0xA0 + i) & 255);
    return test::cellsOf(bytes);
  }
  static std::string newRecord(int slot) { return rebuildRecord(newCells(), slot); }
  // Valid records whose data differs from newCells() in every slot; a line that was copied instead
  // of replaced is therefore noticed.
  static std::vector<std::string> oldRecords() {
    std::vector<std::string> lines;
    for (int slot = 1; slot <= 8; ++slot) {
      lines.push_back(eepromLine(slot, {0x18, 1, 2, 3, 4, 5, 6, slot}));
    }
    return lines;
  }
};

// A line is replaced only when it is exactly 43 characters long and begins :1042. The image
// surrounds eight such lines with near misses and odd bytes.
TEST_F(ImageWriter, EveryOtherLinePassesThroughByteForByte) {
  std::vector<std::string> records = oldRecords();
  std::string program = hexLine(0, 0, {0x05, 0x28, 0x00, 0x00});
  std::string config = hexLine(0x400E, 0, {0x18, 0x3F});
  // One character short and one too long: both begin like a data-EEPROM record and must still be
  // copied as they are.
  std::string short42 = records[0].substr(0, 42);
  std::string long44 = records[1] + " ";
  std::string image = program + "\r\n" +              // program record
                      "\r\n" +                        // empty line
                      config + "\r" +                 // CR alone
                      short42 + "\r\n" +              // 42 characters beginning :1042
                      long44 + "\r\n" +               // 44 characters
                      "; comment \x80\xFF\t\r\n" +    // other bytes
                      "a\nb\n\r\n" +                  // lone LFs stay inside the line
                      crlf(records) + ":00000001FF";  // the end record without a line end
  // Apart from the replaced records, only line ends differ: the lone CR after the configuration
  // record becomes CR LF, and the last line gains the one it lacked.
  std::string expected = program + "\r\n" + "\r\n" + config + "\r\n" + short42 + "\r\n" + long44 +
                         "\r\n" + "; comment \x80\xFF\t\r\n" + "a\nb\n\r\n";
  for (int slot = 1; slot <= 8; ++slot) expected += newRecord(slot) + "\r\n";
  expected += ":00000001FF\r\n";
  EXPECT_EQ(write(image, newCells()), expected);
}

// A CR ends a line with or without an LF after it. "three\r\r\n" is therefore the line "three" and
// an empty line, and both are kept.
TEST_F(ImageWriter, EveryLineEndsInCrLf) {
  std::string image = "one\rtwo\r\nthree\r\r\nfour";
  EXPECT_EQ(write(image, newCells()), "one\r\ntwo\r\nthree\r\n\r\nfour\r\n");
}

// The literals that contain a NUL need the s suffix; as plain C strings they would end at it.
TEST_F(ImageWriter, NulBytesAreDroppedAndCtrlZEndsTheCopy) {
  std::vector<std::string> records = oldRecords();
  // DOS tools pad the end of a file with Ctrl-Z bytes and blank lines.
  std::string image =
      "a\0b\r\n"s + crlf(records) + ":00000001FF\r\n\x1A" + "\x1A\x1A\r\n  \0\t\r\n"s;
  // The NUL inside "a\0b" vanishes, and nothing from the first Ctrl-Z on is copied. That loses
  // nothing here, as only more marks, blanks, a NUL and line ends follow it.
  std::string expected = "ab\r\n";
  for (int slot = 1; slot <= 8; ++slot) expected += newRecord(slot) + "\r\n";
  expected += ":00000001FF\r\n";
  EXPECT_EQ(write(image, newCells()), expected);
}

TEST_F(ImageWriter, DataAfterCtrlZIsNotCutOff) {
  // The copy would end at the mark and lose the end-of-file record and whatever else follows.
  std::vector<std::string> records = oldRecords();
  std::string image = crlf(records) + "\x1A" + ":00000001FF\r\n";
  writeFile(kImage, image);
  try {
    writeImage(kImage, newCells());
    // ADD_FAILURE, unlike FAIL, does not return, so the two checks on the files below still run.
    ADD_FAILURE() << "an image with data after Ctrl-Z was copied";
  } catch (const SystemFailure& failure) {
    EXPECT_STREQ(failure.what(),
                 "The image holds data after an end-of-file mark (Ctrl-Z): not saved");
  }
  EXPECT_EQ(readFile(kImage), image);
  // The records before the mark may already have been written when the data behind it is found, so
  // the partial copy has to be removed.
  EXPECT_FALSE(test::exists(kTemporaryImage));
}

TEST_F(ImageWriter, TheKthSelectedLineGetsTheKthAddress) {
  // The file carries its records at 4230h, 4200h, 4210h ...: the k-th line gets 4200h + 10h(k-1).
  std::vector<std::string> records = oldRecords();
  // The first line carries 4230h but is the first one selected, so it gets slot 1's record at
  // 4200h. The old address plays no part.
  std::vector<std::string> shuffled{records[3], records[0], records[1], records[2],
                                    records[4], records[5], records[6], records[7]};
  std::string expected;
  for (int slot = 1; slot <= 8; ++slot) expected += newRecord(slot) + "\r\n";
  EXPECT_EQ(write(crlf(shuffled), newCells()), expected);
  EXPECT_EQ(expected.substr(0, 9), ":10420000");
}

// The count goes up only on selected lines: "middle" stands between the first and second record
// and does not use up a slot.
TEST_F(ImageWriter, FewerThanEightRecordsReplaceOnlyThose) {
  std::vector<std::string> records = oldRecords();
  std::string image = crlf({"before", records[0], "middle", records[1], records[2], "after"});
  std::string expected =
      crlf({"before", newRecord(1), "middle", newRecord(2), newRecord(3), "after"});
  EXPECT_EQ(write(image, newCells()), expected);
}

// There are cells for eight records only. A ninth matching line has no slot and keeps its old
// text, even though it carries slot 1's address.
TEST_F(ImageWriter, MoreThanEightRecordsCopyTheLaterOnesUnchanged) {
  std::vector<std::string> records = oldRecords();
  std::string ninth = eepromLine(1, {0x99, 0, 0, 0, 0, 0, 0, 0});
  std::string tenth = eepromLine(2, {0x77, 0, 0, 0, 0, 0, 0, 0});
  std::vector<std::string> lines = records;
  lines.push_back(ninth);
  lines.push_back(tenth);
  std::vector<std::string> expected;
  for (int slot = 1; slot <= 8; ++slot) expected.push_back(newRecord(slot));
  expected.push_back(ninth);
  expected.push_back(tenth);
  EXPECT_EQ(write(crlf(lines), newCells()), crlf(expected));
}

// Neither the address FF, the type ZZ nor the x data is hex or a valid field. Length and beginning
// decide, and the old content is not checked.
TEST_F(ImageWriter, SelectedLinesAreReplacedWhateverTheyHeld) {
  std::string odd = ":1042FFZZ1800xxxxxxxxxxxxxxxxxxxxxxxxxxxx00";
  ASSERT_EQ(odd.size(), 43u);
  EXPECT_EQ(write(crlf({odd}), newCells()), crlf({newRecord(1)}));
}

TEST_F(ImageWriter, LowerCaseCellsAreWrittenAsTheyAreWithAnUpperCaseChecksum) {
  EepromCells cells = newCells();
  // Cell 22 is the seventh of slot 3 (cells 16 to 23), and cell 63 is the last of slot 8.
  cells[22] = "ab";
  cells[63] = "a0";
  std::string out = write(crlf(oldRecords()), cells);
  // Each output line takes 43 + 2 = 45 bytes, so the third record starts at byte 90. Within it,
  // each cell takes four characters after the nine of the head, which puts cell 22 at 9 + 24 = 33.
  std::string record3 = out.substr(2 * 45, 43);
  EXPECT_EQ(record3.substr(9 + 4 * 6, 4), "ab00");
  std::string record8 = out.substr(7 * 45, 43);
  std::string upper = eepromLine(8, {0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xA0});
  // Lower case changes the text but not the sum, so the checksum equals that of the upper-case
  // record: the bytes add up to 75Fh, and 100h - 5Fh = A1h.
  EXPECT_EQ(record8, upper.substr(0, 37) + "a000" + upper.substr(41));
  EXPECT_EQ(record8.substr(41), "A1");
}

// The old file is much longer than the 360 bytes of the new one. Writing over it without
// truncation would leave 10000 bytes.
TEST_F(ImageWriter, AnExistingActualHexIsReplacedNotWrittenInto) {
  writeFile(kTemporaryImage, std::string(10000, 'x'));
  EXPECT_EQ(write(crlf(oldRecords()), newCells()).size(), 8u * 45);
}

// The line begins with a colon, as a record does, but is over 3 MiB long. It comes once with a
// line end and once at the end of the file without one.
TEST_F(ImageWriter, LongLinesStreamThrough) {
  std::string big(3 * 1024 * 1024 + 17, 'p');
  big[0] = ':';
  std::string image = crlf({big}) + crlf(oldRecords()) + big;
  std::string expected = crlf({big});
  for (int slot = 1; slot <= 8; ++slot) expected += newRecord(slot) + "\r\n";
  expected += big + "\r\n";
  EXPECT_EQ(write(image, newCells()), expected);
}

TEST_F(ImageWriter, ShortAndInterruptedWritesStillWriteEverything) {
  test::ScopedFileCalls scoped;
  auto realWrite = fileCalls().write;
  int calls = 0;
  // Every third call is interrupted and writes nothing; the others take at most 7 bytes. The
  // writer must repeat the first kind and go on after the bytes taken in the second.
  fileCalls().write = [&, realWrite](int fd, const void* data, std::size_t size) -> ssize_t {
    if (++calls % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    return realWrite(fd, data, size < 7 ? size : 7);
  };
  std::string image = test::fixtureImage();
  std::string expected;
  {
    // The expected text is made with the real calls. The inner scope gives the faulty write back
    // at its end, so only the second run below goes through it.
    test::ScopedFileCalls real;
    fileCalls() = realFileCalls();
    expected = write(image, newCells());
  }
  EXPECT_EQ(write(image, newCells()), expected);
  // Shows that the faulty write was really in use; otherwise the comparison would prove nothing.
  EXPECT_GT(calls, 100);
}

TEST_F(ImageWriter, ARecordThatCannotBeRebuiltIsRefused) {
  // The image has four records, the cells only three (it changed since it was read).
  std::vector<std::string> records = oldRecords();
  std::string image = crlf({records[0], records[1], records[2], records[3]});
  EepromCells cells = newCells();
  // Leaves slots 1 to 3 complete. The image's fourth record needs cells 24 to 31, which are now
  // empty.
  for (int i = 24; i < 64; ++i) cells[i] = "";
  writeFile(kImage, image);
  try {
    writeImage(kImage, cells);
    FAIL() << "no SystemFailure";
  } catch (const SystemFailure& failure) {
    EXPECT_STREQ(failure.what(),
                 "Data-EEPROM record 4 cannot be rebuilt: cells 24 to 31 are not two "
                 "characters each");
  }
  // Three good records come before the refusal, yet no part of the copy may stay behind.
  EXPECT_FALSE(test::exists(kTemporaryImage));
  EXPECT_EQ(readFile(kImage), image);
}

// The message is the system's text alone, and no empty actual.hex is left.
TEST_F(ImageWriter, AMissingImageIsASystemFailure) {
  try {
    writeImage(kImage, newCells());
    FAIL() << "no SystemFailure";
  } catch (const SystemFailure& failure) {
    EXPECT_STREQ(failure.what(), "No such file or directory");
  }
  EXPECT_FALSE(test::exists(kTemporaryImage));
}

// Closes the circle: the written file becomes the image, and readImage must return the very cells
// that went in. srec_cat then judges the file independently of this program, as it rejects Intel
// HEX lines with a wrong checksum.
TEST_F(ImageWriter, ReadBackGivesTheCommittedCellsAndSrecCatAcceptsIt) {
  EepromCells cells = newCells();
  std::string image = test::fixtureImage();
  std::string out = write(image, cells);
  writeFile(kImage, out);
  ScriptedTerminal term;
  Console con(term);
  EepromCells back;
  ASSERT_TRUE(readImage(con, kImage, "18", back, kCreditLine));
  EXPECT_EQ(back, cells);
  ASSERT_TRUE(test::haveProgram("srec_cat")) << "Debian package srecord is needed";
  EXPECT_EQ(test::runProcess({"srec_cat", kImage, "-Intel", "-o", "/dev/null", "-Intel"}).exitCode,
            0);
}

}  // namespace
}  // namespace vx
