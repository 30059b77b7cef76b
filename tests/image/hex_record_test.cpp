// The record parser: the bytes of a record line and its checksum, against a sum made here.
#include "image/hex_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace vx {
namespace {

// The byte values of the pairs after the colon, read here digit by digit.
std::vector<int> pairsOf(const std::string& line) {
  // Takes valid hex digits only: a character outside 0-9 and a-f is counted as upper case.
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  std::vector<int> bytes;
  // Starts behind the colon and drops a last digit without a partner: ":00000001FF" gives the five
  // bytes 0, 0, 0, 1, 255.
  for (std::size_t i = 1; i + 1 < line.size(); i += 2)
    bytes.push_back(16 * digit(line[i]) + digit(line[i + 1]));
  return bytes;
}

// The expected count and data are worked out from `line`; address, type and the checksum verdict
// are written out by hand.
struct RecordCase {
  const char* name;
  std::string line;
  int address;
  int type;
  bool checksumOk;
};
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.name;
}

class HexRecordLine : public ::testing::TestWithParam<RecordCase> {};

TEST_P(HexRecordLine, BytesAndChecksumAgreeWithASumMadeByHand) {
  const RecordCase& c = GetParam();
  HexRecord record;
  // Fatal on failure, because the checks below read what the parse has put into `record`.
  ASSERT_EQ(parseHexRecord(c.line, record), RecordParse::record);
  const std::vector<int> bytes = pairsOf(c.line);
  EXPECT_EQ(record.count(), bytes[0]);
  EXPECT_EQ(record.address(), c.address);
  EXPECT_EQ(record.type(), c.type);
  // Pairs 0 to 3 are count, address high, address low and type, so the data starts at pair 4.
  for (int k = 0; k < record.count(); ++k) EXPECT_EQ(record.data(k), bytes[4 + k]) << k;
  int sum = 0;
  // The last pair is the checksum itself and stays out of the sum.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  EXPECT_EQ(record.sumBeforeChecksum(), sum % 256);
  EXPECT_EQ(record.checksumOk(), (sum + bytes.back()) % 256 == 0);
  EXPECT_EQ(record.checksumOk(), c.checksumOk);
  // The outer remainder is for sums that are multiples of 256: 10h + 42h + AEh is 256, 256 - 0 is
  // 256 again, and the second % 256 makes it 00.
  EXPECT_EQ(checksumFor(sum), (256 - sum % 256) % 256);
  // The data-EEPROM record's own checksum text comes from the same sum.
  if (c.line.size() == kRecordLength) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", (256 - sum % 256) % 256);
    // The first 41 characters are the record without its checksum digits, so a wrong checksum does
    // not matter here: 4210h sums to 122 and gives 86, though its line carries 96.
    EXPECT_EQ(recordChecksum(c.line.substr(0, 41)), text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HexRecordLine,
    ::testing::Values(RecordCase{"EepromRecordRelease18",
                                 ":104200001800000000000000000000000000000096", 0x4200, 0, true},
                      RecordCase{"EepromRecordWrongChecksum",
                                 ":104210001800000000000000000000000000000096", 0x4210, 0, false},
                      RecordCase{"LowerCaseDigits", ":10420000180005000a000b00ff00fe00ab00cd0007",
                                 0x4200, 0, true},
                      RecordCase{"SumOfExactly256GivesZero",
                                 ":10420000AE00000000000000000000000000000000", 0x4200, 0, true},
                      RecordCase{"EndRecord", ":00000001FF", 0, 1, true},
                      RecordCase{"UpperAddress", ":020000040001F9", 0, 4, true},
                      RecordCase{"UpperAddressDamaged", ":020000040000FB", 0, 4, false},
                      RecordCase{"SegmentAddress", ":020000020420D8", 0, 2, true},
                      RecordCase{"ProgramRecord", ":0400100005280000BF", 0x0010, 0, true}),
    [](const auto& param) { return std::string(param.param.name); });

struct NotRecordCase {
  const char* name;
  std::string line;
  RecordParse parse;
};
void PrintTo(const NotRecordCase& c, std::ostream* os) {
  *os << c.name;
}

class HexRecordRefused : public ::testing::TestWithParam<NotRecordCase> {};

TEST_P(HexRecordRefused, IsNoRecordOfItsByteCount) {
  HexRecord record;
  EXPECT_EQ(parseHexRecord(GetParam().line, record), GetParam().parse);
}

// A record is a colon and whole pairs, so its length is odd, and at least 11. A count of 10h needs
// 16 data bytes, more than CountTooLarge has. CountInWords says 08 but carries 16 bytes, which is
// eight words, and gets a result of its own. The longest record has 255 data bytes, 260 pairs in
// all; the last case goes past that.
INSTANTIATE_TEST_SUITE_P(
    Lines, HexRecordRefused,
    ::testing::Values(NotRecordCase{"EvenLength", ":00000001FF0", RecordParse::notARecord},
                      NotRecordCase{"TooShort", ":000000F", RecordParse::notARecord},
                      NotRecordCase{"NotHex", ":10427GZZ1800000000000000000000000000000000",
                                    RecordParse::notARecord},
                      NotRecordCase{"BlankInside", ":0000 001FF", RecordParse::notARecord},
                      NotRecordCase{"CountTooLarge", ":10420000180000000000000000000000000000",
                                    RecordParse::notARecord},
                      NotRecordCase{"CountInWords",
                                    ":08210000" + std::string("1800") + std::string(28, '0') + "00",
                                    RecordParse::wordCounted},
                      NotRecordCase{"LongerThanAnyRecord", ":" + std::string(2 * 261, '0') + "0",
                                    RecordParse::notARecord}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vx
