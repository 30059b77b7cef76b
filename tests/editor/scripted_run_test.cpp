// Scripted runs: settings by name, every check of the prompts over the whole configuration, and
// the save's guarantees.
#include "editor/scripted_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <sstream>

#include "image/safe_file.h"
#include "support/hex_fixture.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Cells 0-21 of the test image, two digits each, so a case can change a few and build the image
// it expects with the test's own record builder.
struct FirstCells {
  std::string digits = test::kGoodFirstCells;
  // Cell n starts at character 2n, so with(9, "02") replaces characters 18 and 19. The call
  // changes the object itself and returns it, which lets calls be chained; the replacement must be
  // exactly two digits, or the later cells would shift.
  FirstCells& with(int cell, const std::string& two) {
    digits.replace(static_cast<std::size_t>(2 * cell), 2, two);
    return *this;
  }
  // The result is the whole file, so a comparison with it also catches a change in a cell the case
  // does not mention.
  std::string image() const { return test::joinCrLf(test::goodImageLines(digits)); }
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class ScriptedSet : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  void SetUp() override { test::writeFile("DTMF-ZEL.HEX", FirstCells().image()); }

  // The request is taken by value so that the default image name can be filled in without touching
  // the caller's copy; a test that reuses one request keeps its own fields.
  Outcome run(ScriptedRequest request) {
    if (request.image.empty()) request.image = "DTMF-ZEL.HEX";
    // Separate streams let a test check that a success writes nothing to err and a refusal nothing
    // to out.
    std::ostringstream out, err;
    const int status = runScripted(request, out, err);
    return {status, out.str(), err.str()};
  }
  Outcome set(const std::vector<std::pair<std::string, std::string>>& settings) {
    ScriptedRequest r;
    r.settings = settings;
    return run(r);
  }
  std::string image() const { return test::readFile("DTMF-ZEL.HEX"); }
};

// The setting's name and the case's number, as a test name may be spelt.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& p) {
  // The index is needed because names repeat within a suite ("minutes" comes several times) and
  // GoogleTest wants each test name to be unique. The first valid case, ch1.mode, becomes
  // ch1_mode_0.
  std::string n = std::string(p.param.name) + "_" + std::to_string(p.index);
  // GoogleTest takes only letters, digits and underscores in a parameter name, so the dot and the
  // hyphen are replaced. The cast matters because isalnum is undefined for a negative char.
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

// cells lists the cells that should differ from the good image, with their new digits; line is the
// report without its line feed.
struct ValidCase {
  const char* name;
  const char* value;
  std::vector<std::pair<int, std::string>> cells;
  const char* line;
};

class ScriptedSetValid : public ScriptedSet, public ::testing::WithParamInterface<ValidCase> {};

TEST_P(ScriptedSetValid, SavesTheCellAndSaysWhatChanged) {
  const ValidCase& c = GetParam();
  // Each case sets one name only, so the report must be that single line.
  const Outcome o = set({{c.name, c.value}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, std::string(c.line) + "\n");
  FirstCells expected;
  for (const auto& [cell, two] : c.cells) expected.with(cell, two);
  // The whole file is compared: the listed cells must have changed and the rest must be as the
  // builder writes it.
  EXPECT_EQ(image(), expected.image());
  // actual.hex is the temporary file of the save; a finished run must not leave it behind.
  EXPECT_FALSE(fs::exists("actual.hex"));
}

// Numbers are stored in hexadecimal: 109 is 6D (6 * 16 + 13) and 60 is 3C. Keys are stored as
// codes: 1 to 9 as themselves, 0 as 0A, * as 0B, # as 0C, A to C as 0D to 0F and D as 00. Letters
// may be typed in either case and are reported in upper case, so a0 is told as A0. A mode may be a
// word in either case or the digit the prompt takes.
INSTANTIATE_TEST_SUITE_P(
    EachName, ScriptedSetValid,
    testing::Values(ValidCase{"ch1.mode", "toggle", {{2, "00"}}, "ch1.mode timer -> toggle"},
                    ValidCase{"ch2.mode", "1", {{3, "01"}}, "ch2.mode toggle -> timer"},
                    ValidCase{"ch3.mode", "TOGGLE", {{4, "00"}}, "ch3.mode timer -> toggle"},
                    ValidCase{"ch4.mode", "timer", {{17, "01"}}, "ch4.mode toggle -> timer"},
                    ValidCase{"ch5.mode", "0", {{20, "00"}}, "ch5.mode timer -> toggle"},
                    ValidCase{"minutes", "109", {{1, "6D"}}, "minutes 30 -> 109"},
                    ValidCase{"minutes", "007", {{1, "07"}}, "minutes 30 -> 7"},
                    ValidCase{"seconds", "60", {{21, "3C"}}, "seconds 15 -> 60"},
                    ValidCase{"seconds", "1", {{21, "01"}}, "seconds 15 -> 1"},
                    ValidCase{"device-id", "#*", {{5, "0C"}, {6, "0B"}}, "device-id 47 -> #*"},
                    ValidCase{"device-id", "a0", {{5, "0D"}, {6, "0A"}}, "device-id 47 -> A0"},
                    ValidCase{"ch1.key", "0", {{9, "0A"}}, "ch1.key 1 -> 0"},
                    ValidCase{"ch2.key", "d", {{10, "00"}}, "ch2.key 2 -> D"},
                    ValidCase{"ch3.key", "7", {{11, "07"}}, "ch3.key 3 -> 7"},
                    ValidCase{"ch4.key", "B", {{12, "0E"}}, "ch4.key 4 -> B"},
                    ValidCase{"ch5.key", "c", {{18, "0F"}}, "ch5.key 5 -> C"},
                    // The prompts keep a stored * or #, so a configuration copied from such an
                    // image carries one.
                    ValidCase{"ch1.key", "*", {{9, "0B"}}, "ch1.key 1 -> *"},
                    ValidCase{"ch5.key", "#", {{18, "0C"}}, "ch5.key 5 -> #"},
                    ValidCase{"ch1.reply", "#", {{13, "0C"}}, "ch1.reply A -> #"},
                    ValidCase{"ch2.reply", "*", {{14, "0B"}}, "ch2.reply B -> *"},
                    ValidCase{"ch3.reply", "1", {{15, "01"}}, "ch3.reply C -> 1"},
                    ValidCase{"ch4.reply", "c", {{16, "0F"}}, "ch4.reply D -> C"},
                    ValidCase{"ch5.reply", "D", {{19, "00"}}, "ch5.reply * -> D"}),
    caseName<ValidCase>);

// message is the first line of the error text; the test adds the closing line about the image
// itself.
struct InvalidCase {
  const char* name;
  const char* value;
  const char* message;
};

class ScriptedSetInvalid : public ScriptedSet, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(ScriptedSetInvalid, IsRefusedAndTheImageStaysByteForByte) {
  const InvalidCase& c = GetParam();
  // The bytes are read before the run, so the later comparison does not depend on the test's own
  // record builder.
  const std::string before = image();
  const Outcome o = set({{c.name, c.value}});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, std::string(c.message) + "\nDTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(image(), before);
  EXPECT_FALSE(fs::exists("actual.hex"));
}

// The cases separate a text that is no number (12a) from a number out of range (-5, 256 or 2 to
// the power of 64, which is one more than a 64-bit integer holds); the second kind gets the range
// message of its timer. For the device ID the length is judged apart from the characters: 123 is
// refused for its length, 1E for its E. A very long value is cut short in the message, with its
// full length after it.
INSTANTIATE_TEST_SUITE_P(
    EachKind, ScriptedSetInvalid,
    testing::Values(
        InvalidCase{"ch1.mode", "2",
                    "ch1.mode = 2: \"2\" is not timer or toggle [1=TIMER, 0=TOGGLE]"},
        InvalidCase{"ch5.mode", "", "ch5.mode = : \"\" is not timer or toggle [1=TIMER, 0=TOGGLE]"},
        InvalidCase{"minutes", "110",
                    "minutes = 110: TIMER value must be between 1\u00F7109 minutes interval!"},
        InvalidCase{"minutes", "99999",
                    "minutes = 99999: TIMER value must be between 1\u00F7109 minutes interval!"},
        // 0 passes as a value (it is what an unused timer holds) but channels 1 and 3 use it.
        InvalidCase{"minutes", "0",
                    "minutes = 0: TIMER value must be between 1\u00F7109 minutes interval!"},
        InvalidCase{"minutes", "12a", "minutes = 12a: \"12a\" is not a whole number"},
        // A whole number outside a byte is out of range, whatever its sign or size.
        InvalidCase{"minutes", "-5",
                    "minutes = -5: TIMER value must be between 1\u00F7109 minutes interval!"},
        InvalidCase{"seconds", "18446744073709551616",
                    "seconds = 18446744073709551616: TIMER value must be between 1\u00F760 seconds "
                    "range!"},
        InvalidCase{"ch3.key", "7777777777777777777777777777777777777777",
                    "ch3.key = 77777777777777777777777777777777... (40 characters): "
                    "\"77777777777777777777777777777777... (40 characters)\" is not one key of "
                    "0-9 A-D # *"},
        InvalidCase{"seconds", "61",
                    "seconds = 61: TIMER value must be between 1\u00F760 seconds range!"},
        InvalidCase{"seconds", "0",
                    "seconds = 0: TIMER value must be between 1\u00F760 seconds range!"},
        InvalidCase{"device-id", "1", "device-id = 1: DEVICE ID must be 2 chars!"},
        InvalidCase{"device-id", "123", "device-id = 123: DEVICE ID must be 2 chars!"},
        InvalidCase{"device-id", "1E", "device-id = 1E: \"E\" is not one of 0-9 A-D # *"},
        InvalidCase{"ch1.key", "E", "ch1.key = E: \"E\" is not one of 0-9 A-D # *"},
        InvalidCase{"ch1.key", "12", "ch1.key = 12: \"12\" is not one key of 0-9 A-D # *"},
        InvalidCase{"ch4.key", "", "ch4.key = : \"\" is not one key of 0-9 A-D # *"},
        // No cell holds more than a byte, whether or not a channel uses the timer.
        InvalidCase{"seconds", "256",
                    "seconds = 256: TIMER value must be between 1\u00F760 seconds range!"},
        InvalidCase{"ch2.key", "1", "ch2.key = 1: Char [1] already in use in other channel!"},
        InvalidCase{"ch1.reply", "E", "ch1.reply = E: \"E\" is not one of 0-9 A-D # *"},
        InvalidCase{"ch6.key", "1", "ch6.key: no such setting"}),
    caseName<InvalidCase>);

// The check runs over the configuration as it would be after the run, so a key that is set can
// clash with one that is only stored.
TEST_F(ScriptedSet, DuplicateKeyAgainstStoredKeyIsRefused) {
  const std::string before = image();
  // Channel 1 takes the key channel 3 keeps: the later channel's prompt is the one that fails.
  Outcome o = set({{"ch1.key", "3"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "ch3.key = 3: Char [3] already in use in other channel!\n"
            "DTMF-ZEL.HEX is left as it was\n");
  // Here the later channel is also the one being set, so the complaint names ch5.key itself.
  o = set({{"ch5.key", "4"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("ch5.key = 4: Char [4] already in use"), std::string::npos) << o.err;
  EXPECT_EQ(image(), before);

  // Two keys swapped in one run are a whole configuration without a duplicate.
  o = set({{"ch1.key", "2"}, {"ch2.key", "1"}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(image(), FirstCells().with(9, "02").with(10, "01").image());
}

TEST_F(ScriptedSet, BadStoredValueBlocksASetUntilItIsSetToo) {
  // stored is the bad content of the cell and complaint the line it causes; name and fix are the
  // setting that repairs it, and fixed the digits expected in the cell afterwards.
  struct Case {
    int cell;
    const char* stored;
    const char* complaint;
    const char* name;
    const char* fix;
    const char* fixed;
  };
  // 6E is 110, one above the range. 1F is 31, no key code, and is shown by its digits. The device
  // ID is read from two cells: 04 gives 4 and the bad 10 is shown as 10, which together make the
  // 410 of the message. Its repair to 4# changes cell 6 alone, because cell 5 already holds the 4.
  const Case cases[] = {
      {1, "6E", "minutes = 110: TIMER value must be between 1\u00F7109 minutes interval!",
       "minutes", "100", "64"},
      {21, "00", "seconds = 0: TIMER value must be between 1\u00F760 seconds range!", "seconds",
       "5", "05"},
      {10, "1F", "ch2.key = 1F: Stored DTMF Key is invalid, type a new one!", "ch2.key", "9", "09"},
      {17, "07", "ch4.mode = 7: MODE value must be 0 or 1!", "ch4.mode", "toggle", "00"},
      {6, "10", "device-id = 410: DEVICE ID must be 2 chars!", "device-id", "4#", "0C"},
  };
  for (const Case& c : cases) {
    const std::string stored = FirstCells().with(c.cell, c.stored).image();
    test::writeFile("DTMF-ZEL.HEX", stored);
    // The setting asked for is valid and has nothing to do with the bad cell; the run is still
    // refused, because all the settings are checked.
    Outcome o = set({{"ch1.reply", "1"}});
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.err, std::string(c.complaint) + "\nDTMF-ZEL.HEX is left as it was\n");
    EXPECT_EQ(image(), stored);

    // The same request passes once it also replaces the bad value, and both cells are saved in one
    // run.
    o = set({{"ch1.reply", "1"}, {c.name, c.fix}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(image(), FirstCells().with(c.cell, c.fixed).with(13, "01").image()) << c.name;
  }
}

TEST_F(ScriptedSet, TimerOfChannelsInToggleModeIsNotChecked) {
  // All four in toggle mode with minutes 0, as a run that skipped the prompt saves them.
  const FirstCells toggles = FirstCells().with(1, "00").with(2, "00").with(4, "00");
  test::writeFile("DTMF-ZEL.HEX", toggles.image());
  Outcome o = set({{"ch5.key", "9"}});
  EXPECT_EQ(o.status, 0) << o.err;
  // Turning a channel into a timer brings the check back.
  o = set({{"ch2.mode", "timer"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("minutes = 0: TIMER"), std::string::npos) << o.err;
}

// A value the image already holds, or that the prompts would keep with Enter, is no change: the
// run is accepted and the file keeps every byte.
struct KeptCase {
  const char* name;
  std::vector<std::pair<int, std::string>> stored;
  std::vector<std::pair<std::string, std::string>> settings;
};

class ScriptedSetKept : public ScriptedSet, public ::testing::WithParamInterface<KeptCase> {};

// The expected image is built from the same stored digits, lower case included, so a rewrite in
// upper case would fail here.
TEST_P(ScriptedSetKept, IsNoChangeAndTheFileKeepsEveryByte) {
  FirstCells stored;
  for (const auto& [cell, two] : GetParam().stored) stored.with(cell, two);
  test::writeFile("DTMF-ZEL.HEX", stored.image());
  const Outcome o = set(GetParam().settings);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "no setting changed: DTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(image(), stored.image());
}

// Equality is judged by value, not by spelling: 0c is #, 6d is 109, and the cells 0a and 0d are
// the device ID 0A. In the two unused cases the value lies outside the prompt's range (255
// minutes, or 61 seconds from 3D), yet it passes because no channel uses that timer.
INSTANTIATE_TEST_SUITE_P(
    Stored, ScriptedSetKept,
    testing::Values(
        KeptCase{"ActivationKeyStar", {{9, "0B"}}, {{"ch1.key", "*"}}},
        KeptCase{"ActivationKeyHashLowerCase", {{12, "0c"}}, {{"ch4.key", "#"}}},
        // Channels 1-4 all in toggle mode: the minutes cell is no timer's and may hold any byte.
        KeptCase{"UnusedMinutesFF",
                 {{1, "FF"}, {2, "00"}, {4, "00"}},
                 {{"minutes", "255"}, {"ch1.mode", "toggle"}, {"ch3.mode", "0"}}},
        KeptCase{"UnusedSeconds3D", {{21, "3D"}, {20, "00"}}, {{"seconds", "61"}}},
        KeptCase{"LowerCaseDigits",
                 {{1, "6d"}, {5, "0a"}, {6, "0d"}},
                 {{"minutes", "109"}, {"device-id", "0a"}}}),
    [](const testing::TestParamInfo<KeptCase>& p) { return std::string(p.param.name); });

// 0 is what a run stores for a timer that no channel uses: cell 1 or 21 saved as "00".
TEST_F(ScriptedSet, UnusedTimerSetToZeroIsSavedAsZero) {
  // toggles puts the channels that use the timer into toggle mode and, in some cases, also gives
  // the timer cell an odd starting value. cell is where the saved 00 is expected.
  struct Case {
    std::vector<std::pair<int, std::string>> toggles;
    const char* name;
    int cell;
    const char* line;
  };
  // The minutes need both channel 1 (cell 2) and channel 3 (cell 4) switched, while the seconds
  // depend on channel 5 (cell 20) alone. FF reads as 255 and 3D as 61, and these are reported as
  // the old values although neither could be set for a timer in use.
  const Case cases[] = {
      {{{2, "00"}, {4, "00"}}, "minutes", 1, "minutes 30 -> 0"},
      {{{2, "00"}, {4, "00"}, {1, "FF"}}, "minutes", 1, "minutes 255 -> 0"},
      {{{20, "00"}}, "seconds", 21, "seconds 15 -> 0"},
      {{{20, "00"}, {21, "3D"}}, "seconds", 21, "seconds 61 -> 0"},
  };
  for (const Case& c : cases) {
    FirstCells stored;
    for (const auto& [cell, two] : c.toggles) stored.with(cell, two);
    test::writeFile("DTMF-ZEL.HEX", stored.image());
    const Outcome o = set({{c.name, "0"}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, std::string(c.line) + "\n");
    // with() changes stored itself, which does no harm here because it is built anew for each
    // case.
    EXPECT_EQ(image(), stored.with(c.cell, "00").image()) << c.line;
  }
}

// A cell the reader could not take as hex reads as 0; setting the value it reads as writes it.
TEST_F(ScriptedSet, CellNotHexIsRepairedBySettingTheValueItReadsAs) {
  auto lines = test::goodImageLines();
  // Nine characters stand before a record's data and each cell takes four digits, its own two and
  // then 00. This record holds cells 8 to 15, so cell 13 is the sixth: 9 + 5 * 4 = 29.
  lines[4].replace(29, 2, "zz");  // cell 13, the reply of channel 1
  test::writeFile("DTMF-ZEL.HEX", test::joinCrLf(lines));
  const Outcome o = set({{"ch1.reply", "D"}});
  EXPECT_EQ(o.status, 0) << o.err;
  // D is code 0, the value the unreadable cell is taken as, so the line would read as no change at
  // all; the old digits in brackets show what was replaced.
  EXPECT_EQ(o.out, "ch1.reply D -> D (cell 13 held \"zz\")\n");
  EXPECT_EQ(image(), FirstCells().with(13, "00").image());
}

// A cell set to the value it holds keeps its lower-case digits beside a real change.
TEST_F(ScriptedSet, LowerCaseCellSetToItsValueKeepsItsDigitsBesideAChange) {
  test::writeFile("DTMF-ZEL.HEX", FirstCells().with(13, "0d").image());
  // 0d is the code of A, so the first setting asks for nothing new and is absent from the report;
  // the second forces the file to be rewritten.
  const Outcome o = set({{"ch1.reply", "A"}, {"ch2.key", "7"}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "ch2.key 2 -> 7\n");
  const std::string saved = image();
  EXPECT_EQ(saved, FirstCells().with(13, "0d").with(10, "07").image());
  // This is the start of the record for cells 8 to 15: 00, 01, 07, 03, 04 and 0d, each followed by
  // 00. It shows the changed key and the untouched lower-case digits side by side.
  EXPECT_NE(saved.find(":10421000000001000700030004000d00"), std::string::npos) << saved;
}

// Names and values go back to the terminal as text: a control character is shown, not obeyed.
TEST_F(ScriptedSet, ControlCharactersInNamesAndValuesAreShownEscaped) {
  const std::string before = image();
  // The length 4 is given because the name contains a zero byte; built from the plain literal, the
  // string would end after the x.
  const Outcome o = set({{"ch1.key", "\x1B[2J"}, {std::string("x\0y\x9B", 4), "1"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "ch1.key = \\x1B[2J: \"\\x1B[2J\" is not one key of 0-9 A-D # *\n"
            "x\\x00y\\x9B: no such setting\n"
            "DTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(image(), before);
  // JSON gives characters rather than bytes: U+0007 is one byte, but U+009B becomes the two bytes
  // C2 9B in UTF-8. Both are shown in the message, whereas the lone 9B of the name above is a
  // single byte.
  test::writeFile("unit.json", "{\"ch2.reply\": \"\\u0007\\u009b\"}");
  ScriptedRequest r;
  r.settingsFile = "unit.json";
  EXPECT_EQ(run(r).err,
            "unit.json: line 1, column 2: ch2.reply = \\x07\\xC2\\x9B: \"\\x07\\xC2\\x9B\" is not "
            "one key of 0-9 A-D # *\n"
            "DTMF-ZEL.HEX is left as it was\n");
}

TEST_F(ScriptedSet, EveryProblemIsToldAtOnce) {
  // The unknown name is asked for second but reported first, because the two other problems only
  // show up once the configuration is checked as a whole.
  const Outcome o = set({{"minutes", "200"}, {"colour", "red"}, {"ch3.key", "2"}});
  EXPECT_EQ(o.status, 1);
  // The value's own problems first, then the whole configuration's: minutes 200 fits a cell and
  // is refused because channels 1 and 3 use the timer.
  EXPECT_EQ(o.err,
            "colour: no such setting\n"
            "minutes = 200: TIMER value must be between 1\u00F7109 minutes interval!\n"
            "ch3.key = 2: Char [2] already in use in other channel!\n"
            "DTMF-ZEL.HEX is left as it was\n");
}

TEST_F(ScriptedSet, NoOpSetLeavesTheFileUntouched) {
  // Lower-case digits and a stale checksum would both change if the file were rewritten.
  auto lines = test::goodImageLines();
  lines[3].replace(11, 2, "1e");  // cell 1, minutes 30
  // The checksum follows the nine leading characters and 32 digits of data, hence offset 41.
  lines[3].replace(41, 2, "00");
  test::writeFile("DTMF-ZEL.HEX", test::joinCrLf(lines));
  const std::string before = image();
  // The time is set back by an hour so that a rewrite within the same tick of the file system's
  // clock would still show.
  const auto stamp = fs::last_write_time("DTMF-ZEL.HEX") - std::chrono::hours(1);
  fs::last_write_time("DTMF-ZEL.HEX", stamp);

  // The three settings repeat stored values in spellings the editor accepts, such as 1 for timer.
  const Outcome o = set({{"minutes", "30"}, {"ch3.key", "3"}, {"ch1.mode", "1"}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "no setting changed: DTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(image(), before);
  EXPECT_EQ(fs::last_write_time("DTMF-ZEL.HEX"), stamp);
}

TEST_F(ScriptedSet, CellsNotSetKeepTheirDigitsLowerCaseIncluded) {
  auto lines = test::goodImageLines();
  // Cell 40 is the first of its record, so its digits start right after the nine leading
  // characters.
  lines[8].replace(9, 2, "ab");  // cell 40
  test::writeFile("DTMF-ZEL.HEX", test::joinCrLf(lines));
  // A real change elsewhere makes the run rewrite the file; otherwise the digits would survive
  // only because nothing was written.
  ASSERT_EQ(set({{"ch1.key", "9"}}).status, 0);
  const std::string saved = image();
  EXPECT_EQ(saved.find(":10425000AB"), std::string::npos);
  EXPECT_NE(saved.find(":10425000ab00"), std::string::npos) << saved;
}

TEST_F(ScriptedSet, LaterSetWinsAndSetWinsOverTheFile) {
  test::writeFile("unit.json", R"({"ch3.key": "8", "minutes": 45, "ch1.reply": "#"})");
  ScriptedRequest r;
  r.settingsFile = "unit.json";
  // Channel 3's key is asked for three times: 8 in the file, then 9, then 7. The last one counts.
  r.settings = {{"ch3.key", "9"}, {"ch3.key", "7"}};
  const Outcome o = run(r);
  EXPECT_EQ(o.status, 0) << o.err;
  // The lines come in the order of the settings, not in the order asked: the file names ch3.key
  // before minutes. The 45 is written as a JSON number and works like a text.
  EXPECT_EQ(o.out, "minutes 30 -> 45\nch3.key 3 -> 7\nch1.reply A -> #\n");
  EXPECT_EQ(image(), FirstCells().with(1, "2D").with(11, "07").with(13, "0C").image());
}

// Only the last value asked for a name counts: an earlier one is neither checked nor stored.
struct LastWinsCase {
  const char* name;
  const char* file;  // the settings file, or nothing
  std::vector<std::pair<std::string, std::string>> sets;
  const char* out;
  std::string image;
};

class ScriptedSetLastWins : public ScriptedSet,
                            public ::testing::WithParamInterface<LastWinsCase> {};

TEST_P(ScriptedSetLastWins, SavesOnlyTheLastValueOfEachName) {
  const LastWinsCase& c = GetParam();
  // Cell 1, minutes, holds its 30 in lower case: a run that does not change it keeps its digits.
  test::writeFile("DTMF-ZEL.HEX", FirstCells().with(1, "1e").image());
  ScriptedRequest r;
  // A null file means that no settings file is written and none is named in the request.
  if (c.file != nullptr) {
    test::writeFile("unit.json", c.file);
    r.settingsFile = "unit.json";
  }
  r.settings = c.sets;
  const Outcome o = run(r);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(image(), c.image);
}

// The invalid values come first and are replaced, so they raise no complaint. Where minutes really
// change, the cell becomes 2D (45); where they end at 30, the lower-case 1e must survive, also
// when channel 1's mode beside it is rewritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedSetLastWins,
    testing::Values(
        LastWinsCase{"InvalidSetThenValidSet",
                     nullptr,
                     {{"minutes", "abc"}, {"minutes", "45"}},
                     "minutes 30 -> 45\n",
                     FirstCells().with(1, "2D").image()},
        LastWinsCase{"InvalidFileValueThenSet",
                     R"({"ch1.mode": "2"})",
                     {{"ch1.mode", "toggle"}},
                     "ch1.mode timer -> toggle\n",
                     FirstCells().with(1, "1e").with(2, "00").image()},
        // Set twice, ending on the stored value: as one set of that value, nothing rewritten.
        LastWinsCase{"SetBackToTheStoredValue",
                     nullptr,
                     {{"minutes", "45"}, {"minutes", "30"}},
                     "no setting changed: DTMF-ZEL.HEX is left as it was\n",
                     FirstCells().with(1, "1e").image()},
        LastWinsCase{"FileValueSetBackToTheStoredValue",
                     R"({"minutes": 45})",
                     {{"minutes", "30"}},
                     "no setting changed: DTMF-ZEL.HEX is left as it was\n",
                     FirstCells().with(1, "1e").image()}),
    [](const testing::TestParamInfo<LastWinsCase>& p) { return std::string(p.param.name); });

TEST_F(ScriptedSet, RefusalOfTheWholeConfigurationSaysWhereTheFileAskedForIt) {
  const std::string before = image();
  // The second line starts with a blank, so the name minutes begins at column 2. The value 110
  // fits a byte and is refused only by the check of the whole configuration, which still has to
  // know where it was asked for.
  test::writeFile("unit.json", "{\"ch3.key\": \"7\",\n \"minutes\": 110}");
  ScriptedRequest r;
  r.settingsFile = "unit.json";
  const Outcome o = run(r);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "unit.json: line 2, column 2: minutes = 110: TIMER value must be between 1\u00F7109 "
            "minutes interval!\nDTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(image(), before);
}

TEST_F(ScriptedSet, ImageNameIsShownEscapedEvenItsLineFeeds) {
  struct Case {
    const char* image;
    const char* err;
  };
  // None of these images exists, so the name comes back in the message about the missing file. The
  // last one holds U+202E, which reverses the direction of the text after it; it is shown as its
  // three UTF-8 bytes.
  const Case cases[] = {
      {"a\nb.hex", "File a\\x0Ab.hex not found, program aborted!\n"},
      {"\x1B]0;pwned\a.hex", "File \\x1B]0;pwned\\x07.hex not found, program aborted!\n"},
      {"a\u202Eb.hex", "File a\\xE2\\x80\\xAEb.hex not found, program aborted!\n"},
  };
  for (const Case& c : cases) {
    ScriptedRequest r;
    r.image = c.image;
    r.settings = {{"minutes", "45"}};
    const Outcome o = run(r);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
  }
}

TEST_F(ScriptedSet, BadSettingsFilesAreRefused) {
  const std::string before = image();
  struct Case {
    const char* text;
    const char* message;
  };
  // Where a setting is at fault, the place given is that of its name: column 2, just after the
  // brace. The cut-off text is 12 characters long, so its error is at column 13, where the next
  // one would be. An array is well-formed JSON, so it gets a message of its own without a place.
  const Case cases[] = {
      {"{\"minutes\": ",
       "unit.json: line 1, column 13: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"[\"minutes\", 3]", "unit.json: not a JSON object of settings but an array"},
      {"{\"ch1.mode\": true}",
       "unit.json: line 1, column 2: ch1.mode: the value must be a text or a whole number"},
      {"{\"minutes\": 4.5}",
       "unit.json: line 1, column 2: minutes: the value must be a text or a whole number"},
      {"{\"frequency\": 5}", "unit.json: line 1, column 2: frequency: no such setting"},
      {"{\"ch1.key\": \"E\"}",
       "unit.json: line 1, column 2: ch1.key = E: \"E\" is not one of 0-9 A-D # *"},
  };
  for (const Case& c : cases) {
    test::writeFile("unit.json", c.text);
    ScriptedRequest r;
    r.settingsFile = "unit.json";
    const Outcome o = run(r);
    EXPECT_EQ(o.status, 1) << c.text;
    EXPECT_EQ(o.err, std::string(c.message) + "\nDTMF-ZEL.HEX is left as it was\n") << c.text;
  }
  // A settings file that cannot be opened is reported with the system's own text for the error.
  ScriptedRequest missing;
  missing.settingsFile = "none.json";
  EXPECT_EQ(run(missing).err,
            "none.json: No such file or directory\nDTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(image(), before);
}

TEST_F(ScriptedSet, ImagesTheEditorRefusesAreRefused) {
  const auto lines = test::goodImageLines();
  struct Case {
    std::string bytes;
    const char* message;
  };
  // The first image keeps only the records of cells 0 to 15, so the settings in cells 16 to 21
  // have no place. The second is complete but has a record after the Ctrl-Z (1A). The third has 17
  // instead of 18 in cell 0 and gets the version message, without the closing line about the
  // image.
  const Case cases[] = {
      {test::joinCrLf({lines[0], lines[3], lines[4], lines.back()}),
       "DTMF-ZEL.HEX: cells 16 to 21 are not in the image; the settings need 0 to 21\n"
       "DTMF-ZEL.HEX is left as it was\n"},
      {test::joinCrLf(lines) + "\x1A" + lines[1] + "\r\n",
       "The image holds data after an end-of-file mark (Ctrl-Z): not saved\n"
       "DTMF-ZEL.HEX is left as it was\n"},
      {test::joinCrLf(test::goodImageLines("17")),
       "Hex data file NOT FOUND or INVALID version!\n"
       "With r1.8 of Vostrelix Editor you MUST utilize r1.8 of DTMF-ZEL.HEX.\n"},
  };
  for (const Case& c : cases) {
    test::writeFile("DTMF-ZEL.HEX", c.bytes);
    const Outcome o = set({{"ch1.key", "9"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.message);
    // The image must come through a refusal byte for byte, even one that is incomplete or of
    // another version.
    EXPECT_EQ(image(), c.bytes);
    EXPECT_FALSE(fs::exists("actual.hex"));
  }
  fs::remove("DTMF-ZEL.HEX");
  EXPECT_EQ(set({{"ch1.key", "9"}}).err, "File DTMF-ZEL.HEX not found, program aborted!\n");
}

// The records' messages are the screen's (code page 437), so a name that is not ASCII goes to
// standard error as the screen shows it rather than as its bytes read in the code page.
TEST_F(ScriptedSet, TooFewRecordsNameAnImageThatIsNotAsciiAsTheScreenDoes) {
  const auto lines = test::goodImageLines();
  // Code page 437 has the first accented letter but not the second, which therefore turns into a
  // question mark. The closing line does not go through the code page and shows the name in full.
  const std::string name = "caf\u00E9 \u010D.hex";
  test::writeFile(name, test::joinCrLf({lines[0], lines[3], lines[4], lines.back()}));
  ScriptedRequest r;
  r.image = name;
  r.settings = {{"ch1.key", "9"}};
  EXPECT_EQ(run(r).err,
            "caf\u00E9 ?.hex: cells 16 to 21 are not in the image; the settings need 0 to 21\n" +
                name + " is left as it was\n");
}

TEST_F(ScriptedSet, CellNotHexadecimalIsRefusedUnlessTheSetReplacesIt) {
  auto lines = test::goodImageLines();
  // This record holds cells 16 to 23, so cell 21 is the sixth and starts at 29, as cell 13 does in
  // the record before.
  lines[5].replace(29, 2, "G1");  // cell 21, the seconds
  const std::string stored = test::joinCrLf(lines);
  test::writeFile("DTMF-ZEL.HEX", stored);
  // The setting has nothing to do with cell 21, yet the run is refused because the seconds cannot
  // be read.
  Outcome o = set({{"ch1.key", "9"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cell 21 holds \"G1\", not two hexadecimal digits"), std::string::npos)
      << o.err;
  EXPECT_EQ(image(), stored);
  // Setting the seconds replaces the unreadable digits, so nothing is left to complain about; 20
  // is saved as 14.
  o = set({{"seconds", "20"}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(image(), FirstCells().with(21, "14").image());
}

// ---- where the result goes ------------------------------------------------------------------

TEST_F(ScriptedSet, OutputIsANewFileAndTheImageStaysAsItWas) {
  const std::string before = image();
  fs::create_directory("units");
  ScriptedRequest r;
  r.settings = {{"device-id", "12"}};
  // The output lies in another directory, so the test can tell whether a temporary file was left
  // there or beside the image.
  r.output = "units/unit12.hex";
  Outcome o = run(r);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "device-id 47 -> 12\n");
  EXPECT_EQ(image(), before);
  EXPECT_EQ(test::readFile("units/unit12.hex"), FirstCells().with(5, "01").with(6, "02").image());
  EXPECT_FALSE(fs::exists("units/actual.hex"));
  EXPECT_FALSE(fs::exists("actual.hex"));

  // An existing output is refused without --force, and replaced with it.
  r.settings = {{"device-id", "34"}};
  o = run(r);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "units/unit12.hex: File exists\nDTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(test::readFile("units/unit12.hex"), FirstCells().with(5, "01").with(6, "02").image());
  EXPECT_FALSE(fs::exists("units/actual.hex"));
  // The request is otherwise the same as the one just refused, so force alone makes the
  // difference.
  r.force = true;
  o = run(r);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(test::readFile("units/unit12.hex"), FirstCells().with(5, "03").with(6, "04").image());
  EXPECT_EQ(image(), before);
}

TEST_F(ScriptedSet, OutputWithNothingChangedIsStillWritten) {
  ScriptedRequest r;
  // The image already holds 1 here. Without an output this would write nothing; with one, the copy
  // must still be made.
  r.settings = {{"ch1.key", "1"}};
  r.output = "copy.hex";
  const Outcome o = run(r);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "no setting changed: copy.hex is a copy\n");
  EXPECT_EQ(test::readFile("copy.hex"), image());
}

TEST_F(ScriptedSet, BackupKeepsTheOldImageBesideTheNewOne) {
  const std::string before = image();
  // An earlier backup is in the way on purpose: it must give place to the image as it was before
  // this run.
  test::writeFile("DTMF-ZEL.HEX~", "an older backup\r\n");
  ScriptedRequest r;
  r.settings = {{"ch4.reply", "9"}};
  r.keepBackup = true;
  const Outcome o = run(r);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(test::readFile("DTMF-ZEL.HEX~"), before);
  EXPECT_EQ(image(), FirstCells().with(16, "09").image());
  // Two names, not two copies: the backup is the old file itself.
  struct stat oldFile {
  }, newFile{};
  ASSERT_EQ(::stat("DTMF-ZEL.HEX~", &oldFile), 0);
  ASSERT_EQ(::stat("DTMF-ZEL.HEX", &newFile), 0);
  // Different inode numbers show that the image is a new file and was not rewritten in place. The
  // link count of 1 shows that the old file is left with the backup name only.
  EXPECT_NE(oldFile.st_ino, newFile.st_ino);
  EXPECT_EQ(oldFile.st_nlink, 1u);
}

TEST_F(ScriptedSet, ImageAtAnotherPathHasItsTemporaryFileBesideIt) {
  fs::create_directory("far");
  fs::rename("DTMF-ZEL.HEX", "far/unit.hex");
  std::string seenAt;
  // fileCalls() gives access to the one set of system calls the save goes through. The test keeps
  // a copy, both to forward to the real call and to put everything back afterwards.
  const FileCalls saved = fileCalls();
  // The moment of the rename is the last at which the temporary file still has its own name, so
  // its directory is checked here; after the run it would be gone.
  fileCalls().renameat = [&](int fromDir, const char* from, int toDir, const char* to) {
    if (fs::exists("far/actual.hex") && !fs::exists("actual.hex")) seenAt = "far";
    return saved.renameat(fromDir, from, toDir, to);
  };
  ScriptedRequest r;
  r.image = "far/unit.hex";
  r.settings = {{"ch2.reply", "0"}};
  const Outcome o = run(r);
  // The hook holds a reference to a local variable, so it has to be removed before the test
  // returns.
  fileCalls() = saved;
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(seenAt, "far");
  EXPECT_EQ(test::readFile("far/unit.hex"), FirstCells().with(14, "0A").image());
  EXPECT_FALSE(fs::exists("far/actual.hex"));
}

// ---- faults, as for the interactive save ----------------------------------------------------

struct FaultCase {
  const char* name;
  bool backup;
  bool output;
  std::function<void(FileCalls&, const FileCalls&)> plant;
  const char* message;
  const char* about = nullptr;  // the file the message names, when it is not the target
};

class ScriptedSetFault : public ScriptedSet, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ScriptedSetFault, ReportsTheSystemsMessageAndLeavesEveryFileAsItWas) {
  const FaultCase& c = GetParam();
  const std::string before = image();
  // The old backup is there in each case, also when no backup is asked for, so that a failed run
  // can be shown to leave it alone.
  test::writeFile("DTMF-ZEL.HEX~", "old backup");
  const FileCalls saved = fileCalls();
  c.plant(fileCalls(), saved);
  ScriptedRequest r;
  r.settings = {{"ch1.key", "9"}};
  r.keepBackup = c.backup;
  if (c.output) r.output = "new.hex";
  const Outcome o = run(r);
  // The real calls are put back before the checks, so a planted fault cannot reach them or a later
  // test.
  fileCalls() = saved;
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  // The message names the file the failed step was about: the one given by the case, else the
  // output, else the image. The closing line speaks of the image in either case.
  const std::string target = c.about ? c.about : c.output ? "new.hex" : "DTMF-ZEL.HEX";
  EXPECT_EQ(o.err, target + ": " + c.message + "\nDTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(image(), before);
  // Another process's file is not ours to remove; our own temporary file is gone.
  if (fs::exists("actual.hex")) {
    EXPECT_EQ(test::readFile("actual.hex"), "planted");
  }
  // Only the case that plants a foreign file may end with an actual.hex, and the check above makes
  // sure its content is still the planted one.
  EXPECT_EQ(fs::exists("actual.hex"), std::string(c.name) == "TemporaryNameTakenMeanwhile");
  EXPECT_FALSE(fs::exists("actual.hex~"));
  EXPECT_FALSE(fs::exists("new.hex"));
  EXPECT_EQ(test::readFile("DTMF-ZEL.HEX~"), "old backup");
}

// The lambda takes any arguments, so one helper fits calls as different as fsync and linkat. It
// reports failure as a system call does: errno set and -1 returned.
auto failing(int error) {
  return [error](auto&&...) -> int {
    errno = error;
    return -1;
  };
}

// Each fault stops the save at another step: creating the temporary file, writing it, flushing it,
// or giving it or the backup its name. The expected texts are the system's own for the errno
// planted. Replacing the image goes through renameat, while a new output gets its name through
// linkat, which is why the same call is broken once with a backup and once with an output.
INSTANTIATE_TEST_SUITE_P(
    Faults, ScriptedSetFault,
    testing::Values(
        FaultCase{"FullDisk", false, false,
                  [](FileCalls& f, const FileCalls&) {
                    f.write = [](int, const void*, std::size_t) -> ssize_t {
                      errno = ENOSPC;
                      return -1;
                    };
                  },
                  "No space left on device"},
        FaultCase{"FlushFails", false, true,
                  [](FileCalls& f, const FileCalls&) { f.fsync = failing(EIO); },
                  "Input/output error"},
        // A file of the temporary name that another process made after the old one was removed.
        FaultCase{"TemporaryNameTakenMeanwhile", false, false,
                  [](FileCalls& f, const FileCalls& real) {
                    // real is captured by value because the hook runs long after plant has
                    // returned.
                    f.unlinkat = [real](int dir, const char* name, int flags) {
                      const int result = real.unlinkat(dir, name, flags);
                      // The foreign file appears right after the save has cleared the name for its
                      // own use. Creating the temporary file must then fail with "File exists"
                      // instead of taking over what is there. The string_view compares the
                      // characters; comparing the bare pointers would not.
                      if (std::string_view(name) == "actual.hex")
                        test::writeFile("actual.hex", "planted");
                      return result;
                    };
                  },
                  "File exists"},
        FaultCase{"ReadOnlyDirectory", false, false,
                  [](FileCalls& f, const FileCalls& real) {
                    f.openat = [real](int dir, const char* name, int flags, mode_t mode) {
                      // Only opening for creation fails. Other opens go through, so the image can
                      // still be read and the run gets as far as the save. The message then names
                      // the directory, ".", and not a file.
                      if (flags & O_CREAT) {
                        errno = EROFS;
                        return -1;
                      }
                      return real.openat(dir, name, flags, mode);
                    };
                  },
                  "Read-only file system", "."},
        FaultCase{"RenameFails", false, false,
                  [](FileCalls& f, const FileCalls&) { f.renameat = failing(EXDEV); },
                  "Invalid cross-device link"},
        FaultCase{"BackupLinkFails", true, false,
                  [](FileCalls& f, const FileCalls&) { f.linkat = failing(EPERM); },
                  "Operation not permitted", "DTMF-ZEL.HEX~"},
        FaultCase{"OutputLinkFails", false, true,
                  [](FileCalls& f, const FileCalls&) { f.linkat = failing(EMLINK); },
                  "Too many links"}),
    [](const testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx
