// --diff: two sides in any form the editor reads, compared by setting; the lines and the status.
#include "editor/image_diff.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "editor/image_summary.h"
#include "support/hex_fixture.h"

namespace vx {
namespace {

// The 64 cells as a raw dump, worked out from their hex digits apart from the reader.
std::string rawDump(std::string digits) {
  // Pads to 128 digits, two for each of the 64 cells. The 22 cells of the good image are 44
  // digits, so the other 42 cells become FF. Each pair then gives one byte, "1E" the byte 30.
  digits.resize(128, 'F');
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoul(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

// The good image's first cells with the device ID 12 and channel 3's key 9.
const std::string kChangedCells =
    "181E0100010102000001020904"
    "0D0E0F0000050B010F";

struct DiffCase {
  std::string name;
  std::string otherFile;  // the side B, beside the good image A
  std::string otherText;  // empty: B is the good image's own summary
  // 0 when the sides agree, 1 when some setting differs; 2 is kept for a side that cannot be read.
  int status;
  std::string out;
};

std::ostream& operator<<(std::ostream& o, const DiffCase& c) {
  return o << c.name;
}

class ImageDiff : public testing::TestWithParam<DiffCase> {
 protected:
  // gtest builds a new fixture for each case, so the directory is there before the body writes its
  // first file.
  test::ScratchDir dir;
};

TEST_P(ImageDiff, PrintsEachSettingThatDiffersAndTheStatus) {
  const DiffCase& c = GetParam();
  test::writeFile("a.hex", test::joinCrLf(test::goodImageLines()));
  // Side B is then the summary the editor itself prints, which shows that its output can be read
  // back as a side without any setting changing.
  if (c.otherText.empty()) {
    std::ostringstream summary, ignored;
    ASSERT_EQ(showImage("a.hex", summary, ignored, {}, true), 0);
    test::writeFile(c.otherFile, summary.str());
  } else {
    test::writeFile(c.otherFile, c.otherText);
  }
  std::ostringstream out, err;
  EXPECT_EQ(diffImages("a.hex", c.otherFile, out, err), c.status) << err.str();
  EXPECT_EQ(out.str(), c.out);
  EXPECT_EQ(err.str(), "");
  // The other way round every line swaps its sides.
  std::ostringstream back, backErr;
  EXPECT_EQ(diffImages(c.otherFile, "a.hex", back, backErr), c.status);
  std::string swapped;
  std::istringstream lines(c.out);
  for (std::string line; std::getline(lines, line);) {
    // A line is the name, a space, A's value, " | " and B's value. In "device-id 47 | 12" the
    // space is at 9 and the bar at 12, so the parts are "device-id ", "12" and the 2 characters
    // from 10, giving "device-id 12 | 47". Names must hold no space. The order of the lines is
    // kept, so it may not depend on which side comes first.
    const std::size_t space = line.find(' '), bar = line.find(" | ");
    swapped += line.substr(0, space + 1) + line.substr(bar + 3) + " | " +
               line.substr(space + 1, bar - space - 1) + "\n";
  }
  EXPECT_EQ(back.str(), swapped);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, ImageDiff,
    testing::Values(
        DiffCase{"SameImage", "b.hex", test::joinCrLf(test::goodImageLines()), 0, ""},
        DiffCase{"RawDumpOfTheSameCells", "b.bin", rawDump(test::kGoodFirstCells), 0, ""},
        DiffCase{"SummaryOfTheSameImage", "b.json", "", 0, ""},
        DiffCase{"ObjectOfSomeSettingsWrittenOtherwise", "b.json",
                 "\xEF\xBB\xBF{\"minutes\": \"030\", \"ch1.reply\": \"a\", \"device-id\": 47}", 0,
                 ""},
        DiffCase{"ChangedDeviceIdAndKey", "b.bin", rawDump(kChangedCells), 1,
                 "device-id 47 | 12\nch3.key 3 | 9\n"},
        DiffCase{"AnotherRelease", "b.bin", rawDump("17" + test::kGoodFirstCells.substr(2)), 1,
                 "version 18 | 17\n"},
        DiffCase{"ObjectWithOtherValues", "b.json",
                 "{\"ch5.reply\": \"#\", \"ch2.mode\": \"timer\", \"seconds\": 60}", 1,
                 "ch2.mode toggle | timer\nseconds 15 | 60\nch5.reply * | #\n"},
        // Cells 0 to 7 only: the modes of channels 4 and 5, the seconds, keys and replies lie
        // beyond.
        DiffCase{
            "SettingTheImageDoesNotHold", "b.hex",
            test::joinCrLf({":100000000528000000000000090083160730850065",
                            test::eepromRecord(0, {"18", "1E", "01", "00", "01", "04", "07", "00"}),
                            ":00000001FF"}),
            1,
            "ch4.mode toggle | (none)\nch5.mode timer | (none)\nseconds 15 | (none)\n"
            "ch1.key 1 | (none)\nch2.key 2 | (none)\nch3.key 3 | (none)\n"
            "ch4.key 4 | (none)\nch5.key 5 | (none)\nch1.reply A | (none)\n"
            "ch2.reply B | (none)\nch3.reply C | (none)\nch4.reply D | (none)\n"
            "ch5.reply * | (none)\n"}),
    [](const auto& p) { return p.param.name; });

TEST(ImageDiffJson, DifferencesAsOneObjectWithTimersAsNumbers) {
  test::ScratchDir dir;
  test::writeFile("a.hex", test::joinCrLf(test::goodImageLines()));
  test::writeFile("b.json", "{\"minutes\": 100, \"ch3.key\": \"9\", \"ch1.key\": \"1\"}");
  std::ostringstream out, err;
  EXPECT_EQ(diffImages("a.hex", "b.json", out, err, true), 1);
  // Both texts are parsed, so spacing and the order of the names do not matter, but types do: 30
  // is a number and "3" a string. The equal ch1.key must be absent.
  EXPECT_EQ(nlohmann::json::parse(out.str()),
            nlohmann::json::parse(R"({"minutes": [30, 100], "ch3.key": ["3", "9"]})"));
  std::ostringstream same;
  EXPECT_EQ(diffImages("a.hex", "a.hex", same, err, true), 0);
  // Compared as text: with no differences there is still an object to parse, and a line end.
  EXPECT_EQ(same.str(), "{}\n");
}

struct UnreadableCase {
  std::string name;
  std::string text;  // of b; empty: b is missing
  std::string said;  // in the message
};

std::ostream& operator<<(std::ostream& o, const UnreadableCase& c) {
  return o << c.name;
}

class ImageDiffUnreadable : public testing::TestWithParam<UnreadableCase> {};

// The name "b" has no extension, so only the contents can tell that it holds a JSON object. No
// line may be printed before both sides have been read, or the output would not be empty here.
TEST_P(ImageDiffUnreadable, IsStatusTwoWithTheReasonAndNoLines) {
  const UnreadableCase& c = GetParam();
  test::ScratchDir dir;
  test::writeFile("a.hex", test::joinCrLf(test::goodImageLines()));
  if (!c.text.empty()) test::writeFile("b", c.text);
  std::ostringstream out, err;
  EXPECT_EQ(diffImages("a.hex", "b", out, err), 2);
  EXPECT_EQ(out.str(), "");
  // Looks for a fragment only, so the rest of the message can be reworded without touching the
  // cases.
  EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
}

INSTANTIATE_TEST_SUITE_P(Sides, ImageDiffUnreadable,
                         testing::Values(UnreadableCase{"MissingFile", "", "not found"},
                                         UnreadableCase{"NoSuchSetting", "{\"ch6.key\": \"1\"}",
                                                        "ch6.key"},
                                         UnreadableCase{"BrokenJson", "{\"ch1.key\": ", "b"}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace vx
