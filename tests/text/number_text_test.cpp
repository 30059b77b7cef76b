// Number texts: forgiving parsing, upper-case hex without leading zeros, ties to even.
#include "text/number_text.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(NumberText, HexParsingStopsAtTheFirstForeignCharacter) {
  // A blank is foreign here too, so " 5" gives 0 where parseDecimal would skip it; a result of 0
  // can't tell "no digits" from a real zero.
  const std::pair<const char*, int> cases[] = {{"1E", 30}, {"1e", 30}, {"0A", 10}, {"FF", 255},
                                               {"1G", 1},  {"G1", 0},  {"", 0},    {" 5", 0}};
  for (auto [text, value] : cases) EXPECT_EQ(parseHex(text), value) << text;
}

TEST(NumberText, DecimalParsingIgnoresBlanksAndStopsAtOtherCharacters) {
  // Digits join across blanks: " 1 2" is 1, then 1 * 10 + 2 = 12. "99999" stops at 32767, the
  // signed 16-bit maximum, rather than wrapping.
  const std::pair<const char*, int> cases[] = {
      {"007", 7}, {"109", 109}, {" 1 2", 12}, {"12x5", 12}, {"", 0}, {"A", 0}, {"99999", 32767}};
  for (auto [text, value] : cases) EXPECT_EQ(parseDecimal(text), value) << text;
}

TEST(NumberText, HexTextIsUpperCaseWithoutLeadingZeros) {
  EXPECT_EQ(toHex(0), "0");
  EXPECT_EQ(toHex(10), "A");
  EXPECT_EQ(toHex(109), "6D");
  EXPECT_EQ(toDecimal(255), "255");
}

TEST(NumberText, HexPairsHaveTwoDigits) {
  EXPECT_EQ(toHexPair(0), "00");
  EXPECT_EQ(toHexPair(7), "07");
  EXPECT_EQ(toHexPair(109), "6D");
}

TEST(NumberText, HalfwayGoesToTheEvenNeighbour) {
  // 2.5 and 18.5 tell this from rounding halves up, which would give 3 and 19; 3.5 and 13.5 go up
  // either way.
  EXPECT_EQ(roundHalfEven(2.5), 2);
  EXPECT_EQ(roundHalfEven(3.5), 4);
  EXPECT_EQ(roundHalfEven(18.5), 18);
  EXPECT_EQ(roundHalfEven(13.5), 14);
  EXPECT_EQ(roundHalfEven(26.0), 26);
}

}  // namespace
}  // namespace vx
