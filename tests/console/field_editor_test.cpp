// The input field: keys in, text and field cells out, tones and the blinking glyph observed.
#include "console/field_editor.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/screen_text.h"
#include "support/scripted_terminal.h"
#include "terminal/terminal_input.h"

namespace vx {
namespace {

using test::coloured;
using test::textAt;

// Runs editField against a scripted terminal and checks what it leaves behind: the text, the
// field's cells and colours, the cursor and the tones. Each test queues its keys before the call,
// and each script ends with Enter, Tab or Escape, the keys that end the edit. Two tables of cases
// cover results and cursor positions. A fixture with a fixed start time samples the screen during
// the edit, because the blinking glyph can't be judged from the final screen.
const std::string kEnter(1, key::kEnter);
const std::string kEsc(1, key::kEscape);
const std::string kTab(1, key::kTab);
const std::string kBs(1, key::kBackspace);
// Mind the order of arguments: editField takes the column before the row, while textAt, coloured
// and cell take the row first.
constexpr int kRow = 7;
constexpr int kCol = 20;

struct FieldCase {
  const char* name;
  int maxLength;
  const char* allowed;
  int upperCase;
  std::string initial;
  std::vector<std::string> keys;
  // The text after the call. Escape replaces it with the single character \x1b, whatever was
  // typed.
  std::string result;
  std::string field;  // the field's cells afterwards; the fill is "_" to tell it from blanks
  // In hertz, in the order heard: 1600 when a character meets a full field, 800 for a character
  // that is not allowed or a deletion with nothing to delete.
  std::vector<double> tones;
};

class FieldEditorCases : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldEditorCases, KeysGiveTextFieldAndTones) {
  const FieldCase& c = GetParam();
  ScriptedTerminal term;
  Console con(term);
  for (const auto& k : c.keys) term.keys({k});
  std::string text = c.initial;
  editField(con, kCol, kRow, text, c.maxLength, "_", c.allowed, c.upperCase);
  EXPECT_EQ(text, c.result);
  // The fill tells the endings apart: Enter after some text turns the unused cells into blanks ("5
  // "), while Tab, Escape and Enter on an empty field leave the fill ("12_", "1__", "___").
  EXPECT_EQ(textAt(con, kRow, kCol, c.maxLength), c.field);
  // The colours must cover the field's full width, not only the cells that hold text.
  EXPECT_TRUE(coloured(con, kRow, kCol, c.maxLength, kBlack, kLightGrey));
  std::vector<double> heard;
  for (const auto& t : term.tones()) {
    heard.push_back(t.hertz);
    EXPECT_DOUBLE_EQ(t.ticks, 0.5);
  }
  EXPECT_EQ(heard, c.tones);
  // The ending key must have been read as well, with nothing left for the next reader.
  EXPECT_EQ(term.keysLeft(), 0u);
}

const std::string kDtmf = "0123456789ABCD";

// Some cases pin the order of the tests inside the field. An "x" typed into a full field that
// allows only "01" gives 1600, not 800, so fullness is tested before the allowed set. A lower-case
// "e" is raised to "E" first and then refused, since the set ends at "D". Left arrow deletes just
// as Backspace does, and other control or function keys make no sound, unlike the high byte \xE9.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FieldEditorCases,
    ::testing::Values(
        FieldCase{
            "OneCellTakesOneThenHighTone", 1, "01", 0, "", {"1", "1", kEnter}, "1", "1", {1600}},
        FieldCase{"EnterOnEmptyLeavesFill", 3, "01", 0, "", {kEnter}, "", "___", {}},
        FieldCase{"KeptShortTextGetsBlanks", 2, "0123456789", 0, "5", {kEnter}, "5", "5 ", {}},
        FieldCase{"EscapeDropsTypedText", 3, "0123456789", 0, "", {"1", kEsc}, "\x1b", "1__", {}},
        FieldCase{"TabKeepsFieldAsItIs", 3, "0123456789", 0, "", {"1", "2", kTab}, "12", "12_", {}},
        FieldCase{
            "BackspaceOnEmptyLowTone", 3, "0123456789", 0, "", {kBs, kEnter}, "", "___", {800}},
        FieldCase{"BackspaceDropsLast", 3, "0123456789", 0, "12", {kBs, kEnter}, "1", "1  ", {}},
        FieldCase{
            "LeftArrowDropsLast", 3, "0123456789", 0, "12", {key::kLeft, kEnter}, "1", "1  ", {}},
        FieldCase{
            "LeftArrowOnEmptyLowTone", 2, "0123456789", 0, "", {key::kLeft, kTab}, "", "__", {800}},
        FieldCase{
            "UpperCaseTakesLowerLetter", 1, "0123456789ABCD", 1, "", {"b", kEnter}, "B", "B", {}},
        FieldCase{"NoUpperCaseRefusesLowerLetter",
                  1,
                  "0123456789ABCD",
                  0,
                  "",
                  {"b", kEnter},
                  "",
                  "_",
                  {800}},
        FieldCase{
            "UpperCasedButNotAllowed", 1, "0123456789ABCD", 1, "", {"e", kEnter}, "", "_", {800}},
        FieldCase{"FunctionAndControlKeysSilent",
                  2,
                  "01",
                  0,
                  "",
                  {key::kF1, key::kRight, std::string(1, '\x01'), "1", kEnter},
                  "1",
                  "1 ",
                  {}},
        FieldCase{"HighByteNotAllowedLowTone", 2, "01", 0, "", {"\xE9", kEnter}, "", "__", {800}},
        // A terminal key the PC has no code for: the two-character form with scan code 0.
        FieldCase{
            "UnnamedKeyIgnoredSilently", 2, "01", 0, "", {key::kUnnamed, kEnter}, "", "__", {}},
        FieldCase{
            "FullFieldHighToneBeforeAllowedTest", 1, "01", 0, "1", {"x", kEnter}, "1", "1", {1600}},
        FieldCase{"RepeatedAllowedCharactersCount",
                  3,
                  "01234567890",
                  0,
                  "",
                  {"0", "0", "7", kEnter},
                  "007",
                  "007",
                  {}}),
    [](const ::testing::TestParamInfo<FieldCase>& p) { return std::string(p.param.name); });

struct CursorCase {
  const char* name;
  std::string initial;
  std::vector<std::string> keys;
  int column;  // the cursor's column afterwards, on the field's row
};

class FieldEditorCursor : public ::testing::TestWithParam<CursorCase> {};

// The field is three cells wide here, so a script can end with it empty, partly filled or full.
TEST_P(FieldEditorCursor, CursorLeftWhereCallersRelyOnIt) {
  const CursorCase& c = GetParam();
  ScriptedTerminal term;
  Console con(term);
  for (const auto& k : c.keys) term.keys({k});
  std::string text = c.initial;
  editField(con, kCol, kRow, text, 3, " ", "0123456789", 0);
  EXPECT_EQ(con.row(), kRow);
  EXPECT_EQ(con.column(), c.column);
}

// Enter leaves the cursor right after the text: "12" gives kCol + 2. Tab and Escape in a field
// with room leave it one cell further, past the blinking glyph: "1" and Tab also give kCol + 2. A
// field filled by typing has no glyph, so three digits give kCol + 3. A field that is full from
// the start and gets no typing leaves the cursor at kCol.
INSTANTIATE_TEST_SUITE_P(
    Endings, FieldEditorCursor,
    ::testing::Values(CursorCase{"EnterAfterText", "", {"1", "2", kEnter}, kCol + 2},
                      CursorCase{"EnterEmpty", "", {kEnter}, kCol},
                      CursorCase{"TabNotFull", "", {"1", kTab}, kCol + 2},
                      CursorCase{"EscapeNotFull", "", {kEsc}, kCol + 1},
                      CursorCase{"TabFullByTyping", "", {"1", "2", "3", kTab}, kCol + 3},
                      CursorCase{"EscapeFullByTyping", "4", {"5", "6", kEsc}, kCol + 3},
                      CursorCase{"TabFullFromStart", "123", {kTab}, kCol}),
    [](const ::testing::TestParamInfo<CursorCase>& p) { return std::string(p.param.name); });

// The field's cells are black on light grey, but the console's current colours must be back to
// light grey on black, or the caller's next output would look like part of the field.
TEST(FieldEditor, EnterLeavesNormalColours) {
  ScriptedTerminal term;
  Console con(term);
  term.keys({"1", kEnter});
  std::string text;
  editField(con, kCol, kRow, text, 2, " ", "01", 0);
  EXPECT_EQ(con.foreground(), kLightGrey);
  EXPECT_EQ(con.background(), kBlack);
}

// Reads the glyph in the cursor cell at given times of a scripted session.
class FieldEditorBlink : public ::testing::Test {
 protected:
  static constexpr double kStart = 100.0;  // seconds after midnight: fine float resolution
  ScriptedTerminal term{kStart};
  // Must stay below `term`: members are built in the order of their declaration, and this one is
  // built from it.
  Console con{term};
  // The offset from kStart and the glyph found there, one entry for each look that ran.
  std::vector<std::pair<double, unsigned char>> seen;

  // Call this before the editField call that is to run past that time. The offset and the column
  // are captured by value because the look runs after this function has returned.
  void lookAt(double offset, int column) {
    term.at(kStart + offset, [this, offset, column](const TextScreen& s) {
      seen.emplace_back(offset, s.cell(kRow, column).ch);
    });
  }
  // Comparing doubles for equality works because lookAt stores the offset it was given, so the
  // test must use the same literal in both places. A look that never ran fails the test instead of
  // passing unnoticed, and for a repeated offset the first look counts.
  unsigned char glyphAt(double offset) const {
    for (auto [t, g] : seen)
      if (t == offset) return g;
    ADD_FAILURE() << "no look at " << offset;
    return 0;
  }
};

TEST_F(FieldEditorBlink, SolidForPointFourThenShadedUntilPointEight) {
  for (double t : {0.0, 0.3, 0.4, 0.41, 0.79, 0.8, 0.81, 1.2, 1.22, 1.62}) lookAt(t, kCol);
  // Enter comes after the last look, so the edit is still running at all of them.
  term.keyAt(kStart + 2.0, kEnter);
  std::string text;
  editField(con, kCol, kRow, text, 2, " ", "01", 0);
  EXPECT_EQ(glyphAt(0.0), kSolidGlyph);
  EXPECT_EQ(glyphAt(0.3), kSolidGlyph);
  EXPECT_EQ(glyphAt(0.4), kSolidGlyph);  // not yet past 0.4
  EXPECT_EQ(glyphAt(0.41), kShadedGlyph);
  EXPECT_EQ(glyphAt(0.79), kShadedGlyph);
  EXPECT_EQ(glyphAt(0.8), kShadedGlyph);  // exactly 0.8 keeps the glyph of the moment before
  EXPECT_EQ(glyphAt(0.81), kSolidGlyph);  // a new period starts at 0.81
  // The second period began at 0.81, so 1.2 is 0.39 into it and still solid, 1.22 is 0.41 into it
  // and shaded, and 1.62 is 0.81 into it, where a third period starts.
  EXPECT_EQ(glyphAt(1.2), kSolidGlyph);
  EXPECT_EQ(glyphAt(1.22), kShadedGlyph);
  EXPECT_EQ(glyphAt(1.62), kSolidGlyph);
  EXPECT_EQ(con.cell(kRow, kCol).fg, kBlack);
  EXPECT_EQ(con.cell(kRow, kCol).bg, kLightGrey);
}

TEST_F(FieldEditorBlink, PeriodRunsOnAcrossKeysAndRestartsWithNextCall) {
  // The "1" typed at 0.5 takes the first cell and moves the glyph to the second. If that key
  // restarted the period, 0.6 would be only 0.1 into it and show solid.
  lookAt(0.6, kCol + 1);
  term.keyAt(kStart + 0.5, "1");
  term.keyAt(kStart + 0.7, kEnter);
  std::string text;
  editField(con, kCol, kRow, text, 3, " ", "01", 0);
  EXPECT_EQ(glyphAt(0.6), kShadedGlyph);  // the key at 0.5 did not restart the period

  // Offsets still count from kStart, and the first call ended at 0.7, so this look falls at the
  // start of the second call. Had the old period run on, 0.7 would be shaded.
  lookAt(0.7, kCol);
  term.keyAt(kStart + 0.9, kEnter);
  std::string second;
  editField(con, kCol, kRow, second, 3, " ", "01", 0);
  EXPECT_EQ(glyphAt(0.7), kSolidGlyph);
}

// With two cells and "12" the last cell still shows its digit at 0.1. Backspace at 0.2 frees that
// cell, and the glyph stands there at 0.3.
TEST_F(FieldEditorBlink, FullFieldShowsNoGlyphAndDeletionBringsItBack) {
  lookAt(0.1, kCol + 1);
  lookAt(0.3, kCol + 1);
  term.keyAt(kStart + 0.2, kBs);
  term.keyAt(kStart + 0.5, kEnter);
  std::string text = "12";
  editField(con, kCol, kRow, text, 2, " ", "0123456789", 0);
  EXPECT_EQ(glyphAt(0.1), '2');
  EXPECT_EQ(glyphAt(0.3), kSolidGlyph);
}

// Both refused keys are waiting from the start, so only the length of the first tone, half a tick,
// can set the two starts apart.
TEST(FieldEditor, SecondToneWaitsForTheFirstToEnd) {
  ScriptedTerminal term;
  Console con(term);
  term.keys({"x", "y", kEnter});
  std::string text;
  editField(con, kCol, kRow, text, 2, " ", "01", 0);
  ASSERT_EQ(term.tones().size(), 2u);
  EXPECT_NEAR(term.tones()[1].start - term.tones()[0].start, 0.5 / kTicksPerSecond, 1e-9);
}

TEST(FieldEditor, LongPasteTakesOnlyWhatFitsAndIsAllowed) {
  ScriptedTerminal term;
  Console con(term);
  std::string paste;
  // Steps of 7 modulo 95 reach every printable ASCII character, 32 to 126. The paste begins with a
  // space, an apostrophe, a full stop, "5", "<" and "C", so "5" and "C" are the first two that are
  // allowed, and the rest meets a full field.
  for (int i = 0; i < 2048; ++i) paste += static_cast<char>(32 + (i * 7) % 95);
  term.type(paste);
  term.keys({kEnter});
  std::string text;
  editField(con, kCol, kRow, text, 2, " ", "#*0123456789ABCD", 1);
  // Stops the test here if the length is wrong; the loop below would pass on an empty text without
  // checking anything.
  ASSERT_EQ(text.size(), 2u);
  for (char c : text) EXPECT_NE(std::string("#*0123456789ABCD").find(c), std::string::npos);
}

}  // namespace
}  // namespace vx
