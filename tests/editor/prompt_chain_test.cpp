// The prompt chain on a scripted terminal: what each prompt shows, keeps, refuses and stores.
#include "editor/prompt_chain.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/screen_text.h"
#include "support/scripted_terminal.h"

namespace vx {
namespace {

using test::coloured;
using test::textAt;
using test::trimmedRow;

// Each is a string of one character (the count comes first, then the character), because the
// terminal takes its script as strings.
const std::string kEnter(1, key::kEnter);
const std::string kEsc(1, key::kEscape);
const std::string kTab(1, key::kTab);

// Cells as a release r1.8 image holds them: timer modes on channels 1, 3 and 5.
EepromCells goodCells() {
  // Cell 1 is the minutes (1E = 30), cells 2 to 4 the modes of channels 1 to 3, cells 5 and 6 the
  // device ID. Cells 9 to 12 and 13 to 16 are the activation and reply keys of channels 1 to 4.
  // Channel 4's mode is in cell 17; channel 5 has its keys in 18 and 19, its mode in 20 and its
  // seconds (0F = 15) in 21.
  EepromCells c;
  c.fill("FF");
  const char* first[] = {"18", "1E", "01", "00", "01", "04", "07", "00", "00", "01", "02",
                         "03", "04", "0D", "0E", "0F", "00", "00", "05", "0B", "01", "0F"};
  for (int i = 0; i < 22; ++i) c[i] = first[i];
  return c;
}

// On the good cells a run asks 18 prompts in this order: modes 1 to 4, minutes, mode 5, seconds,
// device ID, five activation keys, five replies. The tests count their Enter keys by it, so a
// prompt added or moved shifts those counts. Changes to block.cells and the whole key script have
// to be in place before run().
class PromptChain : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, and con is built on term, so term has to
  // stay first.
  ScriptedTerminal term;
  Console con{term};
  ParameterBlock block{goodCells()};
  EditedValues values;
  int row = 3;

  ChainResult run() {
    // The cells are normalised before the prompts read them; the column of the minutes annotation
    // depends on the digits left after this step.
    normaliseForDisplay(block);
    return runPromptChain(con, block, row, values);
  }
  void press(std::initializer_list<std::string> ks) { term.keys(ks); }
  void enters(int n) {
    for (int i = 0; i < n; ++i) term.keys({kEnter});
  }
  // The message shown on row 23 at each complaint, and the beeps before them.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    // Each pause carries its own picture of the screen, so a message can still be read after the
    // run has gone on. A blank row comes out as an empty string: the first erase takes everything,
    // and npos + 1 wraps to 0 in the second.
    for (const auto& p : term.pauses()) {
      std::string r = p.screen.rowText(23);
      r.erase(0, r.find_first_not_of(' '));
      r.erase(r.find_last_not_of(' ') + 1);
      out.push_back(r);
    }
    return out;
  }
};

TEST_F(PromptChain, EnterEverywhereKeepsEveryStoredValue) {
  enters(18);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  // Modes take rows 3 to 6, minutes 7, channel 5 rows 9 and 10, the device ID 12 and the keys 14
  // to 18, which leaves 19 as the next row.
  EXPECT_EQ(row, 19);
  EditedValues expected;
  const std::int16_t modes[] = {1, 0, 1, 0, 1};
  const std::int16_t acts[] = {1, 2, 3, 4, 5};
  // Keys are held as codes, not characters: A, B and C are 13, 14 and 15, D is 0 and * is 11.
  const std::int16_t replies[] = {13, 14, 15, 0, 11};
  for (int i = 0; i < 5; ++i) {
    expected.mode[i] = modes[i];
    expected.activation[i] = acts[i];
    expected.reply[i] = replies[i];
  }
  expected.minutes = 30;
  expected.seconds = 15;
  expected.deviceId[0] = 4;
  expected.deviceId[1] = 7;
  EXPECT_EQ(values, expected);
  EXPECT_TRUE(term.beeps().empty());
  EXPECT_EQ(term.keysLeft(), 0u);

  EXPECT_EQ(trimmedRow(con, 3), "CH#1 mode [1=TIMER, 0=TOGGLE] (actual=1):1");
  EXPECT_EQ(trimmedRow(con, 6), "CH#4 mode [1=TIMER, 0=TOGGLE] (actual=0):0");
  // The literals are split after \xF6 because a hex escape takes in every hex digit that follows
  // it: the C of CH#4 or the 1 of 109 would become part of the character.
  EXPECT_EQ(trimmedRow(con, 7),
            "CH#1\xF6"
            "CH#4 TIMER discharge in minutes [1\xF6"
            "109] (actual=30):30  (30min)");
  EXPECT_EQ(trimmedRow(con, 8), "");
  EXPECT_EQ(trimmedRow(con, 9), "CH#5 mode [1=TIMER, 0=TOGGLE] (actual=1):1");
  EXPECT_EQ(trimmedRow(con, 10),
            "CH#5 TIMER discharge in seconds [1\xF6"
            "60] (actual=15):15 seconds");
  EXPECT_EQ(trimmedRow(con, 12),
            "Assign DEVICE ID [0\xF6"
            "9ABCD#*] (actual=47):47");
  EXPECT_EQ(trimmedRow(con, 14),
            "CH#1: activation DTMF Key [0\xF6"
            "9ABCD] (actual=1):1 | DTMF for REPLY (actual=A):A");
  EXPECT_EQ(trimmedRow(con, 18),
            "CH#5: activation DTMF Key [0\xF6"
            "9ABCD] (actual=5):5 | DTMF for REPLY (actual=*):*");

  // Prompt texts and annotations in light cyan, kept values in field colours.
  EXPECT_TRUE(coloured(con, 3, 1, 41, kLightCyan, kBlack));
  // The prompt text fills columns 1 to 41, so the field starts at 42.
  EXPECT_TRUE(coloured(con, 3, 42, 1, kBlack, kLightGrey));
  EXPECT_TRUE(coloured(con, 7, 58, 3, kBlack, kLightGrey));
  EXPECT_TRUE(coloured(con, 7, 62, 7, kLightCyan, kBlack));
  EXPECT_TRUE(coloured(con, 10, 54, 8, kLightCyan, kBlack));
  // The reply text is 28 columns wide from column 50, which puts its field at 78. Column 49,
  // between the activation field and this text, keeps the plain colours.
  EXPECT_TRUE(coloured(con, 14, 50, 28, kLightCyan, kBlack));
  EXPECT_TRUE(coloured(con, 14, 78, 1, kBlack, kLightGrey));
  EXPECT_EQ(con.cell(14, 49), (Cell{' ', kLightGrey, kBlack}));
}

TEST_F(PromptChain, TabWithNothingTypedKeepsLikeEnter) {
  for (int i = 0; i < 18; ++i) press({kTab});
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(values.minutes, 30);
  EXPECT_EQ(values.reply[4], 11);
}

// Where accepted is false, value is only a filler; the test then expects the second answer
// instead.
struct TimerCase {
  const char* typed;
  bool accepted;
  int value;
};

// Names a case by the digits typed at the prompt.
std::string answerName(const ::testing::TestParamInfo<TimerCase>& p) {
  return std::string("Typed") + p.param.typed;
}

class MinutesPrompt : public PromptChain, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(MinutesPrompt, RangeOneTo109) {
  const TimerCase& c = GetParam();
  // The four mode prompts come first, so the fifth answer is the minutes.
  enters(4);
  term.type(c.typed);
  press({kEnter});
  // A refused entry brings the same prompt back, so the script needs one more answer; without it
  // the 13 closing Enters would be one short.
  if (!c.accepted) {
    term.type("45");
    press({kEnter});
  }
  enters(13);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(values.minutes, c.accepted ? c.value : 45);
  if (c.accepted) {
    EXPECT_TRUE(messages().empty());
  } else {
    EXPECT_EQ(messages(), std::vector<std::string>{"TIMER value must be between 1\xF6"
                                                   "109 minutes interval!"});
    EXPECT_EQ(term.beeps().size(), 1u);
  }
}

// 0 and 110 lie just outside the range, 1 and 109 are its ends, and 007 fills all three columns
// and still reads as 7.
INSTANTIATE_TEST_SUITE_P(Values, MinutesPrompt,
                         ::testing::Values(TimerCase{"0", false, 0}, TimerCase{"110", false, 0},
                                           TimerCase{"1", true, 1}, TimerCase{"109", true, 109},
                                           TimerCase{"007", true, 7}),
                         answerName);

class SecondsPrompt : public PromptChain, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(SecondsPrompt, RangeOneToSixty) {
  const TimerCase& c = GetParam();
  // Four modes, the minutes and the mode of channel 5 stand before the seconds prompt.
  enters(6);
  term.type(c.typed);
  press({kEnter});
  if (!c.accepted) {
    term.type("9");
    press({kEnter});
  }
  enters(11);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(values.seconds, c.accepted ? c.value : 9);
  if (c.accepted) {
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(textAt(con, 10, 52, 10), std::string(c.typed) + " seconds");
  } else {
    EXPECT_EQ(messages(), std::vector<std::string>{"TIMER value must be between 1\xF6"
                                                   "60 seconds range!"});
  }
}

INSTANTIATE_TEST_SUITE_P(Values, SecondsPrompt,
                         ::testing::Values(TimerCase{"0", false, 0}, TimerCase{"61", false, 0},
                                           TimerCase{"60", true, 60}),
                         answerName);

TEST_F(PromptChain, SecondsAnnotationFollowsTheCursorAfterTab) {
  enters(6);
  press({"7", kTab});
  enters(11);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  // Tab leaves the cursor past the fill cell, so the text starts one column later.
  EXPECT_EQ(textAt(con, 10, 52, 11), "7  seconds ");
}

TEST_F(PromptChain, AllToggleModesSkipTheMinutesPrompt) {
  // With no timer among channels 1 to 4 the chain asks 17 prompts instead of 18.
  press({"0", kEnter, "0", kEnter, "0", kEnter, "0", kEnter});
  enters(13);  // mode 5, seconds, device ID, 5 activation and 5 reply prompts
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(values.minutes, 0);
  EXPECT_EQ(trimmedRow(con, 7), "");
  EXPECT_EQ(trimmedRow(con, 8), "");
  // The prompt for channel 5 stays on row 9: a skipped minutes prompt leaves its rows blank and
  // nothing moves up.
  EXPECT_EQ(textAt(con, 9, 1, 9), "CH#5 mode");
  // The skipped prompt counts as 0, so the commit replaces the stored 1E with 00.
  commitValues(block, values);
  EXPECT_EQ(block.cells[1], "00");
}

TEST_F(PromptChain, ToggleChannelFiveSkipsTheSecondsPrompt) {
  enters(5);
  press({"0", kEnter});
  enters(11);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(values.seconds, 0);
  EXPECT_EQ(trimmedRow(con, 10), "");
  EXPECT_EQ(trimmedRow(con, 11), "");
}

TEST_F(PromptChain, StoredMinutes1EShowThirtyAndAnnotateFromColumn62) {
  enters(4);
  press({"9", "0", kEnter});
  enters(13);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(textAt(con, 7, 54, 5), "30):9");
  EXPECT_TRUE(coloured(con, 7, 58, 3, kBlack, kLightGrey));
  EXPECT_EQ(textAt(con, 7, 58, 2), "90");
  // 90 minutes is one hour and 30 minutes. The stored 1E has two hex digits, which puts the text
  // at column 62.
  EXPECT_EQ(textAt(con, 7, 62, 16), "(1hrs and 30min)");
  EXPECT_EQ(values.minutes, 90);
}

TEST_F(PromptChain, MinutesAnnotationUsesStoredHexLength) {
  block.cells[1] = "0A";  // shown as 10, but one hex digit once normalised
  enters(4);
  press({"6", "0", kEnter});
  enters(13);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(textAt(con, 7, 58, 2), "60");
  // The single stored digit moves the text one column left, to 61, although the typed 60 is as
  // wide as any other two-digit entry.
  EXPECT_EQ(textAt(con, 7, 61, 15), "(1hrs and 0min)");
}

TEST_F(PromptChain, ShortDeviceIdIsAskedAgainWithTheEntryInTheField) {
  enters(7);
  press({"9", kEnter});  // too short
  press({"b", kEnter});  // extends the "9" left in the field, upper-cased
  enters(10);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(messages(), std::vector<std::string>{"DEVICE ID must be 2 chars!"});
  EXPECT_EQ(values.deviceId[0], 9);
  // B is code 14, so the ID 9B is held as 9 and 14.
  EXPECT_EQ(values.deviceId[1], 14);
  EXPECT_EQ(textAt(con, 12, 42, 2), "9B");
}

TEST_F(PromptChain, StoredDuplicateActivationKeyMustBeRetyped) {
  block.cells[10] = "01";  // channel 2 stored with channel 1's key
  enters(9);
  press({kEnter});       // keeps 1: refused
  press({"1", kEnter});  // typed 1: refused again
  press({"6", kEnter});
  enters(8);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  const std::string m = "Char [1] already in use in other channel!";
  EXPECT_EQ(messages(), (std::vector<std::string>{m, m}));
  EXPECT_EQ(term.beeps().size(), 2u);
  EXPECT_EQ(values.activation[1], 6);
}

TEST_F(PromptChain, DuplicateAtChannelThreeNamesTheKey) {
  block.cells[9] = "05";
  // Channel 1 now has key 5, which channel 5 also stores in the good cells. Channel 5 moves to 7
  // so that the only clash is the one typed at channel 3.
  block.cells[18] = "07";
  enters(10);
  press({"5", kEnter, "8", kEnter});
  enters(7);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(messages(), std::vector<std::string>{"Char [5] already in use in other channel!"});
  EXPECT_EQ(values.activation[2], 8);
}

TEST_F(PromptChain, KeptStarActivationKeyIsAccepted) {
  block.cells[9] = "0B";
  enters(18);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(values.activation[0], 11);
  commitValues(block, values);
  EXPECT_EQ(block.cells[9], "0B");
}

TEST_F(PromptChain, StarIsRefusedAtActivationButTakenAtReply) {
  enters(8);
  press({"*", "a", kEnter});  // the field refuses *, takes a as A
  enters(4);
  press({"*", kEnter});
  enters(4);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(values.activation[0], 13);
  EXPECT_EQ(values.reply[0], 11);
  // The refused * costs one tone but does not end the prompt, so the a that follows goes into the
  // same field.
  ASSERT_EQ(term.tones().size(), 1u);
  EXPECT_EQ(term.tones()[0].hertz, 800);
}

TEST_F(PromptChain, RepliesMayRepeatAndEqualActivationKeys) {
  enters(13);
  press({"1", kEnter, "1", kEnter, "1", kEnter});
  enters(2);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(values.reply[0], 1);
  EXPECT_EQ(values.reply[2], 1);
  EXPECT_TRUE(messages().empty());
}

TEST_F(PromptChain, KeyCodeAboveFifteenCannotBeKept) {
  // 1F is 31, above the highest key code of 15, so the prompt has no character to show after
  // "actual=".
  block.cells[13] = "1F";  // reply of channel 1
  enters(13);
  press({kEnter});  // keeps nothing: refused
  press({"2", kEnter});
  enters(4);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(messages(), std::vector<std::string>{"Stored DTMF Key is invalid, type a new one!"});
  EXPECT_EQ(values.reply[0], 2);
  // The text is one column shorter than usual but the field stays at column 78, hence the blank
  // before the 2.
  EXPECT_EQ(textAt(con, 14, 50, 29), "| DTMF for REPLY (actual=): 2");
}

TEST_F(PromptChain, ModeOtherThanZeroOrOneCannotBeKept) {
  block.cells[3] = "0A";  // shown as A
  // The first Enter answers channel 1, the second tries to keep the A of channel 2 and is refused,
  // and the typed 1 answers the repeated prompt.
  press({kEnter, kEnter, "1", kEnter});
  enters(16);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(messages(), std::vector<std::string>{"MODE value must be 0 or 1!"});
  EXPECT_EQ(values.mode[1], 1);
  commitValues(block, values);
  EXPECT_EQ(block.cells[3], "01");
}

TEST_F(PromptChain, KeyDuringTheMessageStartsTheNextAttempt) {
  enters(4);
  press({"0", kEnter});
  // Typed while the complaint is showing: ends the pause and becomes the next entry.
  term.keyAt(term.now() + 1.0, "5");
  term.keyAt(term.now() + 1.0, kEnter);
  for (int i = 0; i < 13; ++i) term.keyAt(term.now() + 1.0, kEnter);
  ASSERT_EQ(run(), ChainResult::kCompleted);
  EXPECT_EQ(values.minutes, 5);
  ASSERT_EQ(term.pauses().size(), 1u);
  EXPECT_LT(term.pauses()[0].lasted, 3.0);
}

struct EscapeCase {
  int keysBefore;
  int abortRow;  // two line ends below the cursor the chain leaves
};

class EscapeAtPrompt : public PromptChain, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeAtPrompt, CursorPlacedForTheAbortMessage) {
  enters(GetParam().keysBefore);
  press({"1", kEsc});
  ASSERT_EQ(run(), ChainResult::kAborted);
  // Up to the last activation key the cursor is on the prompt's own row: minutes are on row 7, and
  // 7 + 2 = 9. At the replies it is not: it stands on row 18 for channels 1 and 5 and on row 19
  // for channels 2 to 4.
  EXPECT_EQ(con.row() + 2, GetParam().abortRow);
  EXPECT_EQ(term.keysLeft(), 0u);
}

// Reply prompts follow 13 earlier prompts on the good file.
INSTANTIATE_TEST_SUITE_P(Prompts, EscapeAtPrompt,
                         ::testing::Values(EscapeCase{0, 5}, EscapeCase{4, 9}, EscapeCase{7, 14},
                                           EscapeCase{12, 20}, EscapeCase{13, 20},
                                           EscapeCase{14, 21}, EscapeCase{15, 21},
                                           EscapeCase{16, 21}, EscapeCase{17, 20}),
                         [](const ::testing::TestParamInfo<EscapeCase>& p) {
                           return "After" + std::to_string(p.param.keysBefore) + "Answers";
                         });

}  // namespace
}  // namespace vx
