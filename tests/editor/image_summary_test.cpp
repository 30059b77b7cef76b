// The read-only summary: a golden text for a good image, each warning, and the failures.
#include "editor/image_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "editor/scripted_run.h"
#include "support/hex_fixture.h"

namespace vx {
namespace {

// Checks what showImage reports about one image, as text and as JSON, and the status it returns.
// show() runs it on string streams and hands back the status with both texts, and the fixture's
// warnings() cuts the warning lines out of the output. A test usually takes the lines of the good
// image, changes a cell or a record, writes the result into the scratch directory and compares.
// Refused images and file names with control characters are tables of cases. For the refused ones
// the JSON summary is also fed to runScripted, which has to turn it down and leave the target file
// alone.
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

// The locale belongs to the whole process, so SetUp picks UTF-8 for the dash and the division sign
// in the expected texts, and TearDown puts back "C", the locale a program starts in, for the tests
// that follow. The scratch directory is a member, so it is in place before a test body writes its
// first relative file name.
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
    // With position 0, rfind can match only at the start of the line, so this is a prefix test;
    // substr(4) then drops the prefix. Output without warnings gives an empty vector.
    for (std::string line; std::getline(in, line);)
      if (line.rfind("  - ", 0) == 0) w.push_back(line.substr(4));
    return w;
  }
};

// Compared whole, so column widths and blank lines are fixed here too. Channels 1 to 4 share one
// timer in minutes, which is why 30 shows beside both channel 1 and channel 3, while channel 5 has
// its own in seconds. A channel in toggle mode shows a dash.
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

// Two digits make one cell, so cells can be counted off the literals: 0 is the version, 1 the
// minutes, 2 to 4 the modes of channels 1 to 3, 5 and 6 the device ID, 9 to 11 the keys of
// channels 1 to 3, 13 the first reply, 20 channel 5's mode and 21 its seconds.
TEST_F(Summary, EachStoredValueTheEditorWouldRefuseIsWarned) {
  struct Case {
    const char* cells;  // cells 0-21
    const char* warning;
  };
  // Each row spoils one cell. 6E is 110 and 3D is 61, one past the upper limits of 109 and 60. A
  // third key of 01 repeats channel 1's. 1F in the first device ID cell prints as 1F7 with the 7
  // after it, three characters instead of two. 0A in the second mode cell prints as 10.
  const Case cases[] = {
      {"186E0100010407000001020304"
       "0D0E0F0000050B010F",
       "minutes = 110: TIMER value must be between 1\u00F7109 minutes interval!"},
      {"18000100010407000001020304"
       "0D0E0F0000050B010F",
       "minutes = 0: TIMER value must be between 1\u00F7109 minutes interval!"},
      {"181E0100010407000001020304"
       "0D0E0F0000050B013D",
       "seconds = 61: TIMER value must be between 1\u00F760 seconds range!"},
      {"181E0100010407000001020104"
       "0D0E0F0000050B010F",
       "ch3.key = 1: Char [1] already in use in other channel!"},
      {"181E0100010407000001020304"
       "1F0E0F0000050B010F",
       "ch1.reply = 1F: Stored DTMF Key is invalid, type a new one!"},
      {"181E0100011F07000001020304"
       "0D0E0F0000050B010F",
       "device-id = 1F7: DEVICE ID must be 2 chars!"},
      {"181E010A010407000001020304"
       "0D0E0F0000050B010F",
       "ch2.mode = 10: MODE value must be 0 or 1!"},
  };
  for (const Case& c : cases) {
    image(test::goodImageLines(c.cells));
    const Shown s = show();
    // A bad stored value is a warning and not a refusal, so the status stays 0. The list is
    // compared whole: one bad cell must raise one warning and nothing beside it.
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(warnings(s.out), std::vector<std::string>{c.warning}) << c.cells;
  }
}

TEST_F(Summary, CellsThatAreNotHexadecimalAreWarned) {
  auto lines = test::goodImageLines();
  // Nine characters of mark, count, address and type come first, then four per cell, with eight
  // cells to a record. Cell 21 is the sixth cell of the third record, so its digits start at 9 + 5
  // * 4 = 29.
  lines[5].replace(29, 2, "G1");  // cell 21, the seconds
  lines[9].replace(9, 2, "x7");   // cell 48, never interpreted
  image(lines);
  const auto w = warnings(show().out);
  // The edited records keep their old checksums, so the two messages are looked up in the list
  // instead of being compared with all of it; other warnings may stand beside them.
  for (const char* expected :
       {"cell 21 holds \"G1\", not two hexadecimal digits: a saved record would not be valid "
        "Intel HEX",
        "cell 48 holds \"x7\", not two hexadecimal digits: a saved record would not be valid "
        "Intel HEX"})
    EXPECT_NE(std::find(w.begin(), w.end(), expected), w.end()) << expected;
}

// The edges of the ranges are values the editor takes, and the hours form starts at 60.
TEST_F(Summary, TimersAtTheEdgesOfTheirRangesRaiseNoWarning) {
  struct Case {
    const char* cells;
    const char* minutesTimer;
    const char* secondsTimer;
  };
  // 6D is 109 and 3C is 60, the largest values taken, and 01 is the smallest. Minutes of 3C and 3B
  // lie on both sides of the hour: 60 gives 1hrs and 0min, 59 stays in minutes alone.
  const Case cases[] = {
      {"186D0100010407000001020304"
       "0D0E0F0000050B013C",
       "109 minutes (1hrs and 49min)", "60 seconds"},
      {"183C0100010407000001020304"
       "0D0E0F0000050B0101",
       "60 minutes (1hrs and 0min)", "1 seconds"},
      {"183B0100010407000001020304"
       "0D0E0F0000050B010F",
       "59 minutes (59min)", "15 seconds"},
      {"18010100010407000001020304"
       "0D0E0F0000050B010F",
       "1 minutes (1min)", "15 seconds"},
  };
  for (const Case& c : cases) {
    image(test::goodImageLines(c.cells));
    const Shown s = show();
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.out.find("No warnings"), std::string::npos) << c.cells << "\n" << s.out;
    EXPECT_NE(s.out.find("   1     timer     1               A             " +
                         std::string(c.minutesTimer) + "\n"),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("   5     timer     5               *             " +
                         std::string(c.secondsTimer) + "\n"),
              std::string::npos)
        << s.out;
  }
}

// A timer no channel uses is not checked, as its prompt is not asked.
TEST_F(Summary, TimerOfChannelsInToggleModeIsNotChecked) {
  // The mode cells are 00, toggle mode, and so are both timers. Zero minutes is warned about in
  // the table of refused values, so the empty list here shows that the mode decides whether a
  // timer is looked at.
  image(
      test::goodImageLines("18000000000407000001020304"
                           "0D0E0F0000050B0000"));
  EXPECT_EQ(warnings(show().out), std::vector<std::string>{});
}

// A line the record list selects whose address lies past the EEPROM, so no chip gets its bytes.
std::string pastTheEeprom(int n) {
  // The eight records of the good image start at 4200 and step by 10 hex up to 4270. n picks the
  // next digit, so 0 gives 4280 and 7 gives 42F0, each with sixteen zero bytes. n must stay
  // between 0 and 7, the digits the literal holds.
  return test::withChecksum(":1042" + std::string(1, "89ABCDEF"[n]) + "000" + std::string(32, '0'));
}

TEST_F(Summary, WhatTheEditorWouldRefuseOrIgnoreInTheRecordsIsWarned) {
  auto lines = test::goodImageLines();
  // Four lines, which make twelve together with the eight records already in the image.
  const std::vector<std::string> twelve = {pastTheEeprom(0), pastTheEeprom(1), pastTheEeprom(2),
                                           pastTheEeprom(3)};
  auto extra = lines;
  // end() - 1 puts them ahead of the end-of-file record, which has to stay the last line.
  extra.insert(extra.end() - 1, twelve.begin(), twelve.end());
  image(extra);
  EXPECT_EQ(warnings(show().out),
            std::vector<std::string>{"12 data-EEPROM records: the first 8 are used, the 9th and "
                                     "later are ignored and copied as they are"});

  // A copy of the first record stands behind the mark. The extra records went into a copy, so
  // `lines` is still the good image and this warning comes alone.
  test::writeFile("DTMF-ZEL.HEX", test::joinCrLf(lines) + "\x1A" + lines[3] + "\r\n");
  EXPECT_EQ(warnings(show().out),
            std::vector<std::string>{
                "The image holds data after an end-of-file mark (Ctrl-Z): not saved"});

  // Padding after the mark is what DOS tools write; it loses nothing.
  test::writeFile("DTMF-ZEL.HEX", test::joinCrLf(lines) + "\x1A\x1A\r\n");
  EXPECT_EQ(warnings(show().out), std::vector<std::string>{});
}

TEST_F(Summary, TooFewRecordsForTheSettingsAreWarnedWithTheirCount) {
  const auto lines = test::goodImageLines();
  struct Case {
    int records;
    const char* warning;
    int status;  // 1 where the editor refuses the image for the cells it lacks
  };
  const Case cases[] = {
      {1, "DTMF-ZEL.HEX: cells 8 to 21 are not in the image; the settings need 0 to 21", 1},
      {2, "DTMF-ZEL.HEX: cells 16 to 21 are not in the image; the settings need 0 to 21", 1},
      {3, "only 3 of the 8 data-EEPROM records are present", 0},
  };
  for (const Case& c : cases) {
    // Three lines come before the first record and each record holds eight cells. Keeping one
    // leaves cells 0 to 7 and keeping two leaves 0 to 15, too few for the settings. Three reach
    // cell 23, past the last setting in cell 21, so that row only warns and returns 0.
    std::vector<std::string> kept(lines.begin(), lines.begin() + 3 + c.records);
    kept.push_back(lines.back());
    image(kept);
    const Shown s = show();
    EXPECT_EQ(s.status, c.status) << c.records;
    const auto w = warnings(s.out);
    EXPECT_NE(std::find(w.begin(), w.end(), c.warning), w.end()) << s.out;
  }
}

TEST_F(Summary, MissingRecordsAndBadChecksumsAreWarned) {
  auto lines = test::goodImageLines();
  // Erasing index 10 does not move index 4, so the next edit still hits the second record.
  lines.erase(lines.begin() + 10, lines.begin() + 11);   // the 8th record
  // The last digit becomes 0, or 1 if it was 0 already, so it differs whatever the checksum was.
  lines[4].back() = lines[4].back() == '0' ? '1' : '0';  // the 2nd record's checksum
  image(lines);
  const Shown s = show();
  EXPECT_EQ(s.status, 0);
  const auto w = warnings(s.out);
  // ASSERT, because the checks below index into w and would read past the end of a shorter list.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], "only 7 of the 8 data-EEPROM records are present");
  EXPECT_EQ(w[1].substr(0, 32), "record 4210 (line 5) has checksu");
}

TEST_F(Summary, MissingFileAndWrongVersionFailWithTheEditorsWording) {
  // Nothing has been written yet, so the scratch directory holds no image.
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
  // The version line is the whole of the output: the summary stops there and the reason goes to
  // the error stream.
  EXPECT_EQ(s.out, "Version:    17 (this release needs 18)\n");
}

TEST_F(Summary, JsonNamesEachWarningByItsCodeAndSetting) {
  image(
      test::goodImageLines("186E0100010407000001020104"
                           "0D0E0F0000050B010F"));
  std::ostringstream out, err;
  EXPECT_EQ(showImage("DTMF-ZEL.HEX", out, err, {}, true), 0);
  const std::string json = out.str();
  EXPECT_NE(json.find("\"minutes\": 110,"), std::string::npos) << json;
  // Matched as text, so the order of the members, the indentation and the order of the two
  // warnings are fixed along with the values. 6E gives the minutes of 110, and the third key
  // repeats channel 1's.
  EXPECT_NE(json.find(R"({
      "code": "minutes-range",
      "setting": "minutes",
      "message": "minutes = 110: TIMER value must be between 1÷109 minutes interval!"
    },
    {
      "code": "duplicate-key",
      "setting": "ch3.key",
      "message": "ch3.key = 1: Char [1] already in use in other channel!"
    })"),
            std::string::npos)
      << json;
}

// "records" counts the records the editor uses, which a ninth does not change; the warning says
// how many there are.
TEST_F(Summary, JsonOfNineRecordsCountsEightBesideItsWarning) {
  auto lines = test::goodImageLines();
  lines.insert(lines.end() - 1, pastTheEeprom(7));
  image(lines);
  std::ostringstream out, err;
  EXPECT_EQ(showImage("DTMF-ZEL.HEX", out, err, {}, true), 0);
  const std::string json = out.str();
  // The setting is null because the warning concerns the file as a whole and not one value.
  EXPECT_NE(json.find(R"("records": 8,
  "warnings": [
    {
      "code": "records-extra",
      "setting": null,
      "message": "9 data-EEPROM records: the first 8 are used, the 9th and later are ignored and copied as they are"
    }
  ])"),
            std::string::npos)
      << json;
}

TEST_F(Summary, JsonOfAnotherReleaseSaysSoAndFails) {
  image(test::goodImageLines("17"));
  std::ostringstream out, err;
  EXPECT_EQ(showImage("DTMF-ZEL.HEX", out, err, {}, true), 1);
  // Even with status 1 the output is a complete JSON document. The settings are left empty because
  // the version is another one, while the records are still counted.
  EXPECT_EQ(out.str(),
            "{\n  \"image\": \"DTMF-ZEL.HEX\",\n  \"version\": \"17\",\n  \"version-matches\": "
            "false,\n  \"settings\": {},\n  \"records\": 8,\n  \"warnings\": []\n}\n");
  EXPECT_NE(err.str().find("INVALID version"), std::string::npos);
}

TEST_F(Summary, AnyFileNameAndTheImageIsNotChanged) {
  test::writeFile("other.hex", test::joinCrLf(test::goodImageLines()));
  const std::string before = test::readFile("other.hex");
  EXPECT_EQ(show("other.hex").status, 0);
  EXPECT_EQ(test::readFile("other.hex"), before);
}

// ---- images the editor refuses --------------------------------------------------------------

// An image the editor would not open: what it holds, what the summary gives as the refusals, the
// settings it leaves without a value, and what --apply of that summary says.
struct RefusedImage {
  const char* name;
  std::string bytes;
  std::vector<std::string> codes;     // of the "refused" member; none for another release
  std::vector<std::string> disputed;  // settings shown as null; {"*"} for every one
  const char* text;                   // a part of plain --show's report
  const char* applyRefusal;           // the start of --apply's message about the summary
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const RefusedImage& c, std::ostream* out) {
  *out << c.name;
}

// The example with one more record that gives cell 1, the minutes, as 45 where it holds 30.
std::string conflictOnTheMinutes() {
  auto lines = test::goodImageLines();
  lines.insert(lines.end() - 1, test::withChecksum(":024202002D00"));
  // Line feeds alone: read by address, where two records for one cell are found.
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

std::string blankedRecord() {
  auto lines = test::goodImageLines();
  lines[4] += "  ";  // the second EEPROM record, cells 8 to 15
  return test::joinCrLf(lines);
}

std::string dataAfterCtrlZ() {
  const auto lines = test::goodImageLines();
  return test::joinCrLf(lines) + "\x1A" + lines[3] + "\r\n";
}

const char* const kRefusedSummary = "s.json: the summary is of an image the editor refuses (";

class SummaryOfARefusedImage : public Summary, public ::testing::WithParamInterface<RefusedImage> {
 protected:
  // Leaves bad.hex in the directory for the caller. The last argument of parse() makes bad JSON
  // come back as a discarded value instead of an exception, so that the caller's is_object() check
  // reports it. `text` takes the raw document for a test that wants to save it.
  nlohmann::json shownJson(int& status, std::string* text = nullptr) {
    test::writeFile("bad.hex", GetParam().bytes);
    std::ostringstream out, err;
    status = showImage("bad.hex", out, err, {}, true);
    if (text != nullptr) *text = out.str();
    return nlohmann::json::parse(out.str(), nullptr, false);
  }
  // A star in the list matches whatever setting is asked about, so one entry does for an image
  // whose values are all withheld.
  bool disputed(const std::string& setting) const {
    const auto& d = GetParam().disputed;
    return std::find(d.begin(), d.end(), "*") != d.end() ||
           std::find(d.begin(), d.end(), setting) != d.end();
  }
};

TEST_P(SummaryOfARefusedImage, JsonSaysWhyExitsOneAndGivesNoDisputedValue) {
  int status = 0;
  const nlohmann::json summary = shownJson(status);
  EXPECT_EQ(status, 1);
  ASSERT_TRUE(summary.is_object());
  const RefusedImage& c = GetParam();
  // An empty list marks the image of another release. Its summary has no refused member and no
  // settings, so the checks further down have nothing to work on.
  if (c.codes.empty()) {
    EXPECT_EQ(summary["version-matches"], false);
    EXPECT_EQ(summary["settings"], nlohmann::json::object());
    EXPECT_FALSE(summary.contains("refused"));
    return;
  }
  std::vector<std::string> codes;
  for (const auto& r : summary["refused"]) {
    codes.push_back(r["code"]);
    EXPECT_NE(r["message"].get<std::string>(), "");
  }
  EXPECT_EQ(codes, c.codes);
  // Works both ways: a disputed setting must be null, and a setting outside the list must have a
  // value. When only the minutes are disputed, a null ch1.mode fails as well.
  for (const auto& [name, value] : summary["settings"].items())
    EXPECT_EQ(value.is_null(), disputed(name)) << name << " = " << value;
}

TEST_P(SummaryOfARefusedImage, PlainShowSaysWhyAndExitsOne) {
  test::writeFile("bad.hex", GetParam().bytes);
  const Shown s = show("bad.hex");
  EXPECT_EQ(s.status, 1);
  // The streams are joined because the wrong-version message goes to the error stream and the
  // summary to the output.
  EXPECT_NE((s.out + s.err).find(GetParam().text), std::string::npos) << s.out << s.err;
}

TEST_P(SummaryOfARefusedImage, ApplyOfItsSummaryIsRefusedAndWritesNothing) {
  int status = 0;
  std::string json;
  shownJson(status, &json);
  // The summary of the bad image is applied to a good one, so the target gives no cause for the
  // refusal; it has to come from the summary itself.
  test::writeFile("s.json", json);
  const std::string good = test::joinCrLf(test::goodImageLines());
  test::writeFile("good.hex", good);

  ScriptedRequest request;
  request.image = "good.hex";
  request.settingsFile = "s.json";
  std::ostringstream out, err;
  EXPECT_EQ(runScripted(request, out, err), 1);
  EXPECT_EQ(err.str().rfind(GetParam().applyRefusal, 0), 0u) << err.str();
  EXPECT_NE(err.str().find("good.hex is left as it was\n"), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(test::readFile("good.hex"), good);
  // The listing shows what reading good.hex cannot, such as a temporary or backup file left
  // behind. The iteration order is unspecified, hence the sort.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator("."))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"bad.hex", "good.hex", "s.json"}));
}

INSTANTIATE_TEST_SUITE_P(
    Images, SummaryOfARefusedImage,
    testing::Values(
        RefusedImage{"TwoRecordsDisagreeOnOneCell",
                     conflictOnTheMinutes(),
                     {"cell-conflict"},
                     {"minutes"},
                     "The editor refuses this image:\n    bad.hex: line 12: cell 1 is given as 2D "
                     "here and as 1E before: two records disagree\n",
                     "s.json: the summary is of an image the editor refuses (bad.hex: line 12: "
                     "cell 1 is given as 2D here and as 1E before: two records disagree): not "
                     "applied\n"},
        RefusedImage{"RecordWithBlanksAfterIt",
                     blankedRecord(),
                     {"blanked-record", "broken-record"},
                     {"*"},
                     "   1     (unknown) ?               ?             \u2014\n",
                     kRefusedSummary},
        RefusedImage{"DataAfterACtrlZ",
                     dataAfterCtrlZ(),
                     {"data-after-end"},
                     {"*"},
                     "The editor refuses this image:\n    The image holds data after an "
                     "end-of-file mark (Ctrl-Z): not saved\n",
                     kRefusedSummary},
        RefusedImage{"AnotherRelease",
                     test::joinCrLf(test::goodImageLines("17")),
                     {},
                     {},
                     "INVALID version",
                     "s.json: the summary is of an image of another release (version \"17\", "
                     "this release needs 18): not applied\n"}),
    [](const testing::TestParamInfo<RefusedImage>& p) { return std::string(p.param.name); });

// A name that would act on the terminal is shown escaped: as text by \x escapes, in JSON by \u
// escapes that read back as the same name.
struct ControlName {
  const char* name;
  std::string file;
  const char* text;
  const char* json;
};

class SummaryOfAControlName : public Summary, public ::testing::WithParamInterface<ControlName> {};

TEST_P(SummaryOfAControlName, ShowsItEscapedInTextAndJson) {
  const ControlName& c = GetParam();
  test::writeFile(c.file, test::joinCrLf(test::goodImageLines()));
  const Shown s = show(c.file);
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out.substr(0, s.out.find('\n')), std::string("Image:      ") + c.text);

  std::ostringstream out, err;
  EXPECT_EQ(showImage(c.file, out, err, {}, true), 0);
  EXPECT_NE(out.str().find(std::string("\"image\": \"") + c.json + "\""), std::string::npos)
      << out.str();
  // Parsing undoes the escapes, so the name must come back byte for byte: escaping may not lose
  // anything.
  EXPECT_EQ(nlohmann::json::parse(out.str())["image"], c.file);
  // Bytes from 0x80 up pass this loop because ordinary UTF-8 text holds them. U+202E is made of
  // such bytes, so it is searched for separately below.
  for (char ch : s.out + out.str()) {
    const auto byte = static_cast<unsigned char>(ch);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << "byte " << int{byte};
  }
  EXPECT_EQ(s.out.find("\u202E"), std::string::npos);
  EXPECT_EQ(out.str().find("\u202E"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SummaryOfAControlName,
    testing::Values(ControlName{"TitleSequence", "\x1B]0;pwned\ax.hex", "\\x1B]0;pwned\\x07x.hex",
                                "\\u001b]0;pwned\\u0007x.hex"},
                    ControlName{"Delete", "a\x7F.hex", "a\\x7F.hex", "a\\u007f.hex"},
                    ControlName{"RightToLeftOverride", "x\u202Exeh.txt", "x\\xE2\\x80\\xAExeh.txt",
                                "x\\u202exeh.txt"},
                    ControlName{"SingleShiftOfC1", "a\u008E.hex", "a\\xC2\\x8E.hex",
                                "a\\u008e.hex"}),
    [](const testing::TestParamInfo<ControlName>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx
