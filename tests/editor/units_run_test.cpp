// --units in-process: each row's image written as --output writes it, or the whole table refused.
#include "editor/units_run.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <sstream>

#include "editor/configuration.h"
#include "editor/image_messages.h"
#include "support/hex_fixture.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status;
  std::string out;
  std::string err;
};

Ran runTable(const std::string& table, bool force = false) {
  test::writeFile("units.csv", table);
  std::ostringstream out, err;
  const int status = runUnits({"units.csv", "DTMF-ZEL.HEX", force}, out, err);
  return {status, out.str(), err.str()};
}

// The names in the folder besides the image and the table, sorted.
std::vector<std::string> written() {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator("."))
    if (e.path() != "./DTMF-ZEL.HEX" && e.path() != "./units.csv")
      names.push_back(e.path().lexically_relative(".").generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string valueIn(const std::string& image, const std::string& setting) {
  std::ostringstream ignored;
  const std::optional<LoadedImage> loaded = loadImage(image, ignored);
  if (!loaded) return "(unreadable)";
  return settingText(loaded->cells, *findSetting(setting));
}

class Units : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    base = test::joinCrLf(test::goodImageLines());
    test::writeFile("DTMF-ZEL.HEX", base);
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
  test::ScratchDir dir;
  std::string base;
};

TEST_F(Units, EachRowIsWrittenInItsOwnFormWithOneLinePerUnit) {
  fs::create_directory("units");
  const Ran r = runTable(
      "file,device-id,ch1.key,minutes\r\n"
      "units/unit12.hex,12,7,\r\n"
      "units/unit13.bin,13,,45\r\n"
      "\"units/unit,14.hex\",,,\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "units/unit12.hex: device-id 47 -> 12, ch1.key 1 -> 7\n"
            "units/unit13.bin: minutes 30 -> 45, device-id 47 -> 13\n"
            "units/unit,14.hex: no setting changed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(written(), (std::vector<std::string>{"units", "units/unit,14.hex", "units/unit12.hex",
                                                 "units/unit13.bin"}));
  EXPECT_EQ(valueIn("units/unit12.hex", "device-id"), "12");
  EXPECT_EQ(valueIn("units/unit12.hex", "ch1.key"), "7");
  EXPECT_EQ(valueIn("units/unit12.hex", "minutes"), "30");
  EXPECT_EQ(test::readFile("units/unit,14.hex"), base);
  // The raw dump: 64 bytes, the device ID in cells 5 and 6 and minutes in cell 1.
  const std::string dump = test::readFile("units/unit13.bin");
  ASSERT_EQ(dump.size(), 64u);
  EXPECT_EQ(dump.substr(0, 7), std::string("\x18\x2D\x01\x00\x01\x01\x03", 7));
  // Only the first record's digits and checksum change; every other line is as it was.
  const std::string unit = test::readFile("units/unit12.hex");
  std::vector<std::string> lines = test::goodImageLines();
  lines[3] = test::eepromRecord(0, {"18", "1E", "01", "00", "01", "01", "02", "00"});
  lines[4] = test::eepromRecord(1, {"00", "07", "02", "03", "04", "0D", "0E", "0F"});
  EXPECT_EQ(unit, test::joinCrLf(lines));
}

struct RefusedCase {
  std::string name;
  std::string table;
  std::vector<std::string> said;  // each on standard error
};

std::ostream& operator<<(std::ostream& o, const RefusedCase& c) {
  return o << c.name;
}

class UnitsRefused : public Units, public testing::WithParamInterface<RefusedCase> {};

TEST_P(UnitsRefused, NameEveryProblemAndWriteNothing) {
  const Ran r = runTable(GetParam().table);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  for (const std::string& s : GetParam().said)
    EXPECT_NE(r.err.find(s), std::string::npos) << "missing: " << s << "\nin:\n" << r.err;
  EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
  EXPECT_EQ(written(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Tables, UnitsRefused,
    testing::Values(
        RefusedCase{"TwoBadRowsDeepInTheTable",
                    "file,minutes,ch2.key\n"
                    "a.hex,,\nb.hex,,\nc.hex,110,\nd.hex,,\ne.hex,,1\n",
                    {"units.csv: row 4, column minutes, value \"110\": TIMER value must be "
                     "between 1\u00F7109 minutes interval!",
                     "units.csv: row 6, column ch2.key, value \"1\": Char [1] already in use in "
                     "other channel!"}},
        RefusedCase{"ValueNoCellHolds",
                    "file,ch3.mode\na.hex,sometimes\n",
                    {"units.csv: row 2, column ch3.mode, value \"sometimes\": "}},
        RefusedCase{"TwoRowsWriteOneFile",
                    "file,device-id\na.hex,12\nb.hex,13\na.hex,14\n",
                    {"units.csv: rows 2 and 4 both write a.hex"}},
        RefusedCase{"ColumnThatIsNoSetting",
                    "file,ch6.key\na.hex,1\n",
                    {"units.csv: row 1: column ch6.key is no setting"}},
        RefusedCase{"NoFileColumn",
                    "device-id\n12\n",
                    {"units.csv: row 1: no column file names the outputs"}},
        RefusedCase{"RowOfAnotherWidth",
                    "file,device-id\na.hex,12,3\n",
                    {"units.csv: row 2: 3 fields, the header has 2"}},
        RefusedCase{"EmptyFileName",
                    "file,device-id\n,12\n",
                    {"units.csv: row 2, column file, value \"\": names no output"}},
        RefusedCase{
            "OutputIsTheImageUnderAnotherName",
            "file,device-id\na.hex,12\n./DTMF-ZEL.HEX,13\n",
            {"units.csv: row 3, column file, value \"./DTMF-ZEL.HEX\": is the image itself"}},
        RefusedCase{"OutputIsTheTemporaryName",
                    "file,device-id\na.hex,12\nACTUAL.HEX,13\n",
                    {"units.csv: row 3, column file, value \"ACTUAL.HEX\": is the name of the "
                     "save's temporary file"}},
        RefusedCase{"BrokenQuoting",
                    "file\n\"a.hex\n",
                    {"units.csv: row 2: a quoted field that never ends"}}),
    [](const auto& p) { return p.param.name; });

TEST_F(Units, RowsSharingADeviceIdOrKeysAreWarnedAndWritten) {
  const Ran r = runTable(
      "file,device-id,ch1.key,ch2.key\n"
      "a.hex,12,6,7\nb.hex,13,6,7\nc.hex,12,,\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "units.csv: warning: rows 2 and 3 give one set of activation keys, 6 7 3 4 5\n"
            "units.csv: warning: rows 2 and 4 give one device ID, 12\n");
  EXPECT_EQ(written(), (std::vector<std::string>{"a.hex", "b.hex", "c.hex"}));
}

TEST_F(Units, AnExistingOutputIsRefusedUnlessForced) {
  test::writeFile("b.hex", "old");
  const std::string table = "file,device-id\na.hex,12\nb.hex,13\n";
  const Ran refused = runTable(table);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("units.csv: row 3, column file, value \"b.hex\": exists already; "
                             "--force replaces it"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(written(), std::vector<std::string>{"b.hex"});
  EXPECT_EQ(test::readFile("b.hex"), "old");

  const Ran forced = runTable(table, true);
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(valueIn("b.hex", "device-id"), "13");
}

TEST_F(Units, AFailurePartWayNamesWhatWasWrittenAndLeavesNoTemporaryFile) {
  // The third unit's folder is missing: its save fails after two units are in place.
  const std::string table = "file,device-id\na.hex,12\nb.hex,13\nlater/c.hex,14\nd.hex,15\n";
  const Ran r = runTable(table);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a.hex: device-id 47 -> 12\nb.hex: device-id 47 -> 13\n");
  EXPECT_NE(r.err.find("written: a.hex b.hex\nnot written: later/c.hex d.hex\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(written(), (std::vector<std::string>{"a.hex", "b.hex"}));

  // With the folder there, a forced run completes the table.
  fs::create_directory("later");
  const Ran again = runTable(table, true);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(written(),
            (std::vector<std::string>{"a.hex", "b.hex", "d.hex", "later", "later/c.hex"}));
  EXPECT_EQ(valueIn("later/c.hex", "device-id"), "14");
}

}  // namespace
}  // namespace vx
