// The summary of an image the editor refuses, through the real binary: --show --json says why and
// exits 1, and --apply of that summary writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/rule_runs.h"

namespace vx::e2e {
namespace {

using nlohmann::json;

struct RefusedCase {
  const char* name;
  std::string image;
  const char* refusal;   // --apply's message about the summary
  const char* disputed;  // a setting the summary gives as null, or nothing
};
void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.name;
}

// The example read by address (line feeds alone) with one more record that gives the minutes,
// cell 1, as 45 where the example holds 30: a programmer loads the last, the editor read the first.
std::string minutesGivenTwice() {
  std::vector<std::string> lines = exampleLines();
  lines.insert(lines.end() - 1, hexRecord(0x4202, 0, {0x2D, 0x00}));
  return joinLines(lines, "\n");
}

std::string ofAnotherRelease() {
  std::string image = joinLines(exampleLines(), "\r\n");
  const std::size_t at = image.find(":1042000018");
  image.replace(at + 9, 2, "17");
  // The record's checksum grows by one as its version byte shrinks by one.
  const std::size_t sum = image.find("\r\n", at) - 2;
  const int digits = std::stoi(image.substr(sum, 2), nullptr, 16) + 1;
  static const char kHex[] = "0123456789ABCDEF";
  image[sum] = kHex[(digits >> 4) & 15];
  image[sum + 1] = kHex[digits & 15];
  return image;
}

class RefusedSummary : public RuleFolder, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSummary, ShowExitsOneAndApplyOfItWritesNothing) {
  const std::string good = joinLines(exampleLines(), "\r\n");
  put("bad.hex", GetParam().image);
  put("good.hex", good);

  const ProgramRun show = runInFolder(dir, "$VX --show --json bad.hex > s.json");
  EXPECT_EQ(show.status, 1) << show.err;
  const json summary = json::parse(read("s.json"), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << read("s.json");
  EXPECT_TRUE(summary.contains("refused") || summary["version-matches"] == false) << summary;
  if (*GetParam().disputed != '\0') {
    EXPECT_TRUE(summary["settings"][GetParam().disputed].is_null()) << summary;
    EXPECT_FALSE(summary["settings"]["device-id"].is_null()) << summary;
  }

  const ProgramRun apply = runInFolder(dir, "$VX --apply s.json --output actual.hex good.hex");
  expectRefused(apply, std::string(GetParam().refusal) + "\ngood.hex is left as it was\n");
  EXPECT_EQ(read("good.hex"), good);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"bad.hex", "good.hex", "s.json"}));
}

INSTANTIATE_TEST_SUITE_P(
    Images, RefusedSummary,
    ::testing::Values(
        RefusedCase{"TwoRecordsDisagreeOnTheMinutes", minutesGivenTwice(),
                    "s.json: the summary is of an image the editor refuses (bad.hex: line 15: cell "
                    "1 is given as 2D here and as 1E before: two records disagree): not applied",
                    "minutes"},
        RefusedCase{"AnotherRelease", ofAnotherRelease(),
                    "s.json: the summary is of an image of another release (version \"17\", this "
                    "release needs 18): not applied",
                    ""}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx::e2e
