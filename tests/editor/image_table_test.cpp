// --show of several images: the CSV table of their settings, and the text and JSON summaries.
#include <gtest/gtest.h>

#include <clocale>
#include <nlohmann/json.hpp>
#include <sstream>

#include "editor/csv_table.h"
#include "editor/image_summary.h"
#include "support/hex_fixture.h"

namespace vx {
namespace {

// Checks showImages on several files at once, as a CSV table and as text and JSON summaries one
// after another. showAll() captures the status and both streams, and the expected tables are put
// together from the header and row constants below. An image that cannot be shown keeps its row in
// the table while its reason goes to the error stream. The last tests call csvField directly for
// its quoting.
const std::string kHeader =
    "file,ch1.mode,ch2.mode,ch3.mode,ch4.mode,minutes,ch5.mode,seconds,device-id,ch1.key,"
    "ch2.key,ch3.key,ch4.key,ch5.key,ch1.reply,ch2.reply,ch3.reply,ch4.reply,ch5.reply\n";
// Starts at the first setting; a test puts the file name and a comma before it.
const std::string kGoodRow = "timer,toggle,timer,toggle,30,timer,15,47,1,2,3,4,5,A,B,C,D,*\n";
// 18 commas for the 18 settings, so the row has the 19 columns of the header. It follows the file
// name directly, with no comma between.
const std::string kEmptyRow = std::string(18, ',') + "\n";

struct Shown {
  int status;
  std::string out;
  std::string err;
};

Shown showAll(const std::vector<std::string>& names, SummaryForm form) {
  std::ostringstream out, err;
  const int status = showImages(names, out, err, {}, form);
  return {status, out.str(), err.str()};
}

class ImageTable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    good = test::joinCrLf(test::goodImageLines());
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
  test::ScratchDir dir;
  std::string good;
};

TEST_F(ImageTable, OneRowPerImageInTheOrderGivenWithAWarnedValueKept) {
  test::writeFile("a.hex", good);
  // Minutes 110 and channel 3's key 9.
  test::writeFile("b.hex", test::joinCrLf(test::goodImageLines("186E0100010407000001020904"
                                                               "0D0E0F0000050B010F")));
  // b.hex is named first, to tell the order given from a sorted one.
  const Shown s = showAll({"b.hex", "a.hex"}, SummaryForm::kCsv);
  EXPECT_EQ(s.out, kHeader +
                       "b.hex,timer,toggle,timer,toggle,110,timer,15,47,1,2,9,4,5,A,B,C,D,*\n" +
                       "a.hex," + kGoodRow);
  // The warning goes to the error stream with the file name in front, so the table stays plain CSV
  // and 110 still stands in its cell. A warned value does not fail the run.
  EXPECT_EQ(s.err,
            "b.hex: minutes = 110: TIMER value must be between 1\u00F7109 minutes interval!\n");
  EXPECT_EQ(s.status, 0);
}

struct UnshownCase {
  std::string name;
  std::string text;  // empty: no such file
  std::string said;  // on standard error
};

std::ostream& operator<<(std::ostream& o, const UnshownCase& c) {
  return o << c.name;
}

class ImageTableUnshown : public ImageTable, public testing::WithParamInterface<UnshownCase> {};

TEST_P(ImageTableUnshown, RowKeepsItsNameWithEverySettingEmptyAndTheReasonOnStandardError) {
  const UnshownCase& c = GetParam();
  test::writeFile("a.hex", good);
  // An empty text means that no file is written, which is how the Missing case comes about. a.hex
  // is good in each case and keeps its full row, though the status is 1.
  if (!c.text.empty()) test::writeFile("b.hex", c.text);
  const Shown s = showAll({"a.hex", "b.hex"}, SummaryForm::kCsv);
  EXPECT_EQ(s.out, kHeader + "a.hex," + kGoodRow + "b.hex" + kEmptyRow);
  EXPECT_NE(s.err.find("b.hex"), std::string::npos) << s.err;
  EXPECT_NE(s.err.find(c.said), std::string::npos) << s.err;
  EXPECT_EQ(s.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageTableUnshown,
    testing::Values(UnshownCase{"Missing", "", "not found"},
                    UnshownCase{"AnotherRelease",
                                test::joinCrLf(test::goodImageLines("171E0100010407000001020304"
                                                                    "0D0E0F0000050B010F")),
                                "INVALID version"},
                    UnshownCase{"RefusedForDataAfterCtrlZ",
                                test::joinCrLf(test::goodImageLines()) + "\x1A" +
                                    test::goodImageLines()[3] + "\n",
                                "Ctrl-Z"}),
    [](const auto& p) { return p.param.name; });

TEST_F(ImageTable, SeveralSummariesAreEachImagesOwnInTurn) {
  test::writeFile("a.hex", good);
  test::writeFile("b.hex", test::joinCrLf(test::goodImageLines("18")));
  const Shown a = showAll({"a.hex"}, SummaryForm::kText);
  const Shown b = showAll({"b.hex"}, SummaryForm::kText);
  const Shown both = showAll({"a.hex", "missing.hex", "b.hex"}, SummaryForm::kText);
  // One blank line parts two summaries. The missing file between them adds nothing to the output,
  // not even a second blank line.
  EXPECT_EQ(both.out, a.out + "\n" + b.out);
  EXPECT_NE(both.err.find("missing.hex"), std::string::npos);
  EXPECT_EQ(both.status, 1);

  const Shown ja = showAll({"a.hex"}, SummaryForm::kJson);
  const Shown jb = showAll({"b.hex"}, SummaryForm::kJson);
  const Shown jboth = showAll({"a.hex", "b.hex"}, SummaryForm::kJson);
  // One name gives a bare object and two give an array of the same objects. Parsing first leaves
  // indentation out of the comparison.
  EXPECT_EQ(nlohmann::json::parse(jboth.out),
            nlohmann::json::array({nlohmann::json::parse(ja.out), nlohmann::json::parse(jb.out)}));
  EXPECT_EQ(jboth.status, b.status);
}

struct FieldCase {
  std::string name;
  std::string text;
  std::string field;
};

std::ostream& operator<<(std::ostream& o, const FieldCase& c) {
  return o << c.name;
}

class CsvField : public testing::TestWithParam<FieldCase> {};

TEST_P(CsvField, IsQuotedOnlyWhenItMustBe) {
  EXPECT_EQ(csvField(GetParam().text), GetParam().field);
}

// A comma, a quote or a line end brings quotes; a blank or a slash does not, and an empty text
// stays empty. Quotes inside are doubled, so "hi" becomes ""hi"" within the quoted field.
INSTANTIATE_TEST_SUITE_P(
    Texts, CsvField,
    testing::Values(FieldCase{"Plain", "units/unit 12.hex", "units/unit 12.hex"},
                    FieldCase{"Empty", "", ""}, FieldCase{"Comma", "a,b.hex", "\"a,b.hex\""},
                    FieldCase{"Quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                    FieldCase{"LineEnd", "a\r\nb", "\"a\r\nb\""}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace vx
