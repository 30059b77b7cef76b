// Images written at test time by the PIC tools users have (gpasm, srec_cat, python3-intelhex),
// read and changed by the real binary, then judged by the tools again: gpsim's PIC16F84 must
// hold the intended EEPROM, srec_cat must accept the file, and untouched lines stay as they were.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/pty_screen.h"
#include "e2e/shared_runs.h"
#include "support/scratch_files.h"

namespace vx::e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `command` through the shell in `dir`, the binary as $VX and a Python that has intelhex
// as $PY; standard output and standard error are kept apart.
Result shell(const fs::path& dir, const std::string& command);

// The Python with the intelhex module: Debian's own first, since a user's python3 on PATH may
// be another installation without Debian's modules.
const std::string& intelhexPython() {
  static const std::string found = [] {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
      const std::string probe = std::string(python) + " -c 'import intelhex' >/dev/null 2>&1";
      if (std::system(probe.c_str()) == 0) return std::string(python);
    }
    return std::string();
  }();
  return found;
}

Result shell(const fs::path& dir, const std::string& command) {
  const fs::path err = dir / ".stderr";
  const std::string line = "export VX='" + std::string(VOSTRELIX_BINARY) + "' PY='" +
                           intelhexPython() + "' LC_ALL=C ASAN_OPTIONS=detect_leaks=0; cd '" +
                           dir.string() + "' && { " + command + "; } 2>'" + err.string() + "'";
  const ShellOutput run = runShellLine(line);
  Result r{run.status, run.out, fs::exists(err) ? fileText(err) : ""};
  fs::remove(err);
  return r;
}

// The editor started on a copy of `image` as DTMF-ZEL.HEX in a folder of its own.
PtyOptions editorOn(const fs::path& image) {
  PtyOptions o;
  o.withImage = false;
  o.program = "/bin/sh";
  o.args = {"-c", "cp '" + image.string() + "' DTMF-ZEL.HEX && exec \"$0\"", VOSTRELIX_BINARY};
  return o;
}

// The editor shows `said` and no first prompt, and ends at a key with status 0.
void expectRefusedBeforeTheFirstPrompt(PtyScreen& pty, const std::string& said) {
  ASSERT_TRUE(pty.waitUntil([&] { return pty.screenText().find(said) != std::string::npos; }))
      << pty.screenText();
  EXPECT_EQ(pty.screenText().find("CH#1 mode"), std::string::npos) << pty.screenText();
  pty.send("x");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
}

// What fails a test for want of its tools, naming their packages, or empty when all are there.
std::string missingTools(const std::vector<std::string>& tools) {
  static const std::map<std::string, std::string> package = {
      {"gpasm", "gputils"}, {"gpsim", "gpsim"}, {"srec_cat", "srecord"}};
  std::string missing;
  for (const std::string& tool : tools) {
    const bool there = tool == "python3-intelhex" ? !intelhexPython().empty() : haveCommand(tool);
    const auto named = package.find(tool);
    if (!there)
      missing += (missing.empty() ? "" : ", ") + tool + " (Debian package " +
                 (named == package.end() ? tool : named->second) + ")";
  }
  return missing.empty() ? "" : missing + " missing: scripts/test.sh installs it";
}

// A valid configuration in which every setting differs from the example image's: cell 0 the
// version 18, then minutes, modes, device ID, keys, replies and seconds in their cells.
constexpr std::array<std::uint8_t, 22> kConfig = {0x18, 0x0C, 0x01, 0x00, 0x01, 0x03, 0x0D, 0x00,
                                                  0x00, 0x02, 0x0A, 0x0F, 0x07, 0x0B, 0x0C, 0x00,
                                                  0x09, 0x00, 0x0E, 0x05, 0x01, 0x2D};

const nlohmann::json kConfigSettings = {
    {"ch1.mode", "timer"}, {"ch2.mode", "toggle"}, {"ch3.mode", "timer"}, {"ch4.mode", "toggle"},
    {"minutes", 12},       {"ch5.mode", "timer"},  {"seconds", 45},       {"device-id", "3A"},
    {"ch1.key", "2"},      {"ch2.key", "0"},       {"ch3.key", "C"},      {"ch4.key", "7"},
    {"ch5.key", "B"},      {"ch1.reply", "*"},     {"ch2.reply", "#"},    {"ch3.reply", "D"},
    {"ch4.reply", "9"},    {"ch5.reply", "5"}};

// The change every case makes: the first cell of the first line, a cell in the middle of the
// third 16 bytes, and the table's last configuration cell, which gpasm puts in a short record.
struct CellChange {
  int cell;
  std::uint8_t value;
};
const std::string kSetArguments = "--set minutes=100 --set 'ch5.reply=#' --set seconds=7";
const std::vector<CellChange> kChanges = {{1, 0x64}, {19, 0x0C}, {21, 0x07}};

// The `de` table of `bytes` cells: the configuration, then bytes no setting reads.
Bytes table(std::size_t bytes) {
  Bytes cells(kConfig.begin(), kConfig.end());
  for (std::size_t i = cells.size(); i < bytes; ++i)
    cells.push_back(static_cast<std::uint8_t>(0xC3 ^ (i * 5)));
  return cells;
}

std::string hexByte(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

std::string asmSource(const Bytes& cells, bool withProgram) {
  std::string source = "\tlist p=16f84\n\tinclude <p16f84.inc>\n";
  if (withProgram) {
    source +=
        "\t__config _XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF\n"
        "\torg 0\n"
        "start\tbsf STATUS, RP0\n\tclrf TRISB\n\tbcf STATUS, RP0\n"
        "\tmovlw 0x55\n\tmovwf PORTB\n\tgoto start\n";
  }
  source += "\torg 0x2100\n";
  for (std::size_t i = 0; i < cells.size(); i += 11) {
    source += "\tde ";
    for (std::size_t j = i; j < cells.size() && j < i + 11; ++j)
      source += (j == i ? "0x" : ", 0x") + hexByte(cells[j]);
    source += "\n";
  }
  return source + "\tend\n";
}

// The EEPROM a PIC16F84 holds after `image` is loaded: gpsim's `dump e`. A cell the image does
// not set reads 00 in the simulator.
std::optional<Bytes> simulatedEeprom(const fs::path& dir, const std::string& image,
                                     std::string& output) {
  test::writeFile(dir / "eeprom.stc", "dump e\nquit\n");
  const Result r = shell(dir, "gpsim -i -p p16f84 -c eeprom.stc '" + image + "' </dev/null");
  output = r.out + r.err;
  Bytes cells;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    unsigned row = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%4x: %n", &row, &used) != 1 || used == 0 ||
        row != cells.size() || line.size() < 6 || line[4] != ':')
      continue;
    std::istringstream bytes(line.substr(static_cast<std::size_t>(used)));
    for (int i = 0; i < 16; ++i) {
      unsigned value = 0;
      if (!(bytes >> std::hex >> value)) return std::nullopt;
      cells.push_back(static_cast<std::uint8_t>(value));
    }
  }
  if (r.status != 0 || cells.size() != 64) return std::nullopt;
  return cells;
}

Bytes asSimulated(Bytes cells) {
  cells.resize(64, 0x00);
  return cells;
}

std::string dumpText(const Bytes& cells) {
  std::string text;
  for (std::size_t i = 0; i < cells.size(); ++i) text += (i % 16 ? " " : "\n") + hexByte(cells[i]);
  return text;
}

// The lines of a file, each with its own line end.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

unsigned hexAt(const std::string& line, std::size_t at, std::size_t digits) {
  return static_cast<unsigned>(std::stoul(line.substr(at, digits), nullptr, 16));
}

// The image as the save must leave it, computed apart from the program: in every data record
// that carries a changed cell (the low byte of the word at 4200h + 2 × cell, upper address 0),
// those two digits and the checksum are replaced; everything else stays. `touched` gets the
// numbers (from 0) of the lines that change.
std::string expectedSave(const std::string& image, const std::vector<CellChange>& changes,
                         std::set<std::size_t>& touched) {
  std::vector<std::string> lines = linesOf(image);
  unsigned long upper = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string& line = lines[n];
    const std::size_t body = line.find_first_of("\r\n");
    if (line.empty() || line[0] != ':' || body == std::string::npos || body < 11) continue;
    const unsigned count = hexAt(line, 1, 2);
    const unsigned type = hexAt(line, 7, 2);
    if (type == 4) upper = static_cast<unsigned long>(hexAt(line, 9, 4)) << 16;
    if (type == 2) upper = static_cast<unsigned long>(hexAt(line, 9, 4)) << 4;
    if (type != 0) continue;
    const unsigned long start = upper + hexAt(line, 3, 4);
    bool changed = false;
    for (const CellChange& c : changes) {
      const unsigned long address = 0x4200ul + 2ul * static_cast<unsigned long>(c.cell);
      if (address < start || address >= start + count) continue;
      line.replace(9 + 2 * (address - start), 2, hexByte(c.value));
      changed = true;
    }
    if (!changed) continue;
    unsigned sum = 0;
    for (std::size_t at = 1; at < 9 + 2 * count; at += 2) sum += hexAt(line, at, 2);
    line.replace(9 + 2 * count, 2, hexByte(256 - (sum & 0xFF)));
    touched.insert(n);
  }
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

Bytes changed(Bytes cells) {
  for (const CellChange& c : kChanges) cells.at(static_cast<std::size_t>(c.cell)) = c.value;
  return cells;
}

nlohmann::json changedSettings() {
  nlohmann::json settings = kConfigSettings;
  settings["minutes"] = 100;
  settings["ch5.reply"] = "#";
  settings["seconds"] = 7;
  return settings;
}

// A working directory of its own for each case.
class ToolImage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vostrelix-tools-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes fw.asm for the table and runs `make`, which leaves the image in img.hex.
  void makeImage(const Bytes& cells, bool withProgram, const std::string& make) {
    test::writeFile(dir / "fw.asm", asmSource(cells, withProgram));
    const Result r = shell(dir, make);
    ASSERT_EQ(r.status, 0) << make << "\n" << r.out << r.err;
    ASSERT_TRUE(fs::exists(dir / "img.hex")) << make;
  }

  nlohmann::json showJson(const std::string& image) {
    const Result r = shell(dir, "$VX --show --json '" + image + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json summary = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(summary.is_discarded()) << r.out << r.err;
    return summary;
  }

  // After --set minutes=45 of `image` in img.hex: only the minutes' digits and their record's
  // checksum changed in place, and gpsim finds 45 minutes in the EEPROM.
  void expectMinutesSetInPlace(const std::string& image) {
    std::string expected = image;
    const std::size_t minutes = expected.find(":10420000") + 13;
    expected.replace(minutes, 2, "2D");
    expected.replace(minutes + 28, 2, "5C");
    EXPECT_EQ(fileText(dir / "img.hex"), expected);
    std::string output;
    const std::optional<Bytes> eeprom = simulatedEeprom(dir, "img.hex", output);
    ASSERT_TRUE(eeprom.has_value()) << output;
    EXPECT_EQ(eeprom->at(1), 0x2D) << output;
  }

  // gpsim's loader drops a byte whose word another record completes, so an image whose records
  // split words goes to it as srec_cat regroups it, which `regroup` asks for.
  void expectSimulated(const std::string& image, const Bytes& cells, const std::string& what,
                       bool regroup = false) {
    std::string output;
    std::string loaded = image;
    if (regroup) {
      loaded = "regrouped.hex";
      const Result r = shell(
          dir, "srec_cat '" + image + "' -Intel -o " + loaded + " -Intel -Output_Block_Size 16");
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::optional<Bytes> eeprom = simulatedEeprom(dir, loaded, output);
    ASSERT_TRUE(eeprom.has_value()) << "gpsim did not load " << image << ":\n" << output;
    EXPECT_EQ(dumpText(*eeprom), dumpText(asSimulated(cells))) << what;
  }

  fs::path dir;
};

struct ToolCase {
  std::string name;
  std::size_t tableBytes;
  bool withProgram;
  std::vector<std::string> tools;  // besides gpsim and srec_cat, which judge every case
  std::string make;                // shell command that turns fw.asm into img.hex
  bool splitsWords = false;        // records that end inside a word
};

void PrintTo(const ToolCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<ToolCase> toolCases() {
  std::vector<ToolCase> cases;
  const std::vector<std::pair<std::string, std::string>> gpasmForms = {
      {"GpasmDefault", ""},
      {"GpasmDos", "--dos "},
      {"GpasmInhx32", "-a inhx32 "},
      {"GpasmInhx8m", "-a inhx8m "},
      {"GpasmInhx8mDos", "-a inhx8m --dos "}};
  for (const auto& [form, options] : gpasmForms)
    for (std::size_t bytes : {22u, 24u, 64u})
      for (bool program : {true, false})
        cases.push_back(
            {form + "_" + std::to_string(bytes) + "Bytes" + (program ? "WithProgram" : "TableOnly"),
             bytes,
             program,
             {"gpasm"},
             "gpasm " + options + "-o img.hex fw.asm >/dev/null"});
  // srec_cat's default record is 32 bytes; 5 and 7 split the words across records.
  const std::vector<std::pair<std::string, std::string>> srecForms = {
      {"SrecCatDefault", ""},
      {"SrecCatBlock5", " -Output_Block_Size 5"},
      {"SrecCatBlock7", " -Output_Block_Size 7 -Output_Block_Alignment"},
      {"SrecCatBlock8", " -Output_Block_Size 8"},
      {"SrecCatBlock32", " -Output_Block_Size 32"},
      {"SrecCatBlock64", " -Output_Block_Size 64"},
      {"SrecCatBlock255", " -Output_Block_Size 255"}};
  for (const auto& [form, options] : srecForms)
    for (std::size_t bytes : {22u, 64u})
      cases.push_back({form + "_" + std::to_string(bytes) + "Bytes",
                       bytes,
                       true,
                       {"gpasm"},
                       "gpasm -o fw.hex fw.asm >/dev/null && srec_cat fw.hex -Intel -o img.hex "
                       "-Intel" +
                           options,
                       form == "SrecCatBlock5" || form == "SrecCatBlock7"});
  for (int count : {8, 32})
    for (std::size_t bytes : {22u, 64u})
      cases.push_back(
          {"IntelHexByteCount" + std::to_string(count) + "_" + std::to_string(bytes) + "Bytes",
           bytes,
           true,
           {"gpasm", "python3-intelhex"},
           "gpasm -o fw.hex fw.asm >/dev/null && $PY -c 'import sys; from intelhex "
           "import IntelHex; IntelHex(sys.argv[1]).write_hex_file(sys.argv[2], "
           "byte_count=int(sys.argv[3]))' fw.hex img.hex " +
               std::to_string(count)});
  return cases;
}

class ToolLayout : public ToolImage, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolLayout, ReadSetAndLoadedIntoThePic16f84WithOnlyTheChangedCellsRewritten) {
  const ToolCase& c = GetParam();
  std::vector<std::string> tools = c.tools;
  tools.insert(tools.end(), {"gpsim", "srec_cat"});
  if (const std::string missing = missingTools(tools); !missing.empty()) FAIL() << missing;

  const Bytes cells = table(c.tableBytes);
  makeImage(cells, c.withProgram, c.make);
  if (HasFatalFailure()) return;
  const std::string image = fileText(dir / "img.hex");
  // The tools agree with the table, so what follows judges the editor alone.
  expectSimulated("img.hex", cells, "the image as the tool wrote it", c.splitsWords);
  if (HasFatalFailure()) return;

  const nlohmann::json before = showJson("img.hex");
  EXPECT_EQ(before.value("settings", nlohmann::json()), kConfigSettings) << before.dump(2);
  EXPECT_EQ(before.value("version-matches", false), true) << before.dump(2);
  std::printf("[   INFO   ] warnings: %s\n",
              before.value("warnings", nlohmann::json()).dump().c_str());

  const Result set = shell(dir, "$VX " + kSetArguments + " img.hex");
  ASSERT_EQ(set.status, 0) << set.out << set.err << "\nthe image:\n" << image;
  EXPECT_FALSE(fs::exists(dir / "actual.hex"));
  const std::string saved = fileText(dir / "img.hex");

  expectSimulated("img.hex", changed(cells), "the image after " + kSetArguments, c.splitsWords);
  EXPECT_EQ(shell(dir, "srec_cat img.hex -Intel -o /dev/null -Intel").status, 0)
      << "srec_cat refuses the saved image:\n"
      << saved;

  std::set<std::size_t> touched;
  const std::vector<std::string> want = linesOf(expectedSave(image, kChanges, touched));
  const std::vector<std::string> got = linesOf(saved);
  EXPECT_FALSE(touched.empty());
  ASSERT_EQ(got.size(), want.size()) << "the image:\n" << image << "saved:\n" << saved;
  for (std::size_t n = 0; n < got.size(); ++n)
    EXPECT_EQ(got[n], want[n]) << "line " << n + 1
                               << (touched.count(n) ? ", which holds a changed cell"
                                                    : ", which holds no changed cell");

  const nlohmann::json after = showJson("img.hex");
  EXPECT_EQ(after.value("settings", nlohmann::json()), changedSettings()) << after.dump(2);
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolLayout, testing::ValuesIn(toolCases()),
                         [](const testing::TestParamInfo<ToolCase>& p) { return p.param.name; });

// gpasm's word-addressed form puts the EEPROM at word address 2100h with the bytes of each word
// swapped: read by address, it would land nowhere near the cells, so it is refused by name.
struct Inhx16Case {
  std::size_t tableBytes;
  bool withProgram;
};

void PrintTo(const Inhx16Case& c, std::ostream* out) {
  *out << c.tableBytes << " bytes" << (c.withProgram ? " with a program" : "");
}

class Inhx16 : public ToolImage, public ::testing::WithParamInterface<Inhx16Case> {
 protected:
  void SetUp() override {
    ToolImage::SetUp();
    if (const std::string missing = missingTools({"gpasm"}); !missing.empty()) FAIL() << missing;
    makeImage(table(GetParam().tableBytes), GetParam().withProgram,
              "gpasm -a inhx16 -o img.hex fw.asm >/dev/null");
  }
  void expectUntouched(const std::string& image) {
    EXPECT_EQ(fileText(dir / "img.hex"), image);
    EXPECT_FALSE(fs::exists(dir / "actual.hex"));
    EXPECT_FALSE(fs::exists(dir / "new.hex"));
  }
};

TEST_P(Inhx16, SetAndShowRefuseItNamingTheFormAndWriteNothing) {
  const std::string image = fileText(dir / "img.hex");
  for (const std::string& args : {kSetArguments, kSetArguments + " --output new.hex"}) {
    const Result set = shell(dir, "$VX " + args + " img.hex");
    EXPECT_EQ(set.status, 1) << args << ": " << set.out << set.err;
    EXPECT_NE(set.err.find("INHX16"), std::string::npos) << args << ": " << set.err;
    // The file was found and read: "not found or invalid version" would contradict that.
    EXPECT_EQ(set.err.find("NOT FOUND"), std::string::npos) << args << ": " << set.err;
    expectUntouched(image);
  }
  for (const std::string args : {"--show", "--show --json"}) {
    const Result show = shell(dir, "$VX " + args + " img.hex");
    EXPECT_EQ(show.status, 1) << args;
    EXPECT_NE((show.out + show.err).find("INHX16"), std::string::npos)
        << args << ": " << show.out << show.err;
    EXPECT_NE(show.err.find("INHX16"), std::string::npos) << args << ": " << show.err;
    EXPECT_EQ(show.err.find("NOT FOUND"), std::string::npos) << args << ": " << show.err;
    expectUntouched(image);
  }
}

TEST_P(Inhx16, EditorRefusesItBeforeTheFirstPrompt) {
  const std::string image = fileText(dir / "img.hex");
  PtyScreen pty(editorOn(dir / "img.hex"));
  expectRefusedBeforeTheFirstPrompt(pty, "INHX16");
  if (HasFatalFailure()) return;
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), image);
  EXPECT_FALSE(fs::exists(pty.workDir() / "actual.hex"));
}

INSTANTIATE_TEST_SUITE_P(Tools, Inhx16,
                         testing::Values(Inhx16Case{22, true}, Inhx16Case{22, false},
                                         Inhx16Case{64, true}),
                         [](const testing::TestParamInfo<Inhx16Case>& p) {
                           return std::to_string(p.param.tableBytes) + "Bytes" +
                                  (p.param.withProgram ? "WithProgram" : "TableOnly");
                         });

// The interactive editor saves an assembler's LF image the same way: the changed cell's digits
// and checksum, nothing else.
TEST_F(ToolImage, EditorSavesAGpasmImageInItsOwnForm) {
  if (const std::string missing = missingTools({"gpasm", "gpsim", "srec_cat"}); !missing.empty())
    FAIL() << missing;
  const Bytes cells = table(22);
  makeImage(cells, true, "gpasm -o img.hex fw.asm >/dev/null");
  if (HasFatalFailure()) return;
  const std::string image = fileText(dir / "img.hex");

  PtyScreen pty(editorOn(dir / "img.hex"));
  ASSERT_TRUE(pty.waitForText(3, "CH#1 mode", 1)) << pty.screenText();
  pty.send("0\r");  // channel 1 to toggle; channel 3 keeps the minutes prompt
  for (int i = 0; i < 17; ++i) pty.send("\r");
  ASSERT_TRUE(pty.waitForText(20, "done!", 0)) << pty.screenText();
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
  EXPECT_FALSE(fs::exists(pty.workDir() / "actual.hex"));

  fs::copy_file(pty.workDir() / "DTMF-ZEL.HEX", dir / "saved.hex");
  Bytes want = cells;
  want[2] = 0x00;
  expectSimulated("saved.hex", want, "after the interactive run");
  std::set<std::size_t> touched;
  EXPECT_EQ(fileText(dir / "saved.hex"), expectedSave(image, {{2, 0x00}}, touched));
  EXPECT_EQ(touched.size(), 1u);
}

// --output and --backup save a converter's image in its own form too: the new file, and the
// image itself after a backup, are the image with only the changed cells' digits and checksums.
TEST_F(ToolImage, OutputAndBackupOfASrecCatImageKeepItsForm) {
  if (const std::string missing = missingTools({"gpasm", "gpsim", "srec_cat"}); !missing.empty())
    FAIL() << missing;
  const Bytes cells = table(22);
  makeImage(cells, true,
            "gpasm -o fw.hex fw.asm >/dev/null && srec_cat fw.hex -Intel -o img.hex -Intel");
  if (HasFatalFailure()) return;
  const std::string image = fileText(dir / "img.hex");
  std::set<std::size_t> touched;
  const std::string want = expectedSave(image, kChanges, touched);

  const Result output = shell(dir, "$VX " + kSetArguments + " --output new.hex img.hex");
  ASSERT_EQ(output.status, 0) << output.out << output.err;
  EXPECT_EQ(fileText(dir / "img.hex"), image);
  EXPECT_EQ(fileText(dir / "new.hex"), want);
  expectSimulated("new.hex", changed(cells), "new.hex");

  const Result backup = shell(dir, "$VX --backup " + kSetArguments + " img.hex");
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  EXPECT_EQ(fileText(dir / "img.hex~"), image);
  EXPECT_EQ(fileText(dir / "img.hex"), want);
  EXPECT_FALSE(fs::exists(dir / "actual.hex"));
}

// Raw EEPROM dumps, 64 bytes, made and judged by srec_cat: cell i is byte i, and to the PIC
// each byte is the low half of the word at 4200h + 2i.
const std::string kToRawDump =
    "srec_cat img.hex -Intel -crop 0x4200 0x4280 -offset -0x4200 -split 2 0 1 -fill 0xFF 0 64 "
    "-o dump.bin -Binary";
std::string toSimulatedHex(const std::string& raw, const std::string& hex) {
  return "srec_cat '" + raw + "' -Binary -unsplit 2 0 1 -fill 0x00 0 128 -offset 0x4200 -o '" +
         hex + "' -Intel";
}

TEST_F(ToolImage, RawDumpMadeBySrecCatIsReadChangedAndStaysRaw) {
  if (const std::string missing = missingTools({"gpasm", "gpsim", "srec_cat"}); !missing.empty())
    FAIL() << missing;
  const Bytes cells = table(64);
  makeImage(cells, true, "gpasm -o img.hex fw.asm >/dev/null && " + kToRawDump);
  if (HasFatalFailure()) return;
  ASSERT_EQ(fs::file_size(dir / "dump.bin"), 64u);
  EXPECT_EQ(fileText(dir / "dump.bin"), std::string(cells.begin(), cells.end()));

  const nlohmann::json before = showJson("dump.bin");
  EXPECT_EQ(before.value("settings", nlohmann::json()), kConfigSettings) << before.dump(2);
  const Result set = shell(dir, "$VX " + kSetArguments + " dump.bin");
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_FALSE(fs::exists(dir / "actual.hex"));
  const Bytes want = changed(cells);
  EXPECT_EQ(fileText(dir / "dump.bin"), std::string(want.begin(), want.end()));

  ASSERT_EQ(shell(dir, toSimulatedHex("dump.bin", "back.hex")).status, 0);
  expectSimulated("back.hex", want, "the saved dump, as srec_cat spreads it over the words");
}

// `--output NEW.bin` gives the 64 bytes a programmer writes to the EEPROM alone, from any image;
// cells the image lacks are FF, an erased cell.
TEST_F(ToolImage, OutputBinFromAGpasmImageIsTheEepromTheChipGets) {
  if (const std::string missing = missingTools({"gpasm", "gpsim", "srec_cat"}); !missing.empty())
    FAIL() << missing;
  const Bytes cells = table(22);
  makeImage(cells, true, "gpasm -o img.hex fw.asm >/dev/null");
  if (HasFatalFailure()) return;
  const std::string image = fileText(dir / "img.hex");

  const Result set = shell(dir, "$VX " + kSetArguments + " --output unit.bin img.hex");
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_EQ(fileText(dir / "img.hex"), image);
  Bytes want = changed(cells);
  want.resize(64, 0xFF);
  ASSERT_TRUE(fs::exists(dir / "unit.bin"));
  EXPECT_EQ(fileText(dir / "unit.bin"), std::string(want.begin(), want.end()));

  ASSERT_EQ(shell(dir, toSimulatedHex("unit.bin", "back.hex")).status, 0);
  expectSimulated("back.hex", want, "unit.bin, as srec_cat spreads it over the words");
}

// An EEPROM of 64 zeros is what a code-protected chip reads back as; --show says so whatever the
// layout, the maker's own (CR LF records at 4200h, as gpasm --dos writes them) included.
struct ZeroCase {
  std::string name;
  std::string make;
};

class AllZeroEeprom : public ToolImage, public ::testing::WithParamInterface<ZeroCase> {};

TEST_P(AllZeroEeprom, ShowWarnsOfACodeProtectedReadBack) {
  if (const std::string missing = missingTools({"gpasm"}); !missing.empty()) FAIL() << missing;
  makeImage(Bytes(64, 0), true, GetParam().make);
  const Result r = shell(dir, "$VX --show --json img.hex");
  EXPECT_EQ(r.status, 1) << r.err;  // cell 0 is no version tag
  const nlohmann::json summary = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << r.out << r.err;
  bool warned = false;
  for (const nlohmann::json& w : summary["warnings"]) warned = warned || w["code"] == "all-zero";
  EXPECT_TRUE(warned) << r.out;
  const Result text = shell(dir, "$VX --show img.hex");
  EXPECT_NE(text.out.find("code-protected chip"), std::string::npos) << text.out << text.err;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, AllZeroEeprom,
    testing::Values(ZeroCase{"GpasmDos", "gpasm --dos -o img.hex fw.asm >/dev/null"},
                    ZeroCase{"GpasmInhx8m", "gpasm -o img.hex fw.asm >/dev/null"},
                    ZeroCase{"GpasmInhx32", "gpasm -a inhx32 -o img.hex fw.asm >/dev/null"}),
    [](const testing::TestParamInfo<ZeroCase>& p) { return p.param.name; });

// Lines that programmers and gpsim read differently from one another where the EEPROM lies or
// what it holds: a NUL byte inside a record line (dropped by some, a stop for gpsim), blanks
// after the record that sets the upper address. Refused with the line named, nothing written.
struct NulCase {
  std::string name;
  std::string image;
  std::string line;  // what names the line
};

std::string withLine(std::size_t at, const std::string& text) {
  std::vector<std::string> lines = linesOf(exampleImage());
  lines.at(at) = text;
  std::string joined;
  for (const std::string& l : lines) joined += l;
  return joined;
}

std::vector<NulCase> nulCases() {
  using namespace std::string_literals;
  const std::string example = exampleImage();
  // The upper-address record that dropping the NUL would make valid: the EEPROM at 14200h.
  const std::string upper = withLine(0, ":02000004\0"s + "0001F9\r\n");
  const std::string inEeprom =
      withLine(6, ":10420000\0"s + "18001E000100000001000400070000006B\r\n");
  const std::string afterColon = withLine(2, ":\0"s + linesOf(example)[2].substr(1));
  const std::string beforeColon = withLine(6, "\0"s + linesOf(example)[6]);
  const std::string segmentWithTab = withLine(0, ":020000040000FA\r\n:020000020000FC\t\r\n");
  const std::vector<std::string> lines = linesOf(example);
  // Lines gpsim and intelhex stop at before the EEPROM's records.
  const std::string comment = withLine(2, "; the table follows\r\n" + lines[2]);
  const std::string byteOrderMark = "\xEF\xBB\xBF" + example;
  const std::string leadingBlanks = withLine(2, "  " + lines[2]);
  const std::string longUpperAddress = withLine(0, ":0400000400000000F8\r\n");
  return {{"CommentLine", comment, "line 3 is no Intel HEX record"},
          {"ByteOrderMark", byteOrderMark, "line 1 is no Intel HEX record"},
          {"BlanksBeforeARecord", leadingBlanks, "line 3 is no Intel HEX record"},
          {"UpperAddressOfFourBytes", longUpperAddress,
           "line 1: the record that sets the upper address is not valid"},
          {"BlanksAfterTheUpperAddress", withLine(0, ":020000040000FA  \r\n"),
           "line 1: the record that sets the upper address is followed by blanks"},
          {"TabAfterASegmentAddress", segmentWithTab,
           "line 2: the record that sets the upper address is followed by blanks"},
          {"UpperAddressRecord", upper, "line 1 holds a NUL byte"},
          {"EepromRecord", inEeprom, "line 7 holds a NUL byte"},
          {"ProgramRecord", afterColon, "line 3 holds a NUL byte"},
          {"BeforeTheColon", beforeColon, "line 7 holds a NUL byte"}};
}

void PrintTo(const NulCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusedLine : public ToolImage, public ::testing::WithParamInterface<NulCase> {};

TEST_P(RefusedLine, RefusedBySetShowAndTheEditorNamingTheLine) {
  const NulCase& c = GetParam();
  test::writeFile(dir / "img.hex", c.image);
  for (const std::string args :
       {"--set minutes=45", "--set minutes=45 --output new.hex", "--show", "--show --json"}) {
    const Result r = shell(dir, "$VX " + args + " img.hex");
    if (args.starts_with("--set")) {
      EXPECT_EQ(r.status, 1) << args << ": " << r.out << r.err;
      EXPECT_NE(r.err.find(c.line), std::string::npos) << args << ": " << r.err;
    } else {
      EXPECT_NE((r.out + r.err).find(c.line), std::string::npos) << args << ": " << r.out << r.err;
    }
    EXPECT_EQ(fileText(dir / "img.hex"), c.image) << args;
    EXPECT_FALSE(fs::exists(dir / "new.hex")) << args;
  }
  PtyScreen pty(editorOn(dir / "img.hex"));
  expectRefusedBeforeTheFirstPrompt(pty, "line ");
  if (HasFatalFailure()) return;
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), c.image);
}

INSTANTIATE_TEST_SUITE_P(Images, RefusedLine, testing::ValuesIn(nulCases()),
                         [](const testing::TestParamInfo<NulCase>& p) { return p.param.name; });

// NUL padding outside the records is no record's: a scripted save keeps it byte for byte.
TEST_F(ToolImage, ScriptedSaveKeepsNulPadding) {
  if (const std::string missing = missingTools({"gpsim"}); !missing.empty()) FAIL() << missing;
  const std::string example = exampleImage();
  test::writeFile(dir / "plain.hex", example);
  ASSERT_EQ(shell(dir, "$VX --set minutes=45 plain.hex").status, 0);
  const std::string plainSaved = fileText(dir / "plain.hex");
  const std::string pad(100, '\0');
  const std::string lineOfNuls = std::string(7, '\0') + "\r\n";
  // After the EEPROM's records: gpsim stops loading at a line that is no record.
  const std::size_t endRecord = example.rfind(":00000001FF");
  for (const auto& [image, saved] :
       {std::pair{example + pad, plainSaved + pad},
        std::pair{example.substr(0, endRecord) + lineOfNuls + example.substr(endRecord),
                  plainSaved.substr(0, endRecord) + lineOfNuls + plainSaved.substr(endRecord)}}) {
    test::writeFile(dir / "img.hex", image);
    const Result r = shell(dir, "$VX --set minutes=45 img.hex");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileText(dir / "img.hex"), saved);
    std::string output;
    const std::optional<Bytes> eeprom = simulatedEeprom(dir, "img.hex", output);
    ASSERT_TRUE(eeprom.has_value()) << output;
    EXPECT_EQ(eeprom->at(1), 0x2D) << output;
    EXPECT_EQ(eeprom->at(0), 0x18) << output;
  }
}

// One NUL or one CR at each position of the example: every --set either refuses naming a line
// or changes only the digits a save of the example itself changes.
TEST_F(ToolImage, OneNulOrCrAnywhereIsRefusedOrChangesOnlyTheSetDigits) {
  const std::string example = exampleImage();
  test::writeFile(dir / "plain.hex", example);
  ASSERT_EQ(shell(dir, "$VX --set minutes=45 plain.hex").status, 0);
  const std::string plainSaved = fileText(dir / "plain.hex");
  ASSERT_EQ(plainSaved.size(), example.size());
  std::vector<std::size_t> changedAt;
  for (std::size_t i = 0; i < example.size(); ++i)
    if (example[i] != plainSaved[i]) changedAt.push_back(i);
  ASSERT_FALSE(changedAt.empty());
  for (const char inserted : {'\0', '\r'}) {
    for (std::size_t p = 0; p <= example.size(); ++p) {
      std::string image = example;
      image.insert(p, 1, inserted);
      std::string expected = image;
      for (std::size_t d : changedAt) expected[d + (d >= p ? 1 : 0)] = plainSaved[d];
      test::writeFile(dir / "img.hex", image);
      const Result r = shell(dir, "$VX --set minutes=45 img.hex");
      const std::string what =
          std::string(inserted == '\0' ? "NUL" : "CR") + " at " + std::to_string(p) + ": " + r.err;
      if (r.status == 0) {
        EXPECT_EQ(fileText(dir / "img.hex"), expected) << what;
      } else {
        EXPECT_NE(r.err.find("line "), std::string::npos) << what;
        EXPECT_EQ(fileText(dir / "img.hex"), image) << what;
      }
    }
  }
}

// A record under segment 0420h at offset FFF8h: its last eight bytes wrap round to 4200h, as
// srec_cat reads them too, and disagree there with the record at 4200h.
TEST_F(ToolImage, SegmentOffsetWrapsIntoTheEepromAndTheConflictIsRefused) {
  if (const std::string missing = missingTools({"srec_cat"}); !missing.empty()) FAIL() << missing;
  const std::vector<std::string> example = linesOf(exampleImage());
  std::string image;
  for (std::size_t n = 0; n + 1 < example.size(); ++n) image += example[n];
  image += ":020000020420D8\r\n:10FFF800110011001100110022002200220022002D\r\n:00000001FF\r\n";
  test::writeFile(dir / "img.hex", image);
  const Result srec = shell(dir, "srec_cat img.hex -Intel -o - -Intel");
  EXPECT_NE(srec.err.find("multiple 0x00004200 values"), std::string::npos) << srec.err;
  const Result set = shell(dir, "$VX --set minutes=45 img.hex");
  EXPECT_EQ(set.status, 1) << set.err;
  EXPECT_NE(set.err.find("line 16: cell 0 is given as 22 here and as 18 before"), std::string::npos)
      << set.err;
  EXPECT_EQ(fileText(dir / "img.hex"), image);
}

// gpasm's word-addressed image with the example's records at 4200h added: two EEPROMs that
// disagree, of which a programmer takes one.
TEST_F(ToolImage, WordAddressedImageWithEepromBytesAt4200hIsRefused) {
  if (const std::string missing = missingTools({"gpasm"}); !missing.empty()) FAIL() << missing;
  makeImage(table(22), true, "gpasm -a inhx16 -o img.hex fw.asm >/dev/null");
  std::string image = fileText(dir / "img.hex");
  std::string eeprom;
  for (const std::string& line : linesOf(exampleImage()))
    if (line.starts_with(":1042") || line.starts_with(":0C42")) eeprom += line;
  ASSERT_FALSE(eeprom.empty());
  image.insert(image.rfind(":00000001FF"), eeprom);
  test::writeFile(dir / "img.hex", image);
  for (const std::string args : {"--set minutes=45", "--show"}) {
    const Result r = shell(dir, "$VX " + args + " img.hex");
    EXPECT_NE((r.out + r.err).find("holds EEPROM bytes in the word-addressed form INHX16"),
              std::string::npos)
        << args << ": " << r.out << r.err;
    EXPECT_EQ(fileText(dir / "img.hex"), image) << args;
  }
  EXPECT_EQ(shell(dir, "$VX --set minutes=45 img.hex").status, 1);
}

// A record whose byte count does not match its length outside the EEPROM: intelhex refuses the
// file, we warn with the line and a save changes only the set digits, as gpsim loads them.
TEST_F(ToolImage, ByteCountNotMatchingTheLengthIsWarnedOfWithItsLine) {
  if (const std::string missing = missingTools({"python3-intelhex", "gpsim"}); !missing.empty())
    FAIL() << missing;
  // After the EEPROM's records, since gpsim stops loading at it; beside them, where the reading
  // by address looks.
  const std::string image = withLine(14, ":01410000280591\r\n:00000001FF\r\n");
  test::writeFile(dir / "img.hex", image);
  EXPECT_NE(shell(dir, "$PY -c 'import intelhex; intelhex.IntelHex(\"img.hex\")'").status, 0);
  const Result show = shell(dir, "$VX --show img.hex");
  EXPECT_NE(show.out.find("line 15: the byte count of the record at 4100h does not match"),
            std::string::npos)
      << show.out << show.err;
  const Result set = shell(dir, "$VX --set minutes=45 img.hex");
  ASSERT_EQ(set.status, 0) << set.err;
  expectMinutesSetInPlace(image);
  if (HasFatalFailure()) return;
}

// gpasm's split form writes one byte a word into .hxl and .hxh: read by address its cells would
// be others, so either half is refused by name.
TEST_F(ToolImage, SplitFormHalvesAreRefusedByName) {
  if (const std::string missing = missingTools({"gpasm"}); !missing.empty()) FAIL() << missing;
  test::writeFile(dir / "fw.asm", asmSource(table(22), true));
  ASSERT_EQ(shell(dir, "gpasm -a inhx8s -o img.hex fw.asm >/dev/null").status, 0);
  for (const std::string half : {"img.hxl", "img.hxh"}) {
    ASSERT_TRUE(fs::exists(dir / half));
    const std::string image = fileText(dir / half);
    for (const std::string args :
         {"--set minutes=45", "--set minutes=45 --output new.hex", "--show", "--show --json"}) {
      const Result r = shell(dir, "$VX " + args + " " + half);
      // --show's exit status for a refused image is not this test's.
      if (args.starts_with("--set")) {
        EXPECT_EQ(r.status, 1) << half << " " << args << ": " << r.err;
      }
      EXPECT_NE((r.out + r.err).find("split form INHX8S"), std::string::npos)
          << half << " " << args << ": " << r.out << r.err;
      EXPECT_EQ(fileText(dir / half), image);
      EXPECT_FALSE(fs::exists(dir / "new.hex"));
    }
  }
}

// What makes the odd lines refusals: gpsim loads no EEPROM from such an image, and intelhex
// refuses it.
std::vector<NulCase> oddLineCases() {
  std::vector<NulCase> odd;
  for (const NulCase& c : nulCases())
    if (c.line.find("is no Intel HEX record") != std::string::npos) odd.push_back(c);
  return odd;
}

class OddLine : public ToolImage, public ::testing::WithParamInterface<NulCase> {};

TEST_P(OddLine, TheToolsDoNotReadPastIt) {
  const NulCase& c = GetParam();
  if (const std::string missing = missingTools({"gpsim", "python3-intelhex"}); !missing.empty())
    FAIL() << missing;
  test::writeFile(dir / "img.hex", c.image);
  std::string output;
  const std::optional<Bytes> eeprom = simulatedEeprom(dir, "img.hex", output);
  ASSERT_TRUE(eeprom.has_value()) << output;
  EXPECT_EQ(eeprom->at(0), 0x00) << output;
  EXPECT_NE(shell(dir, "$PY -c 'import intelhex; intelhex.IntelHex(\"img.hex\")'").status, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, OddLine, testing::ValuesIn(oddLineCases()),
                         [](const testing::TestParamInfo<NulCase>& p) { return p.param.name; });

// After the EEPROM's records such a line keeps nothing from the chip: a warning with its line,
// and a save changes only the set digits, as gpsim loads them.
TEST_F(ToolImage, CommentAfterTheEepromIsWarnedOfAndKept) {
  if (const std::string missing = missingTools({"gpsim"}); !missing.empty()) FAIL() << missing;
  const std::string image = withLine(14, "; end\r\n:00000001FF\r\n");
  test::writeFile(dir / "img.hex", image);
  const Result show = shell(dir, "$VX --show img.hex");
  EXPECT_NE(show.out.find("line 15 is no Intel HEX record"), std::string::npos) << show.out;
  ASSERT_EQ(shell(dir, "$VX --set minutes=45 img.hex").status, 0);
  expectMinutesSetInPlace(image);
  if (HasFatalFailure()) return;
  // At address 0, among the program's records.
  test::writeFile(dir / "program.hex", withLine(1, ":010000002805D2\r\n"));
  const Result program = shell(dir, "$VX --show program.hex");
  EXPECT_NE(program.out.find("line 2: the byte count of the record at 0000h does not match"),
            std::string::npos)
      << program.out << program.err;
}

// A .bin that is no Intel HEX and not 64 bytes is named for its size.
TEST_F(ToolImage, BinOfTheWrongSizeSaysRawDumpsAre64Bytes) {
  for (const std::size_t size : {std::size_t{63}, std::size_t{65}}) {
    const std::string bytes(size, '\x18');
    test::writeFile(dir / "eeprom.bin", bytes);
    for (const std::string args : {"--set minutes=45", "--show"}) {
      const Result r = shell(dir, "$VX " + args + " eeprom.bin");
      EXPECT_EQ(r.status, 1) << args;
      EXPECT_NE(r.err.find("holds " + std::to_string(size) +
                           " bytes, but a raw dump of the EEPROM is 64 bytes"),
                std::string::npos)
          << args << ": " << r.err;
      EXPECT_EQ(fileText(dir / "eeprom.bin"), bytes);
    }
  }
}

// Layouts of the example that are not the maker's CR LF upper case: the editor's save keeps
// their form as --set does, changing only the set cell's digits and its record's checksum.
struct OwnFormCase {
  std::string name;
  std::string (*form)(const std::string&);  // the example, or its expected save, in that form
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void PrintTo(const OwnFormCase& c, std::ostream* out) {
  *out << c.name;
}

class EditorOwnForm : public ToolImage, public ::testing::WithParamInterface<OwnFormCase> {};

TEST_P(EditorOwnForm, SaveChangesOnlyTheSetDigits) {
  if (const std::string missing = missingTools({"gpsim"}); !missing.empty()) FAIL() << missing;
  const std::string example = exampleImage();
  const std::string image = GetParam().form(example);
  ASSERT_NE(image, example);
  test::writeFile(dir / "img.hex", image);
  PtyScreen pty(editorOn(dir / "img.hex"));
  ASSERT_TRUE(pty.waitForText(3, "CH#1 mode", 1)) << pty.screenText();
  pty.send("0\r");  // channel 1 to toggle: cell 2 from 01 to 00
  for (int i = 0; i < 17; ++i) pty.send("\r");
  ASSERT_TRUE(pty.waitForText(20, "done!", 0)) << pty.screenText();
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
  std::set<std::size_t> touched;
  const std::string saved = fileText(pty.workDir() / "DTMF-ZEL.HEX");
  EXPECT_EQ(saved, GetParam().form(expectedSave(example, {{2, 0x00}}, touched)));
  // gpsim reads lines that LFs end and stops at an empty one: its copy has CR LF lines.
  std::string lines;
  for (std::size_t at = 0; at < saved.size();) {
    const std::size_t end = std::min(saved.find_first_of("\r\n", at), saved.size());
    if (end > at) lines += saved.substr(at, end - at) + "\r\n";
    at = end + 1;
  }
  test::writeFile(dir / "saved.hex", lines);
  Bytes want(64, 0xFF);
  const Bytes config = {0x18, 0x1E, 0x00, 0x00, 0x01, 0x04, 0x07, 0x00, 0x00, 0x01, 0x02,
                        0x03, 0x04, 0x0D, 0x0E, 0x0F, 0x00, 0x00, 0x05, 0x0B, 0x01, 0x0F};
  std::copy(config.begin(), config.end(), want.begin());
  expectSimulated("saved.hex", want, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EditorOwnForm,
    testing::Values(
        OwnFormCase{"CrOnly", [](const std::string& text) { return replaced(text, "\r\n", "\r"); }},
        OwnFormCase{"CrCrLf",
                    [](const std::string& text) { return replaced(text, "\r\n", "\r\r\n"); }},
        OwnFormCase{"OneCrOnlyLine",
                    [](const std::string& text) {
                      std::string s = text;
                      s.erase(s.find("\r\n", s.find(":10002000")) + 1, 1);
                      return s;
                    }},
        OwnFormCase{"LowerCase",
                    [](const std::string& text) {
                      std::string s = text;
                      for (char& c : s) c = static_cast<char>(std::tolower(c));
                      return s;
                    }}),
    [](const testing::TestParamInfo<OwnFormCase>& p) { return p.param.name; });

}  // namespace
}  // namespace vx::e2e
