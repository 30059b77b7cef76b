// The keys real terminfo entries describe, as the editor reads them and decodes with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "terminal/real_terminal.h"
#include "terminal/terminal.h"
#include "terminal/terminal_input.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

struct EntryCase {
  const char* term;
  bool ss3FunctionKeys;
  std::vector<DescribedKey> described;  // each must be in the entry's table
  std::vector<DescribedKey> decoded;    // bytes in, key out, with the table
};

std::string dos(int scan) {
  return {'\0', static_cast<char>(scan)};
}

class TerminalDescription : public testing::TestWithParam<EntryCase> {};

TEST_P(TerminalDescription, EntryGivesTheKeysItNames) {
  const EntryCase& c = GetParam();
  const auto described = describedKeysOf(c.term);
  ASSERT_TRUE(described.has_value()) << c.term << " is not in the terminfo database";
  for (const DescribedKey& d : c.described)
    EXPECT_NE(std::find(described->begin(), described->end(), d), described->end())
        << "missing: " << testing::PrintToString(d.sequence);
  for (const DescribedKey& d : c.decoded) {
    TerminalInput input(TerminalInputForms{true, c.ss3FunctionKeys, 50ms}, *described);
    std::vector<std::string> keys = input.feed(d.sequence, 0ms);
    for (std::string& k : input.settle(50ms)) keys.push_back(std::move(k));
    EXPECT_EQ(keys, std::vector{d.key}) << testing::PrintToString(d.sequence);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, TerminalDescription,
    testing::Values(
        // ka1, kcub1, and the extended kLFT5 and kpADD.
        EntryCase{
            "xterm-256color",
            true,
            {{"\x1bOw", "7"}, {"\x1bOD", key::kLeft}, {"\x1b[1;5D", dos(115)}, {"\x1bOk", "+"}},
            {{"\x1bOw", "7"}, {"\x1bOD", key::kLeft}}},
        // kb2 is the keypad's 5, which the grammar alone does not know.
        EntryCase{"linux",
                  false,
                  {{"\x1b[G", "5"}, {"\x1b[D", key::kLeft}},
                  {{"\x1b[G", "5"}, {"\x1b[D", key::kLeft}}},
        // Its ka1 is the key marked 1 and its kf9 the key marked 7: each types its own digit.
        EntryCase{"vt100",
                  true,
                  {{"\x1bOD", key::kLeft}},
                  {{"\x1bOq", "1"}, {"\x1bOw", "7"}, {"\x1bOt", "4"}}}),
    [](const testing::TestParamInfo<EntryCase>& p) {
      std::string name = p.param.term;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(TerminalDescription, UnknownTypeHasNone) {
  EXPECT_FALSE(describedKeysOf("no-such-terminal-type").has_value());
}

}  // namespace
}  // namespace vx
