// The message line: centring, the pause a key ends, and nothing drawn outside row 23.
#include "console/message_line.h"

#include <gtest/gtest.h>

#include "console/field_editor.h"
#include "support/screen_text.h"
#include "support/scripted_terminal.h"

namespace vx {
namespace {

using test::coloured;
using test::textAt;

TEST(MessageLine, ColumnsOfTheEditorsMessages) {
  // The expected columns fit 39 - length / 2 with halves rounded to the even neighbour: 51 gives
  // 13.5 and so 14, 41 gives 18.5 and so 18, while 26 gives exactly 26.
  const std::pair<int, int> cases[] = {{51, 14}, {47, 16}, {26, 26}, {41, 18}, {1, 38}};
  for (auto [length, column] : cases) EXPECT_EQ(messageColumn(length), column) << length;
}

void fillScreen(Console& con) {
  for (int r = 1; r <= 25; ++r) {
    con.moveTo(r, 1);
    // Rows 1 to 25 get the letters b to z, no two alike, so a row that is overwritten or moved
    // shows up in a comparison.
    con.write(std::string(80, static_cast<char>('a' + r % 26)));
  }
}

TEST(MessageLine, ShownCentredInYellowOnBlueThenBlanked) {
  ScriptedTerminal term;
  Console con(term);
  fillScreen(con);
  const TextScreen before = con;
  std::string during;
  bool blue = false;
  // The row has to be captured one second into the pause, because it is blank again by the time
  // showMessage returns.
  term.at(term.now() + 1.0, [&](const TextScreen& s) {
    during = s.rowText(23);
    blue = coloured(s, 23, 1, 80, kYellow, kBlue);
  });
  showMessage(con, "DEVICE ID must be 2 chars!");
  // Index 25 is column 26; 25 blanks, 26 characters and 29 blanks make up the 80 cells.
  EXPECT_EQ(during.substr(25, 26), "DEVICE ID must be 2 chars!");
  EXPECT_EQ(during.substr(0, 25), std::string(25, ' '));
  EXPECT_EQ(during.substr(51), std::string(29, ' '));
  EXPECT_TRUE(blue);
  ASSERT_EQ(term.pauses().size(), 1u);
  EXPECT_DOUBLE_EQ(term.pauses()[0].lasted, 3.0);
  EXPECT_EQ(textAt(con, 23, 1, 80), std::string(80, ' '));
  EXPECT_TRUE(coloured(con, 23, 1, 80, kLightGrey, kBlack));
  for (int r = 1; r <= 25; ++r) {
    if (r == 23) continue;
    EXPECT_EQ(con.rowText(r), before.rowText(r)) << "row " << r;
  }
  EXPECT_EQ(con.foreground(), kLightGrey);
  EXPECT_EQ(con.background(), kBlack);
}

TEST(MessageLine, EmptyTextChangesNothing) {
  ScriptedTerminal term;
  Console con(term);
  fillScreen(con);
  const TextScreen before = con;
  showMessage(con, "");
  EXPECT_EQ(con.rowText(23), before.rowText(23));
  EXPECT_TRUE(term.pauses().empty());
}

TEST(MessageLine, KeyDuringPauseEndsItAndIsReadNext) {
  ScriptedTerminal term;
  Console con(term);
  const double start = term.now();
  term.keyAt(start + 1.25, std::string(1, key::kEnter));
  showMessage(con, "x");
  ASSERT_EQ(term.pauses().size(), 1u);
  EXPECT_DOUBLE_EQ(term.pauses()[0].lasted, 1.25);
  // The key that cut the pause short stays queued instead of being consumed.
  EXPECT_EQ(term.keysLeft(), 1u);
  // The waiting Enter finishes the next field at once.
  std::string text = "5";
  editField(con, 10, 5, text, 2, " ", "0123456789", 0);
  EXPECT_EQ(text, "5");
  // The clock has not moved past the key's arrival, so the field took the queued Enter without
  // waiting.
  EXPECT_EQ(term.now(), start + 1.25);
}

TEST(MessageLine, KeyWaitingBeforeThePauseDoesNotEndIt) {
  ScriptedTerminal term;
  Console con(term);
  term.keys({"1"});
  showMessage(con, "x");
  // Only a key that arrives during the pause ends it; one queued earlier leaves the full three
  // seconds and is still there to read.
  EXPECT_DOUBLE_EQ(term.pauses()[0].lasted, 3.0);
  EXPECT_EQ(term.readKey(), "1");
}

}  // namespace
}  // namespace vx
