// The screen model's write, wrap, line-end and scroll rules.
#include "screen/text_screen.h"

#include <gtest/gtest.h>

#include "support/screen_text.h"

namespace vx {
namespace {

using test::textAt;

// One write on row 5 and where it must land. Text that would pass column 80 moves whole to the
// next row, unless it starts in column 1, where moving would gain nothing.
struct WrapCase {
  int column;
  int length;
  int startRow, startColumn;  // where the first character lands
  int endRow, endColumn;      // the cursor afterwards
};

class TextScreenWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(TextScreenWrap, TextStartsWhereItFits) {
  const WrapCase& c = GetParam();
  TextScreen s;
  s.moveTo(5, c.column);
  // A single write call matters: the fit is judged on the whole string, so 17 characters from
  // column 65 would end in column 81 and all go to row 6.
  s.write(std::string(static_cast<std::size_t>(c.length), 'x'));
  EXPECT_EQ(s.cell(c.startRow, c.startColumn).ch, 'x');
  // A blank to the left shows that no earlier part of the text was left there; column 1 has no
  // such neighbour.
  if (c.startColumn > 1) {
    EXPECT_EQ(s.cell(c.startRow, c.startColumn - 1).ch, ' ');
  }
  EXPECT_EQ(s.row(), c.endRow);
  EXPECT_EQ(s.column(), c.endColumn);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextScreenWrap,
    ::testing::Values(WrapCase{65, 16, 5, 65, 5, 80},  // fills the row exactly
                      WrapCase{65, 17, 6, 1, 6, 18},   // one too many: next row
                      WrapCase{1, 80, 5, 1, 5, 80},    // a whole row waits in column 80
                      WrapCase{1, 85, 5, 1, 6, 6},     // from column 1 it wraps in place
                      WrapCase{80, 1, 5, 80, 5, 80}, WrapCase{80, 2, 6, 1, 6, 3}),
    [](const ::testing::TestParamInfo<WrapCase>& p) {
      // The name is built from length and column, so two cases that share both would clash.
      return std::to_string(p.param.length) + "CharsFromColumn" + std::to_string(p.param.column);
    });

TEST(TextScreen, FullRowThenLineEndLeavesNoBlankRow) {
  TextScreen s;
  s.writeLine(std::string(80, 'a'));
  EXPECT_EQ(s.row(), 2);
  EXPECT_EQ(s.column(), 1);
  s.write("b");
  EXPECT_EQ(s.cell(2, 1).ch, 'b');
}

TEST(TextScreen, CharacterAfterColumn80GoesToNextRow) {
  TextScreen s;
  s.moveTo(3, 80);
  // The cursor reads column 80 both before and after this write, yet only the next character
  // wraps, so row and column alone do not describe the screen's state.
  s.write("y");
  EXPECT_EQ(s.column(), 80);
  s.write("z");
  EXPECT_EQ(s.cell(4, 1).ch, 'z');
  EXPECT_EQ(s.cell(3, 80).ch, 'y');
}

TEST(TextScreen, LineEndOnRow24ScrollsRowsAboveAndKeepsRow25) {
  TextScreen s;
  for (int r = 1; r <= 25; ++r) {
    s.moveTo(r, 1);
    // Row 1 gets A, row 24 X and row 25 Y, so each letter tells which row it came from after a
    // scroll.
    s.write(std::string(1, static_cast<char>('A' + r - 1)));
  }
  s.setColours(kYellow, kBlue);
  s.moveTo(24, 5);
  s.lineEnd();
  EXPECT_EQ(s.cell(1, 1).ch, 'B');
  EXPECT_EQ(s.cell(23, 1).ch, 'X');
  EXPECT_EQ(s.cell(24, 1).ch, ' ');
  EXPECT_EQ(s.cell(25, 1).ch, 'Y');
  EXPECT_EQ(s.row(), 24);
  EXPECT_EQ(s.column(), 1);
  // A line end on row 25 scrolls the same rows and lands on row 24.
  s.moveTo(25, 3);
  s.lineEnd();
  EXPECT_EQ(s.cell(1, 1).ch, 'C');
  EXPECT_EQ(s.cell(25, 1).ch, 'Y');
  EXPECT_EQ(s.row(), 24);
}

TEST(TextScreen, WrapOnRow24Scrolls) {
  TextScreen s;
  s.write("top");
  s.moveTo(24, 1);
  // 80 characters fill row 24, the 81st scrolls them to row 23, and the last two leave the cursor
  // in column 3.
  s.write(std::string(82, 'w'));
  EXPECT_EQ(s.rowText(23), std::string(80, 'w'));
  EXPECT_EQ(textAt(s, 24, 1, 3), "ww ");
  EXPECT_EQ(textAt(s, 1, 1, 3), "   ");
  EXPECT_EQ(s.row(), 24);
  EXPECT_EQ(s.column(), 3);
}

TEST(TextScreen, TextTooLongForTheRestOfRow24StartsOnAScrolledRow) {
  TextScreen s;
  s.moveTo(24, 79);
  s.write("abc");
  EXPECT_EQ(textAt(s, 23, 79, 2), "  ");
  EXPECT_EQ(textAt(s, 24, 1, 3), "abc");
}

TEST(TextScreen, ColoursApplyToLaterTextAndClear) {
  TextScreen s;
  s.write("a");
  s.setColours(kYellow, kBlue);
  s.write("b");
  s.setColours(kBrightWhite);  // background stays blue
  s.write("c");
  EXPECT_EQ(s.cell(1, 1), (Cell{'a', kLightGrey, kBlack}));
  EXPECT_EQ(s.cell(1, 2), (Cell{'b', kYellow, kBlue}));
  EXPECT_EQ(s.cell(1, 3), (Cell{'c', kBrightWhite, kBlue}));
  s.clear();
  // The last cell shows that clear fills the whole screen, in the current colours.
  EXPECT_EQ(s.cell(25, 80), (Cell{' ', kBrightWhite, kBlue}));
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.column(), 1);
}

TEST(TextScreen, BytesAreStoredAsTheyAre) {
  TextScreen s;
  // The explicit length keeps the final zero byte, at which a plain C string would end.
  s.write(std::string("\xF6\xFE\xB0\0", 4));
  // This holds only while the cell's character type is unsigned; a signed 8-bit one would compare
  // as negative.
  EXPECT_EQ(s.cell(1, 1).ch, 0xF6);
  EXPECT_EQ(s.cell(1, 2).ch, 0xFE);
  EXPECT_EQ(s.cell(1, 3).ch, 0xB0);
  EXPECT_EQ(s.cell(1, 4).ch, 0);
}

}  // namespace
}  // namespace vx
