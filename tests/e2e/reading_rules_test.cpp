// How the real binary reads an image, pinned through --show --json and --set: which records it
// trusts, which it warns of, and the line numbers its warnings give.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/pty_screen.h"
#include "e2e/rule_runs.h"
#include "support/hex_fixture.h"

namespace vx::e2e {
namespace {

using nlohmann::json;

// The summary of an image the editor refuses: exit status 1, its refusals in the summary.
json refusedSummaryOf(const std::filesystem::path& dir, const std::string& name) {
  const ProgramRun run = runInFolder(dir, "$VX --show --json " + name);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  const json summary = json::parse(run.out, nullptr, false);
  EXPECT_TRUE(summary.contains("refused")) << run.out;
  return summary;
}

// The example image's 64 cells as the words a chip read back gives: each cell's byte, then 00.
std::vector<int> exampleWords() {
  std::string digits = test::kGoodFirstCells;
  digits.resize(128, 'F');
  std::vector<int> words;
  for (std::size_t cell = 0; cell < 64; ++cell) {
    words.push_back(std::stoi(digits.substr(2 * cell, 2), nullptr, 16));
    words.push_back(0);
  }
  return words;
}

// The EEPROM's words as records of `bytes` bytes each from 4200h.
std::vector<std::string> eepromLines(const std::vector<int>& words, std::size_t bytes) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < words.size(); at += bytes)
    lines.push_back(hexRecord(
        0x4200 + static_cast<int>(at), 0,
        {words.begin() + static_cast<long>(at), words.begin() + static_cast<long>(at + bytes)}));
  return lines;
}

// The settings --show --json gives for the example image.
json exampleSettings(const std::filesystem::path& dir) {
  test::writeFile(dir / "example.hex", exampleImage());
  return summaryOf(dir, "example.hex")["settings"];
}

json warning(const std::string& code, const std::string& message) {
  return {{"code", code}, {"setting", nullptr}, {"message", message}};
}

// ---- the record that sets the upper address ----------------------------------------------------

struct UpperAddressCase {
  const char* name;
  const char* record;  // the image's first line
  bool sound;
};
void PrintTo(const UpperAddressCase& c, std::ostream* out) {
  *out << c.name;
}

class UpperAddressRecord : public RuleFolder,
                           public ::testing::WithParamInterface<UpperAddressCase> {};

// Where the EEPROM lies depends on that record: with a damaged checksum the summary warns of it
// and a --set changes nothing; a sound one takes the change.
TEST_P(UpperAddressRecord, DamagedChecksumIsWarnedOfAndRefusesEveryChange) {
  // Line feeds alone are not the maker's layout: the image is read by address.
  std::vector<std::string> lines = exampleLines();
  lines[0] = GetParam().record;
  const std::string image = joinLines(lines, "\n");
  put("img.hex", image);
  const std::string refusal =
      "img.hex: line 1: the record that sets the upper address is not valid: where the EEPROM "
      "lies cannot be trusted";

  const json summary =
      GetParam().sound ? summaryOf(dir, "img.hex") : refusedSummaryOf(dir, "img.hex");
  const ProgramRun set = runInFolder(dir, "$VX --set minutes=44 img.hex");
  if (GetParam().sound) {
    EXPECT_EQ(summary["warnings"], json::array());
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "minutes 30 -> 44\n");
    EXPECT_EQ(summaryOf(dir, "img.hex")["settings"]["minutes"], 44);
  } else {
    EXPECT_EQ(summary["warnings"], json::array({warning("checksum-address", refusal)}));
    expectRefused(set, refusal + "\nimg.hex is left as it was\n");
    EXPECT_EQ(read("img.hex"), image);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, UpperAddressRecord,
    ::testing::Values(UpperAddressCase{"LinearAddressDamaged", ":020000040000FB", false},
                      UpperAddressCase{"SegmentAddressDamaged", ":020000020000FD", false},
                      UpperAddressCase{"LinearAddressSound", ":020000040000FA", true},
                      UpperAddressCase{"SegmentAddressSound", ":020000020000FC", true}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- words whose high byte is not 00 -----------------------------------------------------------

struct HighByteCase {
  const char* name;
  int cell;
  int high;
  const char* message;
};
void PrintTo(const HighByteCase& c, std::ostream* out) {
  *out << c.name;
}

class HighByteOfAWord : public RuleFolder, public ::testing::WithParamInterface<HighByteCase> {};

// The chip keeps only a word's low byte: the summary says so, and the settings are the low bytes.
TEST_P(HighByteOfAWord, IsWarnedOfAndTheLowByteIsTheCell) {
  std::vector<int> words = exampleWords();
  words[2 * static_cast<std::size_t>(GetParam().cell) + 1] = GetParam().high;
  std::vector<std::string> lines = exampleLines();
  const std::vector<std::string> eeprom = eepromLines(words, 16);
  std::copy(eeprom.begin(), eeprom.end(), lines.begin() + 6);
  put("img.hex", joinLines(lines, "\n"));

  const json summary = summaryOf(dir, "img.hex");
  EXPECT_EQ(summary["warnings"], json::array({warning("high-byte", GetParam().message)}));
  EXPECT_EQ(summary["settings"], exampleSettings(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Cells, HighByteOfAWord,
    ::testing::Values(HighByteCase{"OfTheMinutes", 1, 0x01,
                                   "img.hex: line 7: the high byte of cell 1 is 01, not 00; the "
                                   "chip keeps only the low byte"},
                      HighByteCase{"OfTheSeconds", 21, 0xFF,
                                   "img.hex: line 9: the high byte of cell 21 is FF, not 00; the "
                                   "chip keeps only the low byte"},
                      HighByteCase{"OfACellNoSettingUses", 40, 0x80,
                                   "img.hex: line 12: the high byte of cell 40 is 80, not 00; the "
                                   "chip keeps only the low byte"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- EEPROM records after the end record -------------------------------------------------------

struct AfterEndCase {
  const char* name;
  const char* lineEnd;
  const char* code;
  const char* message;
};
void PrintTo(const AfterEndCase& c, std::ostream* out) {
  *out << c.name;
}

class RecordAfterTheEnd : public RuleFolder, public ::testing::WithParamInterface<AfterEndCase> {};

// A record for cells 0 to 7 with other minutes after the end record: warned of, its bytes not
// taken, and a save copies it as it is.
TEST_P(RecordAfterTheEnd, IsWarnedOfItsBytesAreNotTakenAndASaveKeepsIt) {
  const std::string after = test::withChecksum(":1042000018002C00010000000100040007000000");
  std::vector<std::string> lines = exampleLines();
  lines.push_back(after);
  put("img.hex", joinLines(lines, GetParam().lineEnd));

  const json summary = summaryOf(dir, "img.hex");
  EXPECT_EQ(summary["warnings"], json::array({warning(GetParam().code, GetParam().message)}));
  EXPECT_EQ(summary["settings"], exampleSettings(dir));

  const ProgramRun set = runInFolder(dir, "$VX --set ch1.key=9 img.hex");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "ch1.key 1 -> 9\n");
  const std::string saved = read("img.hex");
  const std::string tail =
      ":00000001FF" + std::string(GetParam().lineEnd) + after + GetParam().lineEnd;
  ASSERT_GE(saved.size(), tail.size());
  EXPECT_EQ(saved.substr(saved.size() - tail.size()), tail);
  EXPECT_EQ(summaryOf(dir, "img.hex")["settings"]["minutes"], 30);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RecordAfterTheEnd,
    ::testing::Values(
        AfterEndCase{"ReadByAddress", "\n", "after-end",
                     "img.hex: line 16: a record after the end record is passed over"},
        AfterEndCase{"MakersLayout", "\r\n", "records-extra",
                     "9 data-EEPROM records: the first 8 are used, the 9th and "
                     "later are ignored and copied as they are"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- a file of 64 bytes
// --------------------------------------------------------------------------

// 64 bytes are a raw EEPROM dump only when they do not begin with ":".
TEST_F(RuleFolder, SixtyFourBytesBeginningWithAColonAreIntelHex) {
  const std::string text =
      ":1042000018001E000100000001000400070000006B\n:00000001FF\n" + std::string(8, '\n');
  ASSERT_EQ(text.size(), 64u);
  put("img.hex", text);
  // One record holds cells 0 to 7 only: the editor refuses the image for the rest.
  const json summary = refusedSummaryOf(dir, "img.hex");
  EXPECT_EQ(summary["version"], "18");
  EXPECT_EQ(summary["records"], 1);
  EXPECT_EQ(summary["settings"]["minutes"], 30);
  EXPECT_EQ(summary["settings"]["device-id"], "47");

  // The same bytes but the first: the dump's cell 0 is that byte, "X".
  put("dump.bin", "X" + text.substr(1));
  const ProgramRun dump = runInFolder(dir, "$VX --show --json dump.bin");
  const json dumped = json::parse(dump.out, nullptr, false);
  EXPECT_EQ(dumped["version"], "58") << dump.out << dump.err;
  EXPECT_EQ(dumped["version-matches"], false);
}

// ---- one of a setting's two cells missing
// --------------------------------------------------------

class CellOfTheDeviceId : public RuleFolder, public ::testing::WithParamInterface<int> {};

// The device ID needs cells 5 and 6: with either missing it has no value, and the summary says
// which cell is missing; every other setting is read.
TEST_P(CellOfTheDeviceId, MissingGivesNoValueAndItsWarnings) {
  const int missing = GetParam();
  const std::vector<int> words = exampleWords();
  std::vector<std::string> lines = exampleLines();
  lines.resize(6);  // up to the EEPROM
  for (int cell = 0; cell < 64; ++cell)
    if (cell != missing)
      lines.push_back(
          hexRecord(0x4200 + 2 * cell, 0, {words[2 * static_cast<std::size_t>(cell)], 0}));
  lines.push_back(":00000001FF");
  put("img.hex", joinLines(lines, "\n"));

  const json summary = refusedSummaryOf(dir, "img.hex");
  const std::string cell = std::to_string(missing);
  EXPECT_EQ(
      summary["warnings"],
      json::array({warning("cells-missing", "img.hex: cell " + cell +
                                                " is not in the image; the settings need 0 "
                                                "to 21"),
                   {{"code", "setting-missing"},
                    {"setting", "device-id"},
                    {"message", "device-id: the image holds no value (cell " + cell + ")"}}}));
  json expected = exampleSettings(dir);
  expected["device-id"] = nullptr;
  EXPECT_EQ(summary["settings"], expected);
}

INSTANTIATE_TEST_SUITE_P(Cells, CellOfTheDeviceId, ::testing::Values(6, 5), [](const auto& p) {
  return std::string(p.param == 6 ? "Second" : "First") + "Missing";
});

// ---- line numbers after many short lines
// ---------------------------------------------------------

struct ShortLinesCase {
  const char* name;
  int lines;
  std::size_t bytes;  // data bytes of each program line: 2 make 16 bytes with the CR, 10 make 32
};
void PrintTo(const ShortLinesCase& c, std::ostream* out) {
  *out << c.name;
}

class LineNumbersAfterShortLines : public RuleFolder,
                                   public ::testing::WithParamInterface<ShortLinesCase> {};

// Lines ended by CR alone whose lengths divide 32 end exactly where a block of the search ends:
// the warnings after hundreds of them still name their own lines.
TEST_P(LineNumbersAfterShortLines, WarningsNameTheirOwnLines) {
  const int count = GetParam().lines;
  std::vector<std::string> lines;
  for (int n = 0; n < count; ++n)
    lines.push_back(hexRecord(n * static_cast<int>(GetParam().bytes), 0,
                              std::vector<int>(GetParam().bytes, n & 0xFF)));
  ASSERT_EQ(32 % (lines[0].size() + 1), 0u) << lines[0];
  std::vector<int> words = exampleWords();
  words[2 * 1 + 1] = 0x01;
  words[2 * 50 + 1] = 0x02;
  for (const std::string& line : eepromLines(words, 32)) lines.push_back(line);
  lines.push_back(":00000001FF");
  lines.push_back(hexRecord(0x4200, 0, {0x19, 0}));
  put("img.hex", joinLines(lines, "\r"));

  const auto at = [&](int line) { return "img.hex: line " + std::to_string(count + line) + ": "; };
  const json summary = summaryOf(dir, "img.hex");
  EXPECT_EQ(summary["warnings"],
            json::array({warning("high-byte", at(1) + "the high byte of cell 1 is 01, not 00; "
                                                      "the chip keeps only the low byte"),
                         warning("high-byte", at(4) + "the high byte of cell 50 is 02, not 00; "
                                                      "the chip keeps only the low byte"),
                         warning("after-end", at(6) + "a record after the end record is passed "
                                                      "over")}));
  EXPECT_EQ(summary["settings"], exampleSettings(dir));
}

INSTANTIATE_TEST_SUITE_P(Runs, LineNumbersAfterShortLines,
                         ::testing::Values(ShortLinesCase{"SixteenBytesEach", 300, 2},
                                           ShortLinesCase{"ThirtyTwoBytesEach", 300, 10},
                                           ShortLinesCase{"AThousandOfThirtyTwoBytes", 1000, 10}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx::e2e
