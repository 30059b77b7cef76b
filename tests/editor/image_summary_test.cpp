// The read-only summary: a golden text for a good image, each warning, and the failures.
#include "editor/image_summary.h"

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>

#include "support/hex_fixture.h"

namespace vx {
namespace {

struct Shown {
  int status;
  std::string out;
  std::string err;
};

Shown show(const std::string& name = "DTMF-ZEL.HEX") {
  std::ostringstream out, err;
  const int status = showImage(name, out, err);
  return {status, out.str(), err.str()};
}

class Summary : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
  test::ScratchDir dir;
  void image(const std::vector<std::string>& lines) {
    test::writeFile("DTMF-ZEL.HEX", test::joinCrLf(lines));
  }
  // Warnings as printed, one per element.
  std::vector<std::string> warnings(const std::string& out) {
    std::vector<std::string> w;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("  - ", 0) == 0) w.push_back(line.substr(4));
    return w;
  }
};

TEST_F(Summary, GoodImageGoldenText) {
  image(test::goodImageLines());
  const Shown s = show();
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.err, "");
  EXPECT_EQ(s.out,
            "Image:      DTMF-ZEL.HEX\n"
            "Version:    18 (matches release r1.8)\n"
            "Device ID:  47\n"
            "\n"
            "Channel  Mode      Activation key  Reply symbol  Timer\n"
            "   1     timer     1               A             30 minutes (30min)\n"
            "   2     toggle    2               B             \u2014\n"
            "   3     timer     3               C             30 minutes (30min)\n"
            "   4     toggle    4               D             \u2014\n"
            "   5     timer     5               *             15 seconds\n"
            "\n"
            "No warnings: the editor would accept every stored value.\n");
}

TEST_F(Summary, EachStoredValueTheEditorWouldRefuseIsWarned) {
  struct Case {
    const char* cells;  // cells 0-21
    const char* warning;
  };
  const Case cases[] = {
      {"186E0100010407000001020304"
       "0D0E0F0000050B010F",
       "timer of channels 1-4 is 110 minutes, outside 1-109"},
      {"181E0100010407000001020304"
       "0D0E0F0000050B013D",
       "timer of channel 5 is 61 seconds, outside 1-60"},
      {"181E0100010407000001020104"
       "0D0E0F0000050B010F",
       "channels 1 and 3 share the activation key 1"},
      {"181E0100010407000001020304"
       "1F0E0F0000050B010F",
       "channel 1 reply symbol has code 1F, above 15"},
      {"181E010A010407000001020304"
       "0D0E0F0000050B010F",
       "channel 2 mode 0A is neither 0 nor 1"},
  };
  for (const Case& c : cases) {
    image(test::goodImageLines(c.cells));
    const Shown s = show();
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(warnings(s.out), std::vector<std::string>{c.warning}) << c.cells;
  }
}

TEST_F(Summary, MissingRecordsAndBadChecksumsAreWarned) {
  auto lines = test::goodImageLines();
  lines.erase(lines.begin() + 10, lines.begin() + 11);   // the 8th record
  lines[4].back() = lines[4].back() == '0' ? '1' : '0';  // the 2nd record's checksum
  image(lines);
  const Shown s = show();
  EXPECT_EQ(s.status, 0);
  const auto w = warnings(s.out);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], "only 7 of the 8 data-EEPROM records are present");
  EXPECT_EQ(w[1].substr(0, 32), "record 4210 (line 5) has checksu");
}

TEST_F(Summary, MissingFileAndWrongVersionFailWithTheEditorsWording) {
  Shown s = show();
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err, "File DTMF-ZEL.HEX not found, program aborted!\n");
  EXPECT_EQ(s.out, "");

  image(test::goodImageLines("17"));
  s = show();
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err,
            "Hex data file NOT FOUND or INVALID version!\n"
            "With r1.8 of Vostrelix Editor you MUST utilize r1.8 of DTMF-ZEL.HEX.\n");
  EXPECT_EQ(s.out, "Version:    17 (this release needs 18)\n");
}

TEST_F(Summary, AnyFileNameAndTheImageIsNotChanged) {
  test::writeFile("other.hex", test::joinCrLf(test::goodImageLines()));
  const std::string before = test::readFile("other.hex");
  EXPECT_EQ(show("other.hex").status, 0);
  EXPECT_EQ(test::readFile("other.hex"), before);
}

}  // namespace
}  // namespace vx
