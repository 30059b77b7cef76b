// The progress bar of --units as a person sees it: standard error on a terminal, read cell by cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/pty_screen.h"
#include "support/scratch_files.h"

namespace vx::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Enough units that the run outlasts the bar's half-second delay on a slow machine or a fast one
// (about 0.16 ms each here).
constexpr int kUnits = 10000;
const std::string kTotal = std::to_string(kUnits);
// The run must take longer than this for the bar to be due at all; shorter, and a test that sees
// no bar would pass for nothing.
constexpr auto kLongerThanTheDelay = 600ms;
constexpr auto kBarDelay = 500ms;

// The warning a table with one device ID in rows 2 and 3 gets, before any unit is written.
const std::string kSharedIdWarning = "units.csv: warning: rows 2 and 3 give one device ID, 12";

// `kUnits` rows of minutes, each its own file in units/; with `sharedId`, the first two data
// rows give one device ID and the rest keep the image's, which no warning compares.
std::string unitsTable(bool sharedId) {
  std::string table = "file,minutes,device-id\n";
  for (int u = 0; u < kUnits; ++u)
    table += "units/unit" + std::to_string(u) + ".hex," + std::to_string(1 + u % 109) + "," +
             (sharedId && u < 2 ? "12" : "") + "\n";
  return table;
}

// The program in `dir` with its standard output (and, with `errToFile`, its standard error) sent
// to files there; whatever is left goes to the terminal.
PtyOptions unitsRun(const fs::path& dir, bool errToFile) {
  PtyOptions o;
  o.withImage = false;
  o.launcher = {"/bin/sh", "-c",
                "cd '" + dir.string() + "' && exec \"$0\" \"$@\" >units.out" +
                    (errToFile ? " 2>units.err" : "")};
  o.args = {"--units", "units.csv", "base.hex"};
  return o;
}

// A scratch folder with the example image as base.hex, an empty units/ and the table.
void prepare(const fs::path& dir, bool sharedId) {
  fs::copy_file(fs::path(VOSTRELIX_SOURCE_DIR) / "examples" / "DTMF-ZEL.HEX", dir / "base.hex");
  fs::create_directory(dir / "units");
  test::writeFile(dir / "units.csv", unitsTable(sharedId));
}

std::string trimmed(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

long long milliseconds(Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A run within the bar's delay shows no bar whatever the program does: such a test proves nothing.
testing::AssertionResult longerThanTheDelay(Clock::duration took) {
  if (took > kLongerThanTheDelay) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "the run of " << kUnits << " units took only " << milliseconds(took)
         << " ms, within the bar's delay: make the table longer for this machine";
}

// One reading of the bar: the units done, the columns it fills of its width, its whole length.
struct BarReading {
  int done;
  std::size_t filled;
  std::size_t width;
  std::size_t length;
  Clock::duration at;  // since the run began
};

// The bar on a row of the screen, or nullopt when the row holds no bar.
std::optional<BarReading> barIn(const std::string& row) {
  static const std::regex bar("\\[(#*)( *)\\] +([0-9]+)/" + kTotal + " units");
  std::smatch m;
  if (!std::regex_match(row, m, bar)) return std::nullopt;
  const std::size_t filled = static_cast<std::size_t>(m.length(1));
  return BarReading{std::stoi(m[3].str()),
                    filled,
                    filled + static_cast<std::size_t>(m.length(2)),
                    row.size(),
                    {}};
}

struct ScreenCase {
  const char* name;
  bool sharedId;
  std::vector<std::string> linesAbove;  // what stands above the bar, row by row from the top
};

std::ostream& operator<<(std::ostream& o, const ScreenCase& c) {
  return o << c.name;
}

class UnitsOnATerminal : public testing::TestWithParam<ScreenCase> {
 protected:
  test::ScratchDir dir;
};

// While the run goes, the cursor's row holds the bar and its count rises, the lines before it
// stand whole above it; once it ends, the bar is gone and the screen holds only those lines.
TEST_P(UnitsOnATerminal, TheBarRisesBelowTheLinesBeforeItAndIsGoneAtTheEnd) {
  const ScreenCase& c = GetParam();
  prepare(dir.path(), c.sharedId);
  const int barRow = static_cast<int>(c.linesAbove.size()) + 1;
  const auto started = Clock::now();
  PtyScreen pty(unitsRun(dir.path(), false));
  std::vector<BarReading> readings;
  std::optional<int> status;
  while (!status && Clock::now() - started < 20s) {
    status = pty.waitExit(40ms);
    const std::string row = trimmed(pty.rowText(barRow));
    // Rows above may still be blank before the program has said its lines; none below is ever
    // written, and once a bar shows, every line before it stands whole.
    for (int r = 1; r <= 25; ++r) {
      if (r == barRow) continue;
      const std::string expected = r < barRow ? c.linesAbove[static_cast<std::size_t>(r - 1)] : "";
      const std::string seen = trimmed(pty.rowText(r));
      ASSERT_TRUE(seen == expected || (row.empty() && r < barRow && seen.empty()))
          << "row " << r << "\n"
          << pty.screenText();
    }
    if (row.empty()) continue;
    std::optional<BarReading> bar = barIn(row);
    ASSERT_TRUE(bar) << "not a bar on the cursor's row:\n" << pty.screenText();
    // A row of 80 would wrap on a console 80 wide, and a carriage return could not redraw it.
    ASSERT_LE(row.size(), 79u) << pty.screenText();
    ASSERT_EQ(pty.cursorRow(), barRow) << pty.screenText();
    bar->at = Clock::now() - started;
    if (readings.empty() || readings.back().done != bar->done) readings.push_back(*bar);
  }
  const auto took = Clock::now() - started;
  ASSERT_TRUE(exitedWith(status, 0)) << pty.screenText();
  ASSERT_TRUE(longerThanTheDelay(took));
  std::printf("[   INFO   ] %d units on a terminal: %lld ms, the bar read %zu times\n", kUnits,
              milliseconds(took), readings.size());

  ASSERT_GE(readings.size(), 2u) << "the bar was not seen to move";
  // Nothing within the delay: the first reading comes after it.
  EXPECT_GE(readings.front().at, kBarDelay);
  for (std::size_t k = 0; k < readings.size(); ++k) {
    const BarReading& r = readings[k];
    // One length throughout, so that each redraw covers the last.
    EXPECT_EQ(r.width, readings.front().width) << r.done << " units";
    EXPECT_EQ(r.length, readings.front().length) << r.done << " units";
    EXPECT_LE(r.done, kUnits);
    if (k > 0) {
      EXPECT_GT(r.done, readings[k - 1].done) << "the count went back";
    }
    // The share filled is the share done, to a column.
    const double share = static_cast<double>(r.done) * static_cast<double>(r.width) / kUnits;
    EXPECT_NEAR(static_cast<double>(r.filled), share, 1.0) << r.done << " units";
  }

  // The bar erased: the cursor at the start of a blank row, only the lines before it above.
  EXPECT_EQ(pty.cursorRow(), barRow) << pty.screenText();
  EXPECT_EQ(pty.cursorColumn(), 1) << pty.screenText();
  for (int r = 1; r <= 25; ++r) {
    const std::string expected = r < barRow ? c.linesAbove[static_cast<std::size_t>(r - 1)] : "";
    EXPECT_EQ(trimmed(pty.rowText(r)), expected) << "row " << r << "\n" << pty.screenText();
  }
  // Every unit's line went to standard output, none to the screen.
  const std::string out = fileText(dir.path() / "units.out");
  EXPECT_EQ(lineCount(out), static_cast<std::size_t>(kUnits));
  EXPECT_TRUE(out.ends_with("\nunits/unit9999.hex: minutes 30 -> 81\n"))
      << out.substr(out.size() - 200);
}

INSTANTIATE_TEST_SUITE_P(Tables, UnitsOnATerminal,
                         testing::Values(ScreenCase{"NothingElseToSay", false, {}},
                                         ScreenCase{
                                             "AWarningBeforeTheBar", true, {kSharedIdWarning}}),
                         [](const auto& p) { return std::string(p.param.name); });

// Standard error a file: not one byte of the bar in it, only the program's own lines, and
// nothing on the screen.
TEST(UnitsOffATerminal, StandardErrorToAFileHoldsOnlyTheProgramsLines) {
  test::ScratchDir dir;
  prepare(dir.path(), true);
  const auto started = Clock::now();
  PtyScreen pty(unitsRun(dir.path(), true));
  const std::optional<int> status = pty.waitExit(20s);
  const auto took = Clock::now() - started;
  ASSERT_TRUE(exitedWith(status, 0)) << pty.screenText();
  ASSERT_TRUE(longerThanTheDelay(took));
  const std::string err = fileText(dir.path() / "units.err");
  EXPECT_EQ(err.find('\r'), std::string::npos);
  EXPECT_EQ(err.find("[#"), std::string::npos);
  EXPECT_EQ(err, kSharedIdWarning + "\n");
  EXPECT_EQ(lineCount(fileText(dir.path() / "units.out")), static_cast<std::size_t>(kUnits));
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(trimmed(pty.rowText(r)), "") << pty.screenText();
}

}  // namespace
}  // namespace vx::e2e
