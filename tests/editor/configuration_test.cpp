// The whole check of stored values: what each setting's prompt would refuse, in the order said.
#include "editor/configuration.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/hex_fixture.h"

namespace vx {
namespace {

// The cells of a good image, with some changed.
EepromCells goodCellsWith(const std::vector<std::pair<int, std::string>>& changed) {
  EepromCells cells;
  for (int c = 0; c < kEepromCells; ++c)
    cells[c] = c < 22 ? test::kGoodFirstCells.substr(static_cast<std::size_t>(2 * c), 2) : "FF";
  for (const auto& [c, text] : changed) cells[c] = text;
  return cells;
}

// One line per problem: its code, then its message.
std::string problemsOf(const EepromCells& cells) {
  std::string text;
  for (const Problem& p : checkConfiguration(cells))
    text += (text.empty() ? "" : "\n") + p.code + ": " + p.message;
  return text;
}

// The prompts' complaints as the user reads them.
const std::string kMinutes =
    "TIMER value must be between 1\xF6"
    "109 minutes interval!";
const std::string kSeconds =
    "TIMER value must be between 1\xF6"
    "60 seconds range!";
const std::string kMode = "MODE value must be 0 or 1!";
const std::string kNoKey = "Stored DTMF Key is invalid, type a new one!";

struct StoredCase {
  const char* name;
  std::vector<std::pair<int, std::string>> changed;
  std::string problems;
};

// Named in test listings by its name, not its bytes.
void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.name;
}

class StoredValues : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredValues, RefusedAsTheirPromptsWouldRefuseThem) {
  EXPECT_EQ(problemsOf(goodCellsWith(GetParam().changed)), GetParam().problems);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, StoredValues,
    testing::Values(
        StoredCase{"GoodImage", {}, ""},
        // Channels 1 and 3 are timers in the good image; with both toggles no minutes are asked.
        StoredCase{"UnusedMinutesMayHoldAnyByte", {{1, "00"}, {2, "00"}, {4, "00"}}, ""},
        StoredCase{
            "UsedMinutesOutOfRange", {{1, "6E"}}, "minutes-range: minutes = 110: " + kMinutes},
        // The modes decide whether the minutes are asked, so the minutes' problem comes first.
        StoredCase{
            "MinutesBeforeTheModesThatAskForThem",
            {{1, "00"}, {2, "02"}},
            "minutes-range: minutes = 0: " + kMinutes + "\nmode-invalid: ch1.mode = 2: " + kMode},
        StoredCase{
            "SecondsAfterAnEarlierMode",
            {{3, "07"}, {21, "3D"}},
            "mode-invalid: ch2.mode = 7: " + kMode + "\nseconds-range: seconds = 61: " + kSeconds},
        StoredCase{"UnusedSecondsMayHoldAnyByte", {{20, "00"}, {21, "00"}}, ""},
        StoredCase{"DeviceIdWithACodeWithoutASymbol",
                   {{6, "10"}},
                   "device-id-invalid: device-id = 410: DEVICE ID must be 2 chars!"},
        StoredCase{"KeyUsedByAnEarlierChannel",
                   {{11, "01"}},
                   "duplicate-key: ch3.key = 1: Char [1] already in use in other channel!"},
        // A key without a symbol is refused as such and uses up no key of the later channels.
        StoredCase{
            "KeysWithoutASymbol",
            {{9, "1F"}, {10, "1F"}},
            "key-invalid: ch1.key = 1F: " + kNoKey + "\nkey-invalid: ch2.key = 1F: " + kNoKey},
        StoredCase{"RepliesMayRepeatKeys", {{13, "01"}, {14, "01"}}, ""},
        StoredCase{"ReplyWithoutASymbol", {{19, "20"}}, "reply-invalid: ch5.reply = 20: " + kNoKey},
        StoredCase{"CellNotHex",
                   {{30, "zz"}},
                   "cell-not-hex: cell 30 holds \"zz\", not two hexadecimal digits: a saved "
                   "record would not be valid Intel HEX"}),
    [](const testing::TestParamInfo<StoredCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx
