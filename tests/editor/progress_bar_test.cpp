// The progress bar of --units: when it shows, how often it is drawn, what one line holds, and
// the clean line it leaves behind.
#include "editor/progress_bar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vx {
namespace {

using std::chrono::milliseconds;

// A bar of 40 columns with `filled` of them done, drawn over the line.
std::string shown(std::size_t filled, const std::string& counts) {
  return "\r[" + std::string(filled, '#') + std::string(40 - filled, ' ') + "] " + counts;
}

// That line erased: blanks over each of its columns, between carriage returns.
std::string erased(const std::string& counts) {
  return "\r" + std::string(shown(0, counts).size() - 1, ' ') + "\r";
}

enum class Act { kAdvance, kClear, kFinish };

struct Step {
  int atMs;  // since the bar was made
  Act act;
  std::size_t done = 0;
};

Step advance(int atMs, std::size_t done) {
  return {atMs, Act::kAdvance, done};
}
Step clear(int atMs) {
  return {atMs, Act::kClear};
}
Step finish(int atMs) {
  return {atMs, Act::kFinish};
}

struct BarCase {
  std::string name;
  std::size_t total;
  bool terminal;
  std::vector<Step> steps;
  std::string written;
};

std::ostream& operator<<(std::ostream& o, const BarCase& c) {
  return o << c.name;
}

// The time as a test sets it.
struct VirtualClock {
  std::chrono::steady_clock::time_point now{};
  ProgressBar::Clock clock() {
    return [this] { return now; };
  }
};

class ProgressBarRun : public testing::TestWithParam<BarCase> {};

TEST_P(ProgressBarRun, WritesExactly) {
  const BarCase& c = GetParam();
  VirtualClock time;
  std::ostringstream err;
  {
    ProgressBar bar(c.total, err, c.terminal, time.clock());
    const auto started = time.now;
    for (const Step& s : c.steps) {
      time.now = started + milliseconds(s.atMs);
      if (s.act == Act::kAdvance) bar.advance(s.done);
      if (s.act == Act::kClear) bar.clear();
      if (s.act == Act::kFinish) bar.finish();
    }
  }
  EXPECT_EQ(err.str(), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressBarRun,
    testing::Values(
        BarCase{
            "NoTerminalGetsNothing", 4, false, {advance(600, 1), advance(900, 4), finish(900)}, ""},
        BarCase{"RunWithinTheDelayGetsNothing",
                4,
                true,
                {advance(100, 1), clear(200), advance(300, 3), advance(499, 4), finish(499)},
                ""},
        BarCase{"FirstDrawAfterTheDelayThenAtMostTenASecond",
                4,
                true,
                {advance(499, 1), advance(500, 2), advance(599, 3), advance(600, 3),
                 advance(650, 4), finish(650)},
                shown(20, "2/4 units") + shown(30, "3/4 units") + erased("3/4 units")},
        BarCase{"UnchangedCountIsNotDrawnAgain",
                4,
                true,
                {advance(500, 1), advance(700, 1), advance(800, 2), finish(800)},
                shown(10, "1/4 units") + shown(20, "2/4 units") + erased("2/4 units")},
        BarCase{"ClearErasesAndTheNextAdvanceDrawsAtOnce",
                4,
                true,
                {advance(500, 1), clear(510), clear(515), advance(520, 1), finish(530)},
                shown(10, "1/4 units") + erased("1/4 units") + shown(10, "1/4 units") +
                    erased("1/4 units")},
        BarCase{"NothingAfterFinish",
                4,
                true,
                {advance(500, 1), finish(510), advance(900, 2), clear(900), finish(900)},
                shown(10, "1/4 units") + erased("1/4 units")},
        BarCase{
            "CountsPaddedToTheWidthOfTheTotal",
            1000,
            true,
            {advance(500, 7), advance(600, 517), finish(600)},
            shown(0, "   7/1000 units") + shown(20, " 517/1000 units") + erased(" 517/1000 units")},
        BarCase{"DoneBeyondTheTotalCountsAsTheTotal",
                4,
                true,
                {advance(500, 9), finish(500)},
                shown(40, "4/4 units") + erased("4/4 units")},
        BarCase{"OneUnit",
                1,
                true,
                {advance(500, 1), finish(500)},
                shown(40, "1/1 unit") + erased("1/1 unit")},
        BarCase{"TotalZeroGetsNothing", 0, true, {advance(1000, 0), finish(1000)}, ""}),
    [](const auto& p) { return p.param.name; });

// What a bar of `total` units draws for `done` once the delay is over.
std::string drawnAfterOneSecond(std::size_t total, std::size_t done) {
  VirtualClock time;
  std::ostringstream err;
  ProgressBar bar(total, err, true, time.clock());
  time.now += milliseconds(1000);
  bar.advance(done);
  return err.str().substr(0, err.str().find('\r', 1));
}

// Every line from none done to all, for totals up to the largest count: one length throughout
// (a shorter line would leave the end of a longer one), and never more than 79 columns.
TEST(ProgressBar, LineKeepsOneLengthWithinSeventyNineColumns) {
  for (const std::size_t total : {std::size_t{1}, std::size_t{10}, std::size_t{99999},
                                  std::size_t{1000000000000000}, SIZE_MAX}) {
    SCOPED_TRACE(total);
    std::vector<std::string> lines;
    for (const std::size_t done : {std::size_t{0}, total / 3, total - 1, total})
      lines.push_back(drawnAfterOneSecond(total, done));
    const std::string counts = "/" + std::to_string(total) + (total == 1 ? " unit" : " units");
    for (const std::string& l : lines) {
      ASSERT_FALSE(l.empty());
      EXPECT_EQ(l.front(), '\r');
      EXPECT_TRUE(l.ends_with(counts)) << l;
      EXPECT_EQ(l.size(), lines[0].size()) << l;
      EXPECT_LE(l.size() - 1, ProgressBar::kMaxWidth) << l;
    }
    // Only the last unit fills the bar.
    EXPECT_NE(lines[2].find(" ]"), std::string::npos) << lines[2];
    EXPECT_TRUE(lines[3].ends_with("#] " + std::to_string(total) + counts)) << lines[3];
    // The widest counts take the line to the limit, not beyond it.
    if (total == SIZE_MAX) {
      EXPECT_EQ(lines[0].size() - 1, ProgressBar::kMaxWidth);
    }
  }
}

// A run ended by an exception still leaves a clean line for the message that reports it.
TEST(ProgressBar, ExceptionLeavesTheLineClean) {
  VirtualClock time;
  std::ostringstream err;
  try {
    ProgressBar bar(4, err, true, time.clock());
    time.now += milliseconds(500);
    bar.advance(2);
    throw std::runtime_error("disk full");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(err.str(), shown(20, "2/4 units") + erased("2/4 units"));
}

}  // namespace
}  // namespace vx
