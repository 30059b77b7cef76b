// Terminal bytes to DOS keys: every terminal's keypad forms, modified keys, characters per locale.
#include "terminal/terminal_input.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "terminal/terminal.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using std::string_literals::operator""s;

// As the editor reads them from terminfo: xterm, tmux, screen and the VT100/VT220 describe
// ESC O P as F1; the Linux console and PuTTY's own entry do not.
constexpr TerminalInputForms kXterm{true, true, 50ms};
constexpr TerminalInputForms kLinux{true, false, 50ms};
constexpr TerminalInputForms kCLocale{false, true, 50ms};

std::string dos(int scan) {
  return {'\0', static_cast<char>(scan)};
}
const std::string kEsc(1, key::kEscape);
const std::string kEnter(1, key::kEnter);
const std::string kBs(1, key::kBackspace);
const std::string kForeign(1, key::kForeignCharacter);
const std::string& kNone = key::kUnnamed;
const DescribedKeys kRxvtAltUp{{"\x1b\x1b[A", dos(152)}};

struct InputCase {
  const char* name;
  TerminalInputForms forms;
  std::string bytes;
  bool delayPassed;  // the escape delay runs out after the bytes
  std::vector<std::string> keys;
  DescribedKeys described{};  // what the terminal's description names
};

class TerminalInputCases : public testing::TestWithParam<InputCase> {};

TEST_P(TerminalInputCases, BytesBecomeDosKeys) {
  const InputCase& c = GetParam();
  TerminalInput input(c.forms, c.described);
  std::vector<std::string> keys = input.feed(c.bytes, 1000ms);
  if (c.delayPassed) {
    EXPECT_TRUE(input.settle(1049ms).empty());
    for (std::string& k : input.settle(1050ms)) keys.push_back(std::move(k));
    EXPECT_FALSE(input.settleAt().has_value()) << "nothing may stay undecided";
  }
  EXPECT_EQ(keys, c.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalInputCases,
    testing::Values(
        // The keypad in application mode: what the main keyboard's keys give.
        InputCase{"KeypadDigitsApplicationMode",
                  kXterm,
                  "\x1bOp\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy",
                  false,
                  {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        InputCase{
            "KeypadDigitsOnTheLinuxConsole", kLinux, "\x1bOw\x1bOp\x1bOt", false, {"7", "0", "4"}},
        InputCase{"KeypadOperatorsXterm",
                  kXterm,
                  "\x1bOj\x1bOk\x1bOm\x1bOn\x1bOo\x1bOX\x1bOM\x1bOI",
                  false,
                  {"*", "+", "-", ".", "/", "=", kEnter, "\t"}},
        // The VT100's comma key, where the Linux console and PuTTY send the PC's plus.
        InputCase{"KeypadPlusVtStyle", kLinux, "\x1bOl", false, {"+"}},
        InputCase{
            "KeypadTopRowLinux", kLinux, "\x1bOQ\x1bOR\x1bOS\x1bOP", false, {"/", "*", "-", kNone}},
        InputCase{
            "KeypadNumericMode", kXterm, "7*/-+.\r", false, {"7", "*", "/", "-", "+", ".", kEnter}},
        InputCase{
            "FunctionKeysXtermSingleShift", kXterm, "\x1bOP\x1bOS", false, {dos(59), dos(62)}},
        InputCase{"FunctionKeysLinux", kLinux, "\x1b[[A\x1b[[E", false, {dos(59), dos(63)}},
        InputCase{"FunctionKeysNumbered",
                  kXterm,
                  "\x1b[11~\x1b[15~\x1b[21~\x1b[23~\x1b[24~",
                  false,
                  {dos(59), dos(63), dos(68), dos(133), dos(134)}},
        // Cursor keys in both modes, and Home and End in every form terminals use.
        InputCase{"CursorKeysBothModes",
                  kXterm,
                  "\x1b[D\x1bOD\x1b[A\x1bOA\x1b[C\x1b[B",
                  false,
                  {key::kLeft, key::kLeft, key::kUp, key::kUp, key::kRight, key::kDown}},
        InputCase{
            "HomeAndEndForms",
            kXterm,
            "\x1b[H\x1bOH\x1b[1~\x1b[7~\x1b[F\x1b[4~\x1b[8~",
            false,
            {key::kHome, key::kHome, key::kHome, key::kHome, key::kEnd, key::kEnd, key::kEnd}},
        InputCase{"EditingKeys",
                  kXterm,
                  "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[E",
                  false,
                  {dos(82), key::kDelete, dos(73), dos(81), dos(76)}},
        // Modified keys: the PC's own codes, or the unnamed key where it has none.
        InputCase{"ModifiedKeys",
                  kXterm,
                  "\x1b[1;5D\x1b[1;5C\x1b[1;2P\x1b[1;3A\x1b[15;5~\x1b[24;3~\x1b[Z",
                  false,
                  {dos(115), dos(116), dos(84), dos(152), dos(98), dos(140), dos(15)}},
        InputCase{"ShiftWithACursorKeyIsNotTheKeyItself",
                  kXterm,
                  "\x1b[1;2D\x1b[1;6D\x1b[2D",
                  false,
                  {kNone, kNone, key::kLeft}},
        InputCase{
            "ShiftedFunctionKeysAsF13", kLinux, "\x1b[25~\x1b[34~", false, {dos(84), dos(91)}},
        InputCase{"RxvtModifiedKeys",
                  kXterm,
                  "\x1bOd\x1b[5^\x1b[a\x1b[2$",
                  false,
                  {dos(115), dos(132), kNone, kNone}},
        InputCase{"AltWithKeys",
                  kXterm,
                  "\x1bx\x1bX\x1bq\x1b"
                  "1\x1b"
                  "0\x1b\r\x1b\x7f",
                  false,
                  {dos(45), dos(45), dos(16), dos(120), dos(129), dos(28), dos(14)}},
        InputCase{"AltWithACharacter", kXterm, "\x1b\xc3\xa9", false, {kNone}},
        // Escape is a key only once the delay has run out with nothing after it.
        InputCase{"EscapeWaitsForTheDelay", kXterm, "\x1b", false, {}},
        InputCase{"EscapeAfterTheDelay", kXterm, "\x1b", true, {kEsc}},
        InputCase{"EscapeTwice", kXterm, "\x1b\x1b", true, {kEsc, kEsc}},
        InputCase{"AltBracketAndAltOAfterTheDelay", kXterm, "\x1b[", true, {dos(26)}},
        InputCase{"UnfinishedSequenceIsDroppedWhole", kXterm, "\x1b[1;5", true, {kNone}},
        InputCase{"BrokenSequenceKeepsWhatFollows", kXterm, "\x1b[1\x01", false, {kNone, "\x01"}},
        InputCase{"UnknownSequencesAreOneKeyEach",
                  kXterm,
                  "\x1b[1;5X\x1bO~\x1b[?1;2c",
                  false,
                  {kNone, kNone, kNone}},
        InputCase{"PasteBracketsAreNoKeys", kXterm, "\x1b[200~0\x1b[201~", false, {"0"}},
        // Single bytes.
        InputCase{"BackspaceEitherByte", kXterm, "\x7f\b", false, {kBs, kBs}},
        InputCase{"BackspaceEitherByteVt220", kLinux, "\x7f\b", false, {kBs, kBs}},
        InputCase{"EnterEitherByte", kXterm, "\r\n", false, {kEnter, kEnter}},
        InputCase{"ControlCharacters", kXterm, "\x01\t"s + '\0', false, {"\x01", "\t", dos(3)}},
        // Characters: the code page's byte, or one printable byte that no field allows.
        InputCase{"Utf8InTheCodePage",
                  kXterm,
                  "\xc3\xa9\xe2\x96\x91\xc3\xb7",
                  false,
                  {"\x82", "\xb0", "\xf6"}},
        InputCase{"Utf8OutsideTheCodePage",
                  kXterm,
                  "\xe2\x82\xac\xe4\xb8\xad\xf0\x9f\x98\x80",
                  false,
                  {kForeign, kForeign, kForeign}},
        InputCase{"ControlGlyphsAreNotControlKeys",
                  kXterm,
                  "\xe2\x98\xba\xe2\x8c\x82",
                  false,
                  {kForeign, kForeign}},
        InputCase{"BrokenUtf8",
                  kXterm,
                  "\xe9"
                  "0\xa9\xc3",
                  true,
                  {kForeign, "0", kForeign, kForeign}},
        InputCase{"Utf8WaitsForItsLastByte", kXterm, "\xe2\x82", false, {}},
        InputCase{"Utf8InTheCLocale", kCLocale, "\xc3\xa9\xe2\x82\xac", false, {"\x82", kForeign}},
        InputCase{"SingleBytesInTheCLocale",
                  kCLocale,
                  "\xe9"
                  "0\xa4"
                  "0\x80",
                  false,
                  {"\x82", "0", kForeign, "0", kForeign}},
        InputCase{"SingleByteAloneInTheCLocale", kCLocale, "\xe9", true, {"\x82"}},
        // The terminal's description comes first: a sequence the grammar reads as another key,
        // and one it would take for two keys (rxvt's Alt-Up).
        InputCase{"DescribedSequenceTheGrammarReadsOtherwise",
                  kXterm,
                  "\x1b[G\x1b[E",
                  false,
                  {"5", dos(76)},
                  {{"\x1b[G", "5"}}},
        InputCase{"DescribedSequenceTheGrammarSplits",
                  kXterm,
                  "\x1b\x1b[A\x1b[A",
                  false,
                  {dos(152), key::kUp},
                  kRxvtAltUp},
        InputCase{"PrefixOfADescribedSequenceWaits", kXterm, "\x1b\x1b[", false, {}, kRxvtAltUp},
        InputCase{"PrefixOfADescribedSequenceThenTheDelay",
                  kXterm,
                  "\x1b\x1b",
                  true,
                  {kEsc, kEsc},
                  kRxvtAltUp},
        // A described sequence that is only the start of a longer one is not taken: the rest
        // would be typed into the field.
        InputCase{"DescribedSequenceInsideALongerOne",
                  kXterm,
                  "\x1b[1;5D",
                  false,
                  {dos(115)},
                  {{"\x1b[1", dos(59)}}},
        InputCase{"DescribedSequenceAloneAfterTheDelay",
                  kXterm,
                  "\x1b[1",
                  true,
                  {dos(59)},
                  {{"\x1b[1", dos(59)}}}),
    [](const testing::TestParamInfo<InputCase>& p) { return std::string(p.param.name); });

// The delay is counted from the last byte, and bytes that come after it start afresh.
TEST(TerminalInput, EscapeTimingCountsFromTheLastByte) {
  TerminalInput input(kXterm);
  EXPECT_TRUE(input.feed("\x1b", 0ms).empty());
  EXPECT_EQ(input.settleAt(), std::optional(50ms));
  EXPECT_EQ(input.feed("[", 30ms), std::vector<std::string>{});
  EXPECT_EQ(input.settleAt(), std::optional(80ms));
  EXPECT_EQ(input.feed("A", 60ms), std::vector{key::kUp});
  EXPECT_FALSE(input.settleAt().has_value());

  EXPECT_TRUE(input.feed("\x1b", 100ms).empty());
  EXPECT_EQ(input.feed("[A", 150ms), (std::vector<std::string>{kEsc, "[", "A"}));

  TerminalInput slow(TerminalInputForms{true, true, 400ms});
  EXPECT_TRUE(slow.feed("\x1b", 0ms).empty());
  EXPECT_TRUE(slow.settle(399ms).empty());
  EXPECT_EQ(slow.settle(400ms), std::vector{kEsc});
}

TEST(TerminalInput, DescribedSequenceSplitAcrossReads) {
  TerminalInput input(kXterm, kRxvtAltUp);
  EXPECT_TRUE(input.feed("\x1b\x1b", 0ms).empty());
  EXPECT_EQ(input.feed("[A", 30ms), std::vector{dos(152)});
  EXPECT_FALSE(input.settleAt().has_value());
}

// Entries as terminfo holds them: the VT100's counts the keypad's a1 to c3 from its key 1 and
// calls keypad keys F5 to F10; xterm names the centre key twice, as Begin and as keypad 5.
TEST(TerminalInput, DescriptionsLeaveWhatIsUnclearToTheGrammar) {
  const std::map<std::string, std::string> entry = {
      {"kcub1", "\x1bOD"}, {"ka1", "\x1bOq"}, {"kc1", "\x1bOp"},  {"kf9", "\x1bOw"},
      {"ka3", "\x1bOy"},   {"kb2", "\x1b[G"}, {"kbs", "\b"},      {"kcbt", "\t"},
      {"kbeg", "\x1bOE"},  {"kp5", "\x1bOE"}, {"kpZRO", "\x1bOp"}};
  const DescribedKeys described = describeKeys([&](const char* name) -> std::optional<std::string> {
    const auto found = entry.find(name);
    return found == entry.end() ? std::nullopt : std::optional(found->second);
  });
  EXPECT_EQ(
      described,
      (DescribedKeys{{"\x1bOD", key::kLeft}, {"\x1bOy", "9"}, {"\x1b[G", "5"}, {"\x1bOp", "0"}}));
}

// Whatever arrives, split however, every key is in the DOS form, and nothing stays undecided
// once the delay has passed, with or without a description. Bytes are drawn mostly from those
// that build sequences.
TEST(TerminalInput, AnyBytesGiveDosKeysAndSettle) {
  const std::string alphabet =
      "\x1b\x1b\x1b[[OO0123456789;;~~~ABCDPQRSpjwMZ$^a\x7f\r\x01\xc3\xa9\xe2\x82\xf0\x9f\xff"s +
      '\0';
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  // The last with descriptions that overlap the grammar's sequences and one another.
  const DescribedKeys described{
      {"\x1b\x1b[A", dos(152)}, {"\x1b[1", dos(59)}, {"\x1b[G", "5"}, {"\x1bOp", "0"}};
  const std::vector<std::pair<TerminalInputForms, DescribedKeys>> terminals = {
      {kXterm, {}}, {kLinux, {}}, {kCLocale, {}}, {kXterm, described}};
  for (const auto& [forms, table] : terminals) {
    for (int run = 0; run < 500; ++run) {
      TerminalInput input(forms, table);
      std::vector<std::string> keys;
      std::chrono::milliseconds now{0};
      for (int chunk = 0, chunks = 1 + static_cast<int>(next(6)); chunk < chunks; ++chunk) {
        std::string bytes;
        for (int n = static_cast<int>(next(12)); n > 0; --n)
          bytes += alphabet[next(static_cast<std::uint32_t>(alphabet.size()))];
        now += std::chrono::milliseconds(next(80));
        for (std::string& k : input.feed(bytes, now)) keys.push_back(std::move(k));
      }
      for (std::string& k : input.settle(now + 50ms)) keys.push_back(std::move(k));
      ASSERT_FALSE(input.settleAt().has_value());
      for (const std::string& k : keys) {
        ASSERT_FALSE(k.empty());
        if (k[0] == '\0')
          ASSERT_EQ(k.size(), 2u);
        else
          ASSERT_EQ(k.size(), 1u);
      }
    }
  }
}

}  // namespace
}  // namespace vx
