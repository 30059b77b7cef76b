// The code table, display normalisation and commit of the parameter block.
#include "editor/parameter_block.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

// Codes 1 to 9 are their own digits, but 10 is the key 0 and 0 is the key D. Outside 0 to 15,
// negatives included, the result is an empty string.
TEST(CodeTable, SymbolsOfCodes) {
  const std::pair<int, const char*> cases[] = {{0, "D"},  {1, "1"},  {9, "9"},  {10, "0"},
                                               {11, "*"}, {12, "#"}, {13, "A"}, {14, "B"},
                                               {15, "C"}, {16, ""},  {255, ""}, {-1, ""}};
  for (auto [code, symbol] : cases) EXPECT_EQ(symbolForCode(code), symbol) << code;
}

TEST(CodeTable, EverySymbolRoundTrips) {
  for (char c : std::string("0123456789ABCD*#")) {
    const std::string symbol(1, c);
    EXPECT_EQ(symbolForCode(codeForSymbol(symbol)), symbol);
  }
  // The round trip above would still pass if both functions swapped the same two symbols, so four
  // codes are pinned by value.
  EXPECT_EQ(codeForSymbol("0"), 10);
  EXPECT_EQ(codeForSymbol("D"), 0);
  EXPECT_EQ(codeForSymbol("*"), 11);
  EXPECT_EQ(codeForSymbol("A"), 13);
}

TEST(Normalise, LeadingZeroDroppedAndKeyCellsBecomeSymbols) {
  ParameterBlock b;
  b.cells[0] = "08";  // the version cell is never touched
  b.cells[1] = "0A";  // a plain number cell: just the zero goes
  b.cells[2] = "00";
  b.cells[3] = "1E";
  b.cells[5] = "0A";   // key code 10 is the key "0"
  b.cells[6] = "1F";   // above 15: no key
  b.cells[7] = "";     // empty reads as 0: "D"
  b.cells[18] = "0b";  // either case of hex digit
  b.cells[19] = "0C";
  b.cells[40] = "0f";
  b.cells[41] = "ab";
  normaliseForDisplay(b);
  EXPECT_EQ(b.cells[0], "08");
  EXPECT_EQ(b.cells[1], "A");
  // One zero goes at most, so "00" keeps a digit instead of becoming empty.
  EXPECT_EQ(b.cells[2], "0");
  EXPECT_EQ(b.cells[3], "1E");
  EXPECT_EQ(b.cells[5], "0");
  EXPECT_EQ(b.cells[6], "");
  EXPECT_EQ(b.cells[7], "D");
  EXPECT_EQ(b.cells[18], "*");
  EXPECT_EQ(b.cells[19], "#");
  EXPECT_EQ(b.cells[40], "f");
  EXPECT_EQ(b.cells[41], "ab");
  EXPECT_EQ(b.cells[17], "");  // not a key cell: empty stays empty
}

TEST(Commit, CellsOneToTwentyOneBecomeTwoUpperCaseDigits) {
  ParameterBlock b;
  // The marker shows which cells the commit leaves alone; 0, 22 and 63 must still hold it
  // afterwards.
  for (auto& c : b.cells) c = "x";
  // Cells 7 and 8 take none of the values set below and must come out as 00 whatever they held.
  b.cells[7] = "5";
  b.cells[8] = "C";
  EditedValues v;
  v.minutes = 109;
  v.seconds = 60;
  v.mode[0] = 1;
  v.mode[3] = 1;
  v.deviceId[0] = 15;
  v.deviceId[1] = 10;
  v.activation[0] = 13;
  v.activation[4] = 11;
  v.reply[2] = 12;
  v.reply[4] = 0;
  commitValues(b, v);
  // Channels do not sit side by side: mode[0] goes to cell 2 but mode[3] to 17, activation[0] to 9
  // but activation[4] to 18, reply[2] to 15 but reply[4] to 19. Minutes 109 are 6 * 16 + 13, hence
  // 6D.
  const std::pair<int, const char*> expected[] = {
      {1, "6D"},  {2, "01"},  {3, "00"},  {4, "00"},  {5, "0F"},  {6, "0A"},  {7, "00"},
      {8, "00"},  {9, "0D"},  {10, "00"}, {11, "00"}, {12, "00"}, {13, "00"}, {14, "00"},
      {15, "0C"}, {16, "00"}, {17, "01"}, {18, "0B"}, {19, "00"}, {20, "00"}, {21, "3C"}};
  for (auto [i, text] : expected) EXPECT_EQ(b.cells[i], text) << "cell " << i;
  EXPECT_EQ(b.cells[0], "x");
  EXPECT_EQ(b.cells[22], "x");
  EXPECT_EQ(b.cells[63], "x");
}

TEST(Commit, TimerTexts) {
  const std::pair<int, const char*> cases[] = {{10, "0A"}, {100, "64"}, {109, "6D"}, {0, "00"}};
  for (auto [minutes, text] : cases) {
    // A new block for each case, so cell 1 cannot hold a text left by the case before.
    ParameterBlock b;
    EditedValues v;
    v.minutes = static_cast<std::int16_t>(minutes);
    commitValues(b, v);
    EXPECT_EQ(b.cells[1], text);
  }
}

}  // namespace
}  // namespace vx
