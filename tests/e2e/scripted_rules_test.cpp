// The real binary's scripted runs, pinned from a shell: the case of a rewritten record, runs that
// save at the same time, and settings files it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/pty_screen.h"
#include "e2e/rule_runs.h"
#include "support/hex_fixture.h"

namespace vx::e2e {
namespace {

using nlohmann::json;

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// ---- a record in lower case ------------------------------------------------------------------

struct LowerCaseCase {
  const char* name;
  const char* key;     // the new ch1.key
  const char* digits;  // its DTMF code as the record's cell 9
};

void PrintTo(const LowerCaseCase& c, std::ostream* out) {
  *out << c.name;
}

class LowerCaseRecord : public RuleFolder, public ::testing::WithParamInterface<LowerCaseCase> {};

// The maker's layout with its second record in lower case: a change there keeps that record's
// case in the new digits and the new checksum; the first record stays upper case.
TEST_P(LowerCaseRecord, SetWritesItsNewDigitsAndChecksumInLowerCase) {
  std::vector<std::string> lines = exampleLines();
  lines[7] = lowerCased(lines[7]);
  put("img.hex", joinLines(lines, "\r\n"));
  const ProgramRun set = runInFolder(
      dir, std::string("$VX --set ch1.key=") + GetParam().key + " --set minutes=44 img.hex");
  EXPECT_EQ(set.status, 0) << set.err;

  lines[6] = test::withChecksum(":1042000018002C00010000000100040007000000");
  lines[7] = lowerCased(test::withChecksum(std::string(":104210000000") + GetParam().digits +
                                           "000200030004000D000E000F00"));
  EXPECT_EQ(read("img.hex"), joinLines(lines, "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Keys, LowerCaseRecord,
                         ::testing::Values(LowerCaseCase{"KeyA", "A", "0D"},
                                           LowerCaseCase{"KeyC", "C", "0F"},
                                           LowerCaseCase{"KeyZero", "0", "0A"}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- runs that save at the same time ---------------------------------------------------------

// Eight --set runs of eight settings at once on one image: each waits for the lock before it
// reads, so every one saves its change on top of the others' and none is refused.
TEST_F(RuleFolder, ConcurrentSetsOfDifferentSettingsAllSaveAndTheImageHoldsEveryChange) {
  const std::map<std::string, std::pair<std::string, std::string>> changes = {
      {"ch1.reply", {"A", "1"}}, {"ch2.reply", {"B", "2"}},  {"ch3.reply", {"C", "3"}},
      {"ch4.reply", {"D", "4"}}, {"ch5.reply", {"*", "5"}},  {"minutes", {"30", "44"}},
      {"seconds", {"15", "33"}}, {"device-id", {"47", "99"}}};
  for (int round = 1; round <= 10; ++round) {
    put("DTMF-ZEL.HEX", exampleImage());
    std::string command;
    int run = 0;
    for (const auto& [name, values] : changes) {
      const std::string n = std::to_string(run++);
      command += "($VX --set " + name + "=" + values.second + " >out" + n + " 2>err" + n +
                 "; echo $? >status" + n + ") & ";
    }
    ASSERT_EQ(runInFolder(dir, command + "wait").status, 0);

    run = 0;
    const json settings = summaryOf(dir, "DTMF-ZEL.HEX")["settings"];
    for (const auto& [name, values] : changes) {
      const std::string n = std::to_string(run++);
      const std::string where = "round " + std::to_string(round) + ", " + name;
      EXPECT_EQ(read("status" + n), "0\n") << where << ": " << read("err" + n);
      EXPECT_EQ(read("out" + n), name + " " + values.first + " -> " + values.second + "\n")
          << where;
      EXPECT_EQ(read("err" + n), "") << where;
      const json& value = settings[name];
      EXPECT_EQ(value.is_number() ? std::to_string(value.get<int>()) : value.get<std::string>(),
                values.second)
          << where;
    }
    if (HasFailure()) return;
  }
}

// ---- settings files in UTF-16 ----------------------------------------------------------------

struct Utf16Case {
  const char* name;
  bool bigEndian;
  bool withMark;
};

void PrintTo(const Utf16Case& c, std::ostream* out) {
  *out << c.name;
}

// `text`, ASCII, in UTF-16 of the given order, with or without the byte-order mark.
std::string utf16(const std::string& text, bool bigEndian, bool withMark) {
  std::string bytes = withMark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
  for (const char c : text) bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  return bytes;
}

class Utf16SettingsFile : public RuleFolder, public ::testing::WithParamInterface<Utf16Case> {};

// Without its mark, either order of UTF-16 gets the hint and changes nothing; with it, the file
// is taken.
TEST_P(Utf16SettingsFile, WithoutItsMarkGetsTheHintInEitherOrder) {
  put("DTMF-ZEL.HEX", exampleImage());
  put("unit.json",
      utf16("{\"ch1.key\": \"9\", \"minutes\": 44}\n", GetParam().bigEndian, GetParam().withMark));
  const ProgramRun apply = runInFolder(dir, "$VX --apply unit.json");
  if (GetParam().withMark) {
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(apply.out, "minutes 30 -> 44\nch1.key 1 -> 9\n");
    EXPECT_EQ(apply.err, "");
    return;
  }
  expectRefused(apply,
                "unit.json: UTF-16 without a byte-order mark; save the file as UTF-8, or as UTF-16 "
                "with its mark\nDTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(read("DTMF-ZEL.HEX"), exampleImage());
}

INSTANTIATE_TEST_SUITE_P(Orders, Utf16SettingsFile,
                         ::testing::Values(Utf16Case{"LittleEndianWithoutItsMark", false, false},
                                           Utf16Case{"BigEndianWithoutItsMark", true, false},
                                           Utf16Case{"LittleEndianWithItsMark", false, true},
                                           Utf16Case{"BigEndianWithItsMark", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- a summary with its settings twice ---------------------------------------------------------

// The summary --show --json printed, with a second top-level settings member before "records":
// refused where the second begins, naming the first, and the image stays.
TEST_F(RuleFolder, SummaryWithTwoSettingsMembersIsRefused) {
  put("DTMF-ZEL.HEX", exampleImage());
  const ProgramRun show = runInFolder(dir, "$VX --show --json");
  ASSERT_EQ(show.status, 0) << show.err;
  std::string summary = show.out;
  const std::size_t records = summary.find("  \"records\"");
  ASSERT_NE(records, std::string::npos) << summary;
  summary.insert(records, "  \"settings\": {\"minutes\": 44},\n");
  put("unit.json", summary);

  const ProgramRun apply = runInFolder(dir, "$VX --apply unit.json");
  expectRefused(apply,
                "unit.json: line 25, column 3: settings is given twice, first at line 5, column 3\n"
                "DTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(read("DTMF-ZEL.HEX"), exampleImage());
}

}  // namespace
}  // namespace vx::e2e
