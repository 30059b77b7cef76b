// Many units with the real binary: a generated table of units written, read back as a table and
// loaded into gpsim, a disk that fills part-way, a signal part-way, and --diff of read-backs that
// PIC tools write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/rule_runs.h"
#include "e2e/shared_runs.h"
#include "support/scratch_files.h"

namespace vx::e2e {
namespace {

namespace fs = std::filesystem;

using RunResult = ProgramRun;

// `command` through the shell in `dir`, the binary as $VX and the example image as $EXAMPLE.
RunResult shell(const fs::path& dir, const std::string& command) {
  const fs::path example = fs::path(VOSTRELIX_SOURCE_DIR) / "examples" / "DTMF-ZEL.HEX";
  return runInFolder(dir, command, "LC_ALL=C EXAMPLE=" + shellWord(example.string()));
}

// The example image's 64 EEPROM cells, as its records hold them.
std::vector<unsigned> exampleCells() {
  std::vector<unsigned> cells = {0x18, 0x1E, 0x01, 0x00, 0x01, 0x04, 0x07, 0x00, 0x00, 0x01, 0x02,
                                 0x03, 0x04, 0x0D, 0x0E, 0x0F, 0x00, 0x00, 0x05, 0x0B, 0x01, 0x0F};
  cells.resize(64, 0xFF);
  return cells;
}

// A program and its `de` table, as a programmer's read-back holds the whole chip.
std::string asmSource(const std::vector<unsigned>& cells) {
  std::string source =
      "\tlist p=16f84\n\tinclude <p16f84.inc>\n"
      "\t__config _XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF\n"
      "\torg 0\nstart\tbsf STATUS, RP0\n\tclrf TRISB\n\tbcf STATUS, RP0\n\tgoto start\n"
      "\torg 0x2100\n";
  for (std::size_t i = 0; i < cells.size(); i += 8) {
    source += "\tde ";
    for (std::size_t j = i; j < i + 8; ++j) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "%s0x%02X", j == i ? "" : ", ", cells[j]);
      source += byte;
    }
    source += "\n";
  }
  return source + "\tend\n";
}

struct ReadBackCase {
  std::string name;
  std::string make;  // leaves the read-back in img.hex from fw.asm
  int changedCell;   // -1: the example's own cells
  unsigned changedValue;
  int status;
  std::string out;
};

std::ostream& operator<<(std::ostream& o, const ReadBackCase& c) {
  return o << c.name;
}

const std::string kGpasm = "gpasm -o img.hex fw.asm >/dev/null";
// srec_cat's default record is 32 bytes and its lines end in LF; 7 splits the words.
const std::string kSrecCat =
    "gpasm -o fw.hex fw.asm >/dev/null && srec_cat fw.hex -Intel -o img.hex -Intel";

class DiffReadBack : public testing::TestWithParam<ReadBackCase> {
 protected:
  void SetUp() override {
    for (const auto& [tool, package] : {std::pair{"gpasm", "gputils"}, {"srec_cat", "srecord"}})
      if (const std::string missing = missingTool(tool, package); !missing.empty())
        FAIL() << missing;
  }
  test::ScratchDir dir;
};

TEST_P(DiffReadBack, AgreesWithTheExampleOnlyWhenItHoldsTheSameSettings) {
  const ReadBackCase& c = GetParam();
  std::vector<unsigned> cells = exampleCells();
  if (c.changedCell >= 0) cells[static_cast<std::size_t>(c.changedCell)] = c.changedValue;
  test::writeFile(dir.path() / "fw.asm", asmSource(cells));
  const RunResult made = shell(dir.path(), c.make);
  ASSERT_EQ(made.status, 0) << c.make << "\n" << made.err;

  const RunResult diff = shell(dir.path(), "$VX --diff \"$EXAMPLE\" img.hex");
  EXPECT_EQ(diff.status, c.status) << diff.err;
  EXPECT_EQ(diff.out, c.out);
  EXPECT_EQ(diff.err, "");
  // The summary of the read-back says the same as the read-back itself.
  const RunResult viaSummary =
      shell(dir.path(), "$VX --show --json img.hex > img.json; $VX --diff \"$EXAMPLE\" img.json");
  EXPECT_EQ(viaSummary.status, c.status) << viaSummary.err;
  EXPECT_EQ(viaSummary.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DiffReadBack,
    testing::Values(ReadBackCase{"Gpasm", kGpasm, -1, 0, 0, ""},
                    ReadBackCase{"SrecCatLines32", kSrecCat, -1, 0, 0, ""},
                    ReadBackCase{"SrecCatLines7SplittingWords", kSrecCat + " -Output_Block_Size 7",
                                 -1, 0, 0, ""},
                    ReadBackCase{"ChangedKeyOfChannel3", kGpasm, 11, 0x07, 1, "ch3.key 3 | 7\n"},
                    ReadBackCase{"ChangedDeviceIdInSrecCatLayout",
                                 kSrecCat + " -Output_Block_Size 7", 6, 0x02, 1,
                                 "device-id 47 | 42\n"}),
    [](const auto& p) { return p.param.name; });

// The output of unit `u` of generatedTable: every tenth a raw dump.
std::string unitName(const std::string& folder, int u) {
  return folder + "/unit" + std::to_string(u) + (u % 10 == 9 ? ".bin" : ".hex");
}

// A table of every setting for `count` units written into `folder`, each row different, in the
// form --show --csv prints.
std::string generatedTable(int count, const std::string& folder = "units") {
  const std::string deviceKeys = "#*0123456789ABCD", keys = "0123456789ABCD",
                    replies = "0123456789ABCD#*";
  std::string table =
      "file,ch1.mode,ch2.mode,ch3.mode,ch4.mode,minutes,ch5.mode,seconds,device-id,ch1.key,"
      "ch2.key,ch3.key,ch4.key,ch5.key,ch1.reply,ch2.reply,ch3.reply,ch4.reply,ch5.reply\n";
  unsigned state = 12345;
  const auto next = [&state](unsigned below) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % below;
  };
  for (int u = 0; u < count; ++u) {
    std::string row = unitName(folder, u);
    std::string modes[5];
    for (std::string& m : modes) m = next(2) ? "timer" : "toggle";
    row += "," + modes[0] + "," + modes[1] + "," + modes[2] + "," + modes[3] + "," +
           std::to_string(1 + next(109)) + "," + modes[4] + "," + std::to_string(1 + next(60));
    row += std::string(",") + deviceKeys[static_cast<std::size_t>(u) / 16 % 16] +
           deviceKeys[static_cast<std::size_t>(u) % 16];
    // Five different activation keys: a rotation of the fourteen.
    const std::size_t first = next(14);
    for (std::size_t ch = 0; ch < 5; ++ch) row += std::string(",") + keys[(first + 3 * ch) % 14];
    for (int ch = 0; ch < 5; ++ch) row += std::string(",") + replies[next(16)];
    table += row + "\n";
  }
  return table;
}

// A key symbol's code in a cell, as the DTMF receiver gives it: 0 is ten, D is zero.
unsigned keyCode(char symbol) {
  const std::string order = "D1234567890*#ABC";
  return static_cast<unsigned>(order.find(symbol));
}

// The 64 bytes a unit's raw dump must hold, worked out from its row of generatedTable.
std::string intendedDump(const std::string& row) {
  std::vector<std::string> f;
  std::istringstream fields(row);
  for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
  std::vector<unsigned> cells = exampleCells();
  const int modeCells[5] = {2, 3, 4, 17, 20}, modeFields[5] = {1, 2, 3, 4, 6};
  for (int ch = 0; ch < 5; ++ch) cells[modeCells[ch]] = f[modeFields[ch]] == "timer" ? 1 : 0;
  cells[1] = static_cast<unsigned>(std::stoi(f[5]));
  cells[21] = static_cast<unsigned>(std::stoi(f[7]));
  cells[5] = keyCode(f[8][0]);
  cells[6] = keyCode(f[8][1]);
  const int keyCells[5] = {9, 10, 11, 12, 18}, replyCells[5] = {13, 14, 15, 16, 19};
  for (int ch = 0; ch < 5; ++ch) {
    cells[keyCells[ch]] = keyCode(f[9 + ch][0]);
    cells[replyCells[ch]] = keyCode(f[14 + ch][0]);
  }
  std::string bytes;
  for (unsigned c : cells) bytes += static_cast<char>(c);
  return bytes;
}

// The 64 bytes of gpsim's `dump e` in `output`, or nullopt unless its rows 0000 to 0030 come once
// each, in order, with sixteen bytes apiece. Prompts, the header and the text column are skipped.
std::optional<std::string> dumpedEeprom(const std::string& output) {
  static const std::regex row("^[^0-9a-fA-F]*([0-9a-fA-F]{4}):((?:[ \\t]+[0-9a-fA-F]{2}){16})");
  std::string bytes;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    if (std::stoul(m[1].str(), nullptr, 16) != bytes.size() || bytes.size() == 64)
      return std::nullopt;
    std::istringstream values(m[2].str());
    for (unsigned value; values >> std::hex >> value;) bytes += static_cast<char>(value);
  }
  if (bytes.size() != 64) return std::nullopt;
  return bytes;
}

std::string hexBytes(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(bytes[i]));
    text += (i % 16 ? " " : "\n") + std::string(byte);
  }
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Units, EveryOutputHoldsItsRowAndTheTableOfTheOutputsIsTheTable) {
  test::ScratchDir dir;
  constexpr int kUnits = 1000;
  const std::string table = generatedTable(kUnits);
  test::writeFile(dir.path() / "units.csv", table);
  fs::create_directory(dir.path() / "units");
  const RunResult made =
      shell(dir.path(), "cp \"$EXAMPLE\" base.hex && $VX --units units.csv base.hex");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(std::count(made.out.begin(), made.out.end(), '\n'), kUnits);
  EXPECT_NE(made.out.find("units/unit0.hex: "), std::string::npos) << made.out;
  // With 256 device IDs and fourteen rotations of keys, rows share them: only warnings.
  std::istringstream warnings(made.err);
  for (std::string line; std::getline(warnings, line);)
    EXPECT_EQ(line.rfind("units.csv: warning: rows ", 0), 0u) << line;

  std::string names;
  for (int u = 0; u < kUnits; ++u) names += " " + unitName("units", u);
  const RunResult shown = shell(dir.path(), "$VX --show --csv" + names);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, table);

  // Every tenth unit is a raw dump: its bytes are what its row means, cell by cell.
  const std::vector<std::string> rows = linesOf(table);
  for (int u = 9; u < kUnits; u += 10)
    EXPECT_EQ(fileText(dir.path() / unitName("units", u)), intendedDump(rows[1 + u]))
        << rows[1 + u];
  // Ten images across the table, as a PIC16F84 holds them once programmed.
  if (const std::string missing = missingTool("gpsim", "gpsim"); !missing.empty()) {
    ADD_FAILURE() << missing;
  } else {
    test::writeFile(dir.path() / "eeprom.stc", "dump e\nquit\n");
    for (int u : {0, 111, 222, 333, 444, 555, 666, 777, 888, 998}) {
      const std::string image = unitName("units", u);
      const RunResult sim =
          shell(dir.path(), "gpsim -i -p p16f84 -c eeprom.stc " + image + " </dev/null");
      const std::optional<std::string> eeprom = dumpedEeprom(sim.out);
      if (sim.status != 0 || !eeprom) {
        ADD_FAILURE() << "gpsim did not load " << image << ":\n" << sim.out << sim.err;
        continue;
      }
      EXPECT_EQ(hexBytes(*eeprom), hexBytes(intendedDump(rows[1 + u]))) << rows[1 + u];
    }
  }
  // Only the EEPROM records differ from the base image; the rest stays byte for byte.
  const RunResult others = shell(
      dir.path(), "grep -v '^:1042' base.hex > a; grep -v '^:1042' units/unit0.hex > b; cmp a b");
  EXPECT_EQ(others.status, 0) << others.out << others.err;
  // Fed back, the table makes the same images again.
  const RunResult again = shell(dir.path(),
                                "mkdir copy && cp -r units copy/ && cd copy && "
                                "$VX --units ../units.csv --force ../base.hex >/dev/null && "
                                "diff -r units ../units");
  EXPECT_EQ(again.status, 0) << again.out << again.err;
}

// Two refused rows deep in a long table: both named, and not one unit written.
TEST(Units, RefusedRowsDeepInTheTableAreNamedAndNothingIsWritten) {
  test::ScratchDir dir;
  std::vector<std::string> rows = linesOf(generatedTable(1000));
  const auto fieldsOf = [](const std::string& row) {
    std::vector<std::string> f;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    return f;
  };
  const auto joined = [](const std::vector<std::string>& f) {
    std::string row;
    for (const std::string& field : f) row += (row.empty() ? "" : ",") + field;
    return row;
  };
  // Row 517 of the file gives channel 2 the key of channel 1; row 801 a timer of 110 minutes.
  std::vector<std::string> twice = fieldsOf(rows[516]);
  twice[10] = twice[9];
  rows[516] = joined(twice);
  std::vector<std::string> tooLong = fieldsOf(rows[800]);
  tooLong[5] = "110";
  rows[800] = joined(tooLong);
  std::string table;
  for (const std::string& row : rows) table += row + "\n";
  test::writeFile(dir.path() / "units.csv", table);
  fs::create_directory(dir.path() / "units");
  const RunResult r =
      shell(dir.path(), "cp \"$EXAMPLE\" base.hex && $VX --units units.csv base.hex");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string key(1, twice[9][0]);
  EXPECT_NE(r.err.find("units.csv: row 517, column ch2.key, value \"" + key + "\": Char [" + key +
                       "] already in use in other channel!\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("units.csv: row 801, column minutes, value \"110\": TIMER value must be "
                       "between 1\u00F7109 minutes interval!\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with("nothing written\n")) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.path() / "units"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"base.hex", "units", "units.csv"}));
}

// The names on the one line of `text` that begins with `label`; nullopt when no line or several do.
std::optional<std::vector<std::string>> namesAfter(const std::string& text,
                                                   const std::string& label) {
  std::optional<std::vector<std::string>> names;
  for (const std::string& line : linesOf(text)) {
    if (line.rfind(label, 0) != 0) continue;
    if (names) return std::nullopt;
    names.emplace();
    std::istringstream words(line.substr(label.size()));
    for (std::string name; words >> name;) names->push_back(name);
  }
  return names;
}

std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The header and the rows of `table` whose file is one of `files`, in the table's order.
std::string rowsOf(const std::string& table, const std::vector<std::string>& files) {
  const std::set<std::string> wanted(files.begin(), files.end());
  const std::vector<std::string> rows = linesOf(table);
  std::string picked = rows[0] + "\n";
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (wanted.count(rows[i].substr(0, rows[i].find(','))) != 0) picked += rows[i] + "\n";
  return picked;
}

// The base names of `outputs`, as a folder lists them.
std::set<std::string> baseNames(const std::vector<std::string>& outputs) {
  std::set<std::string> names;
  for (const std::string& name : outputs) names.insert(fs::path(name).filename().string());
  return names;
}

// --show --csv of `outputs`, run in `at`.
RunResult shownTable(const fs::path& at, const std::vector<std::string>& outputs) {
  std::string names;
  for (const std::string& name : outputs) names += " " + name;
  return shell(at, "$VX --show --csv" + names);
}

// A run stopped part-way, as `report` names it and `at`/`folder` holds it after the run: the units
// written are a head of `outputs` (the table's file column) and those not written its rest, in
// order; the folder holds the units written, each whole, and nothing else (no temporary file).
// Returns the units written.
std::vector<std::string> expectAHeadOfWholeUnits(const std::string& report,
                                                 const std::string& table,
                                                 const std::vector<std::string>& outputs,
                                                 const fs::path& at, const std::string& folder) {
  const auto written = namesAfter(report, "written:");
  const auto notWritten = namesAfter(report, "not written:");
  if (!written || !notWritten) {
    ADD_FAILURE() << "no one line each of the units written and not written:\n" << report;
    return {};
  }
  EXPECT_FALSE(written->empty()) << report;
  EXPECT_FALSE(notWritten->empty()) << report;
  std::vector<std::string> both = *written;
  both.insert(both.end(), notWritten->begin(), notWritten->end());
  EXPECT_EQ(both, outputs) << report;
  EXPECT_EQ(filesIn(at / folder), baseNames(*written));
  const RunResult shown = shownTable(at, *written);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, rowsOf(table, *written));
  return *written;
}

// The forced run after one stopped part-way: status 0, no more than warnings said, and
// `at`/`folder` holds every unit of the table, each with its row's settings.
void expectTheTableComplete(const std::string& status, const std::string& err,
                            const std::string& table, const std::vector<std::string>& outputs,
                            const fs::path& at, const std::string& folder) {
  EXPECT_EQ(status, "0\n") << err;
  for (const std::string& line : linesOf(err))
    EXPECT_EQ(line.rfind("units.csv: warning: rows ", 0), 0u) << line;
  EXPECT_EQ(filesIn(at / folder), baseNames(outputs));
  const RunResult shown = shownTable(at, outputs);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, table);
}

// A tmpfs in a mount namespace of the run's own, so that nothing outlives it: room for 80 units of
// a page each, more than a batch of 64 and fewer than the table; then room for all. Each run's
// status and texts, and a copy of the folder as it left it, are kept outside.
const std::string kFillingDisk = R"(set -e
page=$(getconf PAGESIZE)
mkdir disk first second
mount -t tmpfs -o size=$((page * 80)) tmpfs disk
status=0; $VX --units units.csv base.hex >first.out 2>first.err || status=$?
echo $status >first.status
cp -a disk first/
mount -o remount,size=$((page * 400)) disk
status=0; $VX --units units.csv --force base.hex >second.out 2>second.err || status=$?
echo $status >second.status
cp -a disk second/
)";

TEST(Units, ADiskFullPartWayLeavesWholeUnitsOnlyAndAForcedRunCompletesTheTable) {
  if (const std::string missing = missingTool("unshare", "util-linux"); !missing.empty())
    FAIL() << missing;
  test::ScratchDir dir;
  constexpr int kUnits = 100;
  const std::string table = generatedTable(kUnits, "disk");
  test::writeFile(dir.path() / "units.csv", table);
  test::writeFile(dir.path() / "disk.sh", kFillingDisk);
  const RunResult ran = shell(dir.path(), "cp \"$EXAMPLE\" base.hex && unshare -rm sh disk.sh");
  ASSERT_EQ(ran.status, 0) << "the private tmpfs could not be set up:\n" << ran.out << ran.err;
  std::vector<std::string> outputs;
  for (int u = 0; u < kUnits; ++u) outputs.push_back(unitName("disk", u));

  const std::string err = fileText(dir.path() / "first.err");
  EXPECT_EQ(fileText(dir.path() / "first.status"), "1\n") << err;
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  const std::vector<std::string> written =
      expectAHeadOfWholeUnits(err, table, outputs, dir.path() / "first", "disk");
  expectTheTableComplete(fileText(dir.path() / "second.status"),
                         fileText(dir.path() / "second.err"), table, outputs, dir.path() / "second",
                         "disk");
  // What the full disk let through is what the forced run writes, byte for byte.
  for (const std::string& name : written)
    EXPECT_EQ(fileText(dir.path() / "first" / name), fileText(dir.path() / "second" / name))
        << name;
}

// The run started in the background and sent SIGTERM once its standard output holds a line, so
// that at least one batch is in place; its status as the shell sees it is kept. A shell started
// this way ignores SIGINT in its background jobs: SIGTERM it is. Then the same table with --force.
const std::string kStoppedRun = R"(
$VX --units units.csv base.hex >first.out 2>first.err &
pid=$!
while [ ! -s first.out ] && kill -0 $pid 2>/dev/null; do sleep 0.001; done
kill -TERM $pid 2>/dev/null
status=0; wait $pid || status=$?
echo $status >first.status
mkdir first && cp -a units first/
status=0; $VX --units units.csv --force base.hex >second.out 2>second.err || status=$?
echo $status >second.status
)";

TEST(Units, ASignalPartWayStopsAtABatchWithWholeUnitsOnlyAndAForcedRunCompletesTheTable) {
  test::ScratchDir dir;
  // Big enough that the run is still writing when the signal comes: some 47 batches, where the
  // signal lands after the first or second.
  constexpr int kUnits = 3000;
  const std::string table = generatedTable(kUnits);
  test::writeFile(dir.path() / "units.csv", table);
  test::writeFile(dir.path() / "stop.sh", kStoppedRun);
  fs::create_directory(dir.path() / "units");
  const RunResult ran = shell(dir.path(), "cp \"$EXAMPLE\" base.hex && sh stop.sh");
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  std::vector<std::string> outputs;
  for (int u = 0; u < kUnits; ++u) outputs.push_back(unitName("units", u));

  const std::string err = fileText(dir.path() / "first.err");
  const std::string out = fileText(dir.path() / "first.out");
  const std::string status = fileText(dir.path() / "first.status");
  // Beside the warnings of shared IDs and keys, the report and nothing else.
  std::vector<std::string> said;
  std::string report;
  for (const std::string& line : linesOf(err)) {
    if (line.rfind("units.csv: warning: rows ", 0) == 0) continue;
    said.push_back(line);
    report += line + "\n";
  }
  ASSERT_FALSE(status == "0\n" && report.empty())
      << "the run of " << kUnits << " units ended with status 0 and reported no stop, "
      << std::count(out.begin(), out.end(), '\n') << " lines on standard output: it ended "
      << "before SIGTERM reached it (the table needs more rows) or did not heed the signal";
  ASSERT_EQ(report.find("not written: none"), std::string::npos)
      << "the signal came after the last unit: the table needs more rows";
  EXPECT_EQ(status, "143\n") << report;
  ASSERT_EQ(said.size(), 3u) << report;
  EXPECT_EQ(said[0], "stopped by a signal");
  EXPECT_EQ(said[1].rfind("written: ", 0), 0u) << said[1];
  EXPECT_EQ(said[2].rfind("not written: ", 0), 0u) << said[2];
  const std::vector<std::string> written =
      expectAHeadOfWholeUnits(report, table, outputs, dir.path() / "first", "units");
  // Whole batches only: the signal is looked at between them.
  EXPECT_EQ(written.size() % 64, 0u) << written.size() << " units written";
  // One line on standard output for each unit in place, in the table's order.
  std::vector<std::string> reported;
  for (const std::string& line : linesOf(out)) reported.push_back(line.substr(0, line.find(": ")));
  EXPECT_EQ(reported, written);

  expectTheTableComplete(fileText(dir.path() / "second.status"),
                         fileText(dir.path() / "second.err"), table, outputs, dir.path(), "units");
}

// A run killed outright at some moment, then the same table again with --force.
const std::string kKilledRun = R"(
$VX --units units.csv base.hex >first.out 2>/dev/null &
pid=$!
while [ ! -s first.out ] && kill -0 $pid 2>/dev/null; do sleep 0.001; done
sleep "$1"
kill -KILL $pid 2>/dev/null
wait $pid
echo $? >first.status
mkdir first && cp -a units first/
$VX --units units.csv --force base.hex >/dev/null 2>&1
echo $? >second.status
)";

// Killed at any moment, a run leaves each unit absent or whole, never a part of one under its
// name; what it left besides is only its own temporary files, which a run to the end makes anew.
TEST(Units, AKilledRunLeavesEveryUnitAbsentOrWhole) {
  constexpr int kUnits = 3000;
  const std::string table = generatedTable(kUnits);
  std::vector<std::string> outputs;
  for (int u = 0; u < kUnits; ++u) outputs.push_back(unitName("units", u));
  for (const char* delay : {"0", "0.003", "0.02"}) {
    SCOPED_TRACE(std::string("killed ") + delay + " s after the first unit");
    test::ScratchDir dir;
    test::writeFile(dir.path() / "units.csv", table);
    test::writeFile(dir.path() / "kill.sh", kKilledRun);
    fs::create_directory(dir.path() / "units");
    const RunResult ran =
        shell(dir.path(), std::string("cp \"$EXAMPLE\" base.hex && sh kill.sh ") + delay);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    ASSERT_EQ(fileText(dir.path() / "first.status"), "137\n")
        << "the run ended before SIGKILL reached it: the table needs more rows";
    std::vector<std::string> present, leftovers;
    for (const std::string& name : filesIn(dir.path() / "first" / "units")) {
      if (name.rfind("actual.hex", 0) == 0)
        leftovers.push_back(name);
      else
        present.push_back("units/" + name);
    }
    for (const std::string& name : leftovers)
      EXPECT_TRUE(name == "actual.hex" ||
                  std::regex_match(name, std::regex("actual\\.hex\\.[1-9][0-9]?")))
          << name;
    // Every unit said to be in place is there.
    for (const std::string& line : linesOf(fileText(dir.path() / "first.out")))
      EXPECT_TRUE(fs::exists(dir.path() / "first" / line.substr(0, line.find(": ")))) << line;
    // Each one there is whole: its settings are its row's.
    std::sort(present.begin(), present.end(), [&](const std::string& a, const std::string& b) {
      return std::find(outputs.begin(), outputs.end(), a) <
             std::find(outputs.begin(), outputs.end(), b);
    });
    const RunResult shown = shownTable(dir.path() / "first", present);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, rowsOf(table, present));
    // A run to the end completes the table and leaves no temporary file.
    EXPECT_EQ(fileText(dir.path() / "second.status"), "0\n");
    EXPECT_EQ(filesIn(dir.path() / "units"), baseNames(outputs));
  }
}

TEST(Diff, AMissingFileIsStatusTwoAndNamed) {
  test::ScratchDir dir;
  const RunResult r = shell(dir.path(), "$VX --diff \"$EXAMPLE\" absent.hex");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("absent.hex"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vx::e2e
