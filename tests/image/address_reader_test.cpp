// The reading by address: line numbers after long runs of short lines on every step of the
// search, records across blocks and reads, and what it finds of records that cannot be trusted.
#include "image/address_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "image/image_form.h"
#include "image/line_scanner.h"
#include "image_test_support.h"

namespace vx {
namespace {

using test::hexLine;
using test::kImage;
using test::writeFile;

// The 16 bytes of EEPROM record `slot` (1 to 8): cells 8(slot-1) and on, high bytes 00.
std::vector<int> eepromWords(int slot) {
  std::vector<int> words;
  for (int m = 0; m < 8; ++m) words.insert(words.end(), {0x10 * (slot + 1) + m, 0});
  if (slot == 1) words[0] = 0x18;
  return words;
}

struct LineCase {
  const char* name;
  std::function<std::string()> before;  // what comes before the record under test
  long lines;                           // how many lines that is
};
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class AddressLines : public test::ScratchDirectory,
                     public ::testing::WithParamInterface<LineCase> {};

TEST_P(AddressLines, NumbersStayRightOnEveryStepOfTheSearch) {
  const LineCase& c = GetParam();
  std::string bad = hexLine(0x4210, 0, eepromWords(2));
  bad.back() = bad.back() == '0' ? '1' : '0';
  const std::string bytes = c.before() + hexLine(0x4200, 0, eepromWords(1)) + "\n" + bad + "\r\n" +
                            std::string(70000, '\n') + hexLine(0x4220, 0, eepromWords(3)) + "\r";
  writeFile(kImage, bytes);
  test::onEverySearchAndReadSize([&] {
    const AddressReading r = readByAddress(kImage);
    ASSERT_EQ(r.records.size(), 3u);
    EXPECT_EQ(r.records[0].line, c.lines + 1);
    EXPECT_EQ(r.records[1].line, c.lines + 2);
    EXPECT_EQ(r.records[2].line, c.lines + 2 + 70000 + 1);
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0].kind, AddressIssue::Kind::badEepromChecksum);
    EXPECT_EQ(r.issues[0].line, c.lines + 2);
    EXPECT_EQ(r.cells[0], "18");
    EXPECT_EQ(r.cells[8], "30");
    EXPECT_EQ(r.cells[23], "47");
    EXPECT_EQ(r.places[23].size(), 1u);
    EXPECT_EQ(r.cells[24], "");
  });
}

// Line ends of all three kinds in turn, never a CR right before an LF of the next.
std::string emptyLines(int count) {
  const char* ends[] = {"\r\n", "\n", "\r"};
  std::string text;
  for (int i = 0; i < count; ++i) text += ends[i % 3];
  return text;
}

std::string programLines(int count, const char* end) {
  std::string text;
  for (int n = 0; n < count; ++n)
    text += hexLine((32 * n) & 0x3FFF, 0, std::vector<int>(32, (n * 7) & 255)) + end;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, AddressLines,
    ::testing::Values(LineCase{"EmptyLines", [] { return emptyLines(4096); }, 4096},
                      LineCase{"ThirtyTwoByteLinesCrLf", [] { return programLines(300, "\r\n"); },
                               300},
                      LineCase{"ThirtyTwoByteLinesLf", [] { return programLines(300, "\n"); }, 300},
                      LineCase{"ThirtyTwoByteLinesCr", [] { return programLines(300, "\r"); }, 300},
                      LineCase{"UpperAddressAndBlanks",
                               [] {
                                 return hexLine(0, 4, {0, 1}) + "\n" + programLines(40, "\n") +
                                        hexLine(0x4200, 0, std::vector<int>(16, 0x55)) + "\r\n" +
                                        hexLine(0, 4, {0, 0}) + "\n" + emptyLines(7);
                               },
                               50}),
    [](const auto& param) { return std::string(param.param.name); });

// The record list of the same pass must be what the record list's own reading gives.
class AddressReader : public test::ScratchDirectory {};

TEST_F(AddressReader, PassListsWhatTheRecordListReads) {
  std::string rec = test::eepromLine(1, {0x18, 1, 2, 3, 4, 5, 6, 7});
  const std::string bytes = programLines(40, "\n") + rec + "\r" + rec + "\r\n" + "ab" + rec +
                            "\r\n" + "\r\n\r\n" + rec + "\n\r\n" + programLines(40, "\r\n") +
                            rec.substr(0, 42) + "\r" + rec + "0\r\n" + rec;
  writeFile(kImage, bytes);
  const ImageRecords list = scanImage(kImage);
  const AddressReading r = readByAddress(kImage);
  EXPECT_FALSE(r.listNeedsOwnPass);
  EXPECT_EQ(r.listed.count, list.count);
  EXPECT_EQ(r.listed.selectedLines, list.selectedLines);
  for (int n = 0; n < list.count; ++n) {
    EXPECT_EQ(r.listed.lines[n], list.lines[n]) << n;
    EXPECT_EQ(r.listed.slots[n], list.slots[n]) << n;
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(r.listedOffsets[n]), 43), list.slots[n]);
  }
}

TEST_F(AddressReader, SegmentAddressesPutRecordsAnywhereInTheEeprom) {
  // Segment 0420h: offset 0000 is byte address 4200h.
  writeFile(kImage, hexLine(0, 2, {0x04, 0x20}) + "\n" + hexLine(0, 0, eepromWords(1)) + "\n" +
                        hexLine(0, 4, {0, 1}) + "\n" + hexLine(0x4210, 0, eepromWords(2)) + "\n");
  const AddressReading r = readByAddress(kImage);
  EXPECT_EQ(r.cells[0], "18");
  EXPECT_EQ(r.cells[8], "");  // upper address 1: not the EEPROM
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// The maker's eight records under upper address 1 lie at 14200h: not the EEPROM, so the record
// list is not their reading and the image holds no cell.
TEST_F(AddressReader, TheMakersRecordsUnderAnotherUpperAddressAreNoEeprom) {
  std::vector<std::string> lines = {hexLine(0, 4, {0, 1})};
  for (int slot = 1; slot <= 8; ++slot)
    lines.push_back(hexLine(0x4200 + 16 * (slot - 1), 0, eepromWords(slot)));
  lines.push_back(":00000001FF");
  writeFile(kImage, test::crlf(lines));
  const ImageReading r = readImageFile(kImage);
  EXPECT_EQ(r.form, ImageForm::byAddress);
  EXPECT_EQ(r.records.count, 8);
  EXPECT_EQ(r.cells[0], "");

  lines[0] = hexLine(0, 4, {0, 0});
  writeFile(kImage, test::crlf(lines));
  EXPECT_EQ(readImageFile(kImage).form, ImageForm::recordList);
}

}  // namespace
}  // namespace vx
