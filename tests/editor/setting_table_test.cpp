// The table of settings: each row's prompt lays out on the screen as its field expects, and the
// rows together cover the configuration's cells once.
#include "editor/setting_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <set>
#include <string>

namespace vx {
namespace {

// A row by its place in the table.
class SettingRow : public ::testing::TestWithParam<std::size_t> {
 protected:
  const Setting& row() const { return kSettings[GetParam()]; }
};

// The field starts right after "):" when the shown value has its usual length: one symbol, two
// for the device ID, none for the timers, whose field moves on by their decimal value.
TEST_P(SettingRow, FieldStartsRightAfterThePromptText) {
  const Setting& s = row();
  const bool timer = s.kind == SettingKind::kMinutes || s.kind == SettingKind::kSeconds;
  const int usualShown = timer ? 0 : s.cells.count;
  EXPECT_EQ(s.promptColumn + static_cast<int>(s.text.size()) + usualShown + 2, s.inputColumn);
}

TEST_P(SettingRow, IsFoundByItsName) {
  EXPECT_EQ(findSetting(row().name), &row());
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingRow, testing::Range<std::size_t>(0, std::size(kSettings)),
                         [](const testing::TestParamInfo<std::size_t>& p) {
                           std::string name(kSettings[p.param].name);
                           for (char& c : name)
                             if (c == '.' || c == '-') c = '_';
                           return name;
                         });

// Cells 1 to 21 but the two unused ones, each held by one setting.
TEST(SettingTable, CoversEachCellOfTheConfigurationOnce) {
  std::multiset<int> held;
  for (const Setting& s : kSettings)
    for (int c : s.cells) held.insert(c);
  std::multiset<int> expected;
  for (int c = 1; c <= 21; ++c)
    if (c != cell::kUnused[0] && c != cell::kUnused[1]) expected.insert(c);
  EXPECT_EQ(held, expected);
}

TEST(SettingTable, NameOfNoSettingIsNotFound) {
  EXPECT_EQ(findSetting("ch6.key"), nullptr);
  EXPECT_EQ(findSetting(""), nullptr);
}

}  // namespace
}  // namespace vx
