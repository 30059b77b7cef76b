// Whole runs of the line front end against answer lines, in a scratch directory: the lines it
// prints, its exit status and the image it saves, which is the one the full screen saves.
#include "editor/line_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "image/image_test_support.h"
#include "image/safe_file.h"
#include "support/hex_fixture.h"
#include "support/scripted_terminal.h"
#include "text/cp437.h"

namespace vx {
namespace {

using Lines = std::vector<std::string>;

// Runs the line-by-line editor from start to finish and checks its transcript, its status and the
// image it leaves. Answers are lists built with keep() and answers(); runLines() joins them into
// one input and runText() feeds it to runLineMode(). The good image has 18 prompts: four modes,
// the minutes, channel 5's mode and seconds, the device ID, five keys and five replies, so the
// counts given to keep() are positions in that order. savedByFullScreen() plays answers to the
// full-screen editor, as the reference for the saved bytes.
const std::string kDivide = "\u00f7";
const std::string kTitle =
    " <VOSTRELIX EDITOR / r1.8>                                [VTX] hobbyist edition";
const std::string kSaved =
    " Updating DTMF-ZEL.HEX file... done!  Now program your PIC with new parameters";

// The credit line as a line: without the blanks that fill its row.
std::string creditLine() {
  std::string line = ourCredit().line;
  // A row of blanks alone works too: find_last_not_of gives npos, adding 1 wraps round to 0, and
  // the whole line is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

Lines keep(int n) {
  // An empty line is Enter alone, which keeps the stored value, so keep(n) passes n prompts
  // without a change.
  return Lines(static_cast<std::size_t>(n), "");
}

Lines answers(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The good image with some of its first 22 cells changed, as two hex digits each.
std::string imageWith(std::initializer_list<std::pair<int, const char*>> changed) {
  std::string cells = test::kGoodFirstCells;
  // Cell c starts at digit 2 * c, so a change of cell 10 replaces digits 20 and 21. The new text
  // must be two digits long, or the cells after it shift.
  for (const auto& [c, digits] : changed) cells.replace(static_cast<std::size_t>(2 * c), 2, digits);
  return test::joinCrLf(test::goodImageLines(cells));
}

Lines splitLines(const std::string& text) {
  Lines lines;
  // getline gives no extra element for a final line feed, yet it does return a last line that has
  // none. A transcript that stops at a prompt therefore ends with that prompt.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joined(const Lines& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Whether `wanted` stands in `lines` as consecutive lines.
bool containsRun(const Lines& lines, const Lines& wanted) {
  // An empty `wanted` is found at the start of a transcript that has lines, so a case that lists
  // no lines checks nothing here.
  return std::search(lines.begin(), lines.end(), wanted.begin(), wanted.end()) != lines.end();
}

struct LineRun {
  int status;
  std::string out;
  std::string err;
};

// Where the answers come from and whether they show in the transcript.
struct Source {
  // Typed answers may be refused and asked for again, and the save is confirmed by a last
  // question. Otherwise a refusal ends the run and the save goes ahead unasked.
  bool typed;
  // Whether the run prints each answer after its prompt.
  bool echoed;
};
// Typed at a terminal: the transcript holds them as the terminal's echo shows them.
constexpr Source kTyped{true, true};
// What the program itself writes to a terminal: the terminal's own echo never passes through the
// stream.
constexpr Source kTypedUnechoed{true, false};
// The answers come from a file while the output is being watched, so the run prints them itself.
constexpr Source kPipedToTerminal{false, true};
constexpr Source kPipedToFile{false, false};

// Takes the input as raw text, so a test can choose its own line ends or leave out the Enter that
// runLines() adds.
LineRun runText(
    const std::string& input, Source source = kTyped,
    GlyphEncoder encode = [](unsigned char b) { return cp437::glyphUtf8(b); },
    const SaveOptions& options = {}) {
  std::istringstream in(input);
  std::ostringstream out, err;
  LineStreams io{in, out, err, source.typed, source.echoed, std::move(encode)};
  const int status = runLineMode(io, kImageFileName, options);
  return {status, out.str(), err.str()};
}

LineRun runLines(
    const Lines& input, Source source = kTyped,
    GlyphEncoder encode = [](unsigned char b) { return cp437::glyphUtf8(b); },
    const SaveOptions& options = {}) {
  // Typed answers are asked whether to save after the review: the Enter that saves ends them.
  return runText(joined(input) + (source.typed ? "\n" : ""), source, std::move(encode), options);
}

class LineMode : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  const std::string good = test::joinCrLf(test::goodImageLines());

  // Runs once the members exist, so the image goes into the scratch directory. A test that needs
  // another image overwrites or removes this one.
  void SetUp() override { test::writeFile(kImageFileName, good); }
  std::string image() const { return test::readFile(kImageFileName); }
};

// ---- answer lines ------------------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  Lines input;
  int status;
  Lines shown;        // consecutive lines of the transcript, answers echoed as from a pipe
  int bells;          // BEL bytes in all
  std::string saved;  // the image afterwards; empty for the good image untouched
};

class LineAnswers : public LineMode, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(LineAnswers, PrintTheirLinesAndSaveTheirImage) {
  const AnswerCase& c = GetParam();
  const LineRun run = runLines(c.input);
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_TRUE(containsRun(splitLines(run.out), c.shown)) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\a'), c.bells) << run.out;
  // An empty `saved` stands for the good image, so the cases that abort check that the file is
  // unchanged byte for byte.
  EXPECT_EQ(image(), c.saved.empty() ? good : c.saved);
  EXPECT_FALSE(std::filesystem::exists("actual.hex"));
}

// The prompts carry the values stored in the good image. After going back, a prompt can show an
// answer given in the run instead, which needs a text of its own such as kMode4Was1.
const std::string kMode1 = "CH#1 mode [1=TIMER, 0=TOGGLE] (actual=1): ";
const std::string kMode4 = "CH#4 mode [1=TIMER, 0=TOGGLE] (actual=0): ";
const std::string kMode5 = "CH#5 mode [1=TIMER, 0=TOGGLE] (actual=1): ";
const std::string kMinutes =
    "CH#1" + kDivide + "CH#4 TIMER discharge in minutes [1" + kDivide + "109] (actual=30): ";
// The two characters are stored in two cells: a# becomes 0D in cell 5 and 0C in cell 6.
const std::string kDeviceId = "Assign DEVICE ID [0" + kDivide + "9ABCD#*] (actual=47): ";
// Keys take neither # nor *, though the device ID and the replies do.
const std::string kKey2 = "CH#2: activation DTMF Key [0" + kDivide + "9ABCD] (actual=2): ";

// A list needs one answer per prompt and one more for each refusal. OutOfRangeAskedAgain passes
// four modes, tries 0, 110 and 109 as minutes, passes channel 5's mode, tries 61 and 60 as seconds
// and passes the last 11: three bells, with 6D and 3C saved. In SkippedTimers neither timer is
// asked, so 16 answers are enough. EndOfInput gives five, and the Enter that runLines() adds
// answers channel 5's mode, so the input ends at the seconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineAnswers,
    testing::Values(
        AnswerCase{"Valid",
                   answers({{"0"}, keep(17)}),
                   0,
                   {kMode1 + "0", "CH#2 mode [1=TIMER, 0=TOGGLE] (actual=0): "},
                   0,
                   imageWith({{2, "00"}})},
        AnswerCase{"RefusedCharacter",
                   answers({{"7", "0"}, keep(17)}),
                   0,
                   {kMode1 + "7", "\aThis field takes one character: 0 or 1", kMode1 + "0"},
                   1,
                   imageWith({{2, "00"}})},
        AnswerCase{"RefusedCharactersAtAKey",
                   answers({keep(9), {"e", "*", "9"}, keep(8)}),
                   0,
                   {kKey2 + "e", "\aThis field takes one character: 0-9 A-D", kKey2 + "*",
                    "\aThis field takes one character: 0-9 A-D", kKey2 + "9"},
                   2,
                   imageWith({{10, "09"}})},
        AnswerCase{"TooLong",
                   answers({keep(4), {"1090", "90"}, keep(13)}),
                   0,
                   {kMinutes + "1090", "\aThis field takes up to 3 characters: 0-9",
                    kMinutes + "90", "(1hrs and 30min)"},
                   1,
                   imageWith({{1, "5A"}})},
        AnswerCase{"Empty", keep(18), 0, {kMinutes, "(30min)", kMode5}, 0, ""},
        AnswerCase{
            "LowerCase",
            answers({keep(7), {"a#", "b"}, keep(4), {"c"}, keep(4)}),
            0,
            {kDeviceId + "a#", "CH#1: activation DTMF Key [0" + kDivide + "9ABCD] (actual=1): b"},
            0,
            imageWith({{5, "0D"}, {6, "0C"}, {9, "0E"}, {13, "0F"}})},
        AnswerCase{
            "OutOfRangeAskedAgain",
            answers({keep(4), {"0", "110", "109"}, keep(1), {"61", "60"}, keep(11)}),
            0,
            {kMinutes + "110",
             "\aTIMER value must be between 1" + kDivide + "109 minutes interval!",
             kMinutes + "109", "(1hrs and 49min)", kMode5,
             "CH#5 TIMER discharge in seconds [1" + kDivide + "60] (actual=15): 61",
             "\aTIMER value must be between 1" + kDivide + "60 seconds range!",
             "CH#5 TIMER discharge in seconds [1" + kDivide + "60] (actual=15): 60", "60 seconds"},
            3,
            imageWith({{1, "6D"}, {21, "3C"}})},
        AnswerCase{"ShortDeviceId",
                   answers({keep(7), {"1", "19"}, keep(10)}),
                   0,
                   {kDeviceId + "1", "\aDEVICE ID must be 2 chars!", kDeviceId + "19"},
                   1,
                   imageWith({{5, "01"}, {6, "09"}})},
        AnswerCase{
            "RefusedCharacterAtTheDeviceId",
            answers({keep(7), {"1e", "1#"}, keep(10)}),
            0,
            {kDeviceId + "1e", "\aThis field takes two characters: 0-9 A-D # *", kDeviceId + "1#"},
            1,
            imageWith({{5, "01"}, {6, "0C"}})},
        AnswerCase{"DuplicateKey",
                   answers({keep(9), {"1", "6"}, keep(8)}),
                   0,
                   {kKey2 + "1", "\aChar [1] already in use in other channel!", kKey2 + "6"},
                   1,
                   imageWith({{10, "06"}})},
        // No channel left in timer mode: neither timer is asked, and both are saved as 0.
        AnswerCase{"SkippedTimers",
                   answers({{"0", "", "0", "", "0"}, keep(11)}),
                   0,
                   {kMode4, kMode5 + "0", kDeviceId},
                   0,
                   imageWith({{1, "00"}, {2, "00"}, {4, "00"}, {20, "00"}, {21, "00"}})},
        AnswerCase{"Escape",
                   answers({keep(3), {"\x1b"}, keep(14)}),
                   0,
                   {kMode4 + "^[", "\aProgram aborted by user!"},
                   1,
                   ""},
        AnswerCase{"Q",
                   answers({keep(17), {"q"}}),
                   0,
                   {"CH#5: DTMF for REPLY (actual=*): q", "\aProgram aborted by user!"},
                   1,
                   ""},
        AnswerCase{"EndOfInput", keep(5), 1, {kMinutes, "(30min)", kMode5}, 0, ""}),
    [](const testing::TestParamInfo<AnswerCase>& p) { return std::string(p.param.name); });

// ---- answers from a file or pipe ----------------------------------------------------------------

struct RefusedCase {
  const char* name;
  Lines input;
  Lines shown;  // the end of the transcript
};

class LinePipedRefusal : public LineMode, public ::testing::WithParamInterface<RefusedCase> {};

// A later line was meant for the prompt after: asking again would shift every answer after it.
TEST_P(LinePipedRefusal, EndsTheRunWithItsMessageAndSavesNothing) {
  const RefusedCase& c = GetParam();
  const LineRun run = runLines(c.input, kPipedToTerminal);
  EXPECT_EQ(run.status, 1) << run.out;
  const Lines lines = splitLines(run.out);
  // Without this check the subtraction below could step in front of the first line of a short
  // transcript.
  ASSERT_GE(lines.size(), c.shown.size()) << run.out;
  // Compared at the very end, so nothing may follow the refusal, neither the next prompt nor a
  // second try at this one.
  EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(c.shown.size()), lines.end()), c.shown)
      << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\a'), 1) << run.out;
  EXPECT_EQ(run.err,
            "vostrelix: a refused answer ends a run that reads its answers from a file; "
            "DTMF-ZEL.HEX is not saved\n");
  EXPECT_EQ(image(), good);
  EXPECT_FALSE(std::filesystem::exists("actual.hex"));
}

// The second value in each list would be accepted at the same prompt. A run that asked again would
// thus go on and save, as it does for typed answers.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinePipedRefusal,
    testing::Values(RefusedCase{"RefusedCharacter",
                                answers({{"7", "0"}, keep(17)}),
                                {kMode1 + "7", "\aThis field takes one character: 0 or 1"}},
                    RefusedCase{"OutOfRange",
                                answers({keep(4), {"200", "10"}, keep(13)}),
                                {kMinutes + "200", "\aTIMER value must be between 1" + kDivide +
                                                       "109 minutes interval!"}},
                    RefusedCase{"DuplicateKey",
                                answers({keep(9), {"1", "6"}, keep(8)}),
                                {kKey2 + "1", "\aChar [1] already in use in other channel!"}},
                    RefusedCase{"ShortDeviceId",
                                answers({keep(7), {"1", "19"}, keep(10)}),
                                {kDeviceId + "1", "\aDEVICE ID must be 2 chars!"}}),
    [](const testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

TEST_F(LineMode, PipedAnswersIntoAFileAreNotEchoedButEachPromptEndsItsLine) {
  const LineRun run = runLines(answers({{"0"}, keep(17)}), kPipedToFile);
  EXPECT_EQ(run.status, 0) << run.out;
  const Lines lines = splitLines(run.out);
  // The answers are absent, but each prompt still gets a line of its own; CH#2 would otherwise
  // follow on the line of CH#1.
  EXPECT_TRUE(containsRun(lines, {kMode1, "CH#2 mode [1=TIMER, 0=TOGGLE] (actual=0): "}))
      << run.out;
  EXPECT_EQ(image(), imageWith({{2, "00"}}));
}

TEST_F(LineMode, EchoedAnswersShowControlsAndBadBytesEscapedAndLongOnesShortened) {
  // ESC is shown as a caret and a bracket, and the rest of the sequence stays as plain text, so
  // printing it does not clear the screen.
  EXPECT_EQ(shownAnswer("1\x1b[2J"), "1^[[2J");
  // The literal is split because \x9b1 would be read as a single escape. C2 9B is well-formed
  // UTF-8 for the control character U+009B, and it is escaped all the same.
  EXPECT_EQ(shownAnswer("\xc2\x9b"
                        "1"),
            "\\xC2\\x9B1");
  // FF cannot occur in UTF-8 and is escaped, while the accented letter after it is shown as it is.
  EXPECT_EQ(shownAnswer("\xff"
                        "\u00e9"),
            "\\xFF\u00e9");
  // 60 characters are kept and three dots added, so 100000 digits come out as 63 characters.
  const std::string shown = shownAnswer(std::string(100000, '7'));
  EXPECT_EQ(shown, std::string(60, '7') + "...");
}

TEST_F(LineMode, WholeTranscriptOfARunThatKeepsEveryValue) {
  // 19 empty lines in all: 18 for the prompts and the one from runLines() for the save question,
  // which is asked even when no setting changes.
  const LineRun run = runLines(keep(18));
  EXPECT_EQ(run.status, 0);
  const std::string key = "activation DTMF Key [0" + kDivide + "9ABCD] (actual=";
  const Lines expected = {kTitle,
                          "",
                          kMode1,
                          "CH#2 mode [1=TIMER, 0=TOGGLE] (actual=0): ",
                          "CH#3 mode [1=TIMER, 0=TOGGLE] (actual=1): ",
                          kMode4,
                          kMinutes,
                          "(30min)",
                          kMode5,
                          "CH#5 TIMER discharge in seconds [1" + kDivide + "60] (actual=15): ",
                          "15 seconds",
                          kDeviceId,
                          "CH#1: " + key + "1): ",
                          "CH#2: " + key + "2): ",
                          "CH#3: " + key + "3): ",
                          "CH#4: " + key + "4): ",
                          "CH#5: " + key + "5): ",
                          "CH#1: DTMF for REPLY (actual=A): ",
                          "CH#2: DTMF for REPLY (actual=B): ",
                          "CH#3: DTMF for REPLY (actual=C): ",
                          "CH#4: DTMF for REPLY (actual=D): ",
                          "CH#5: DTMF for REPLY (actual=*): ",
                          "The save changes no setting",
                          "Save? Enter saves, q aborts: ",
                          kSaved,
                          "",
                          creditLine()};
  EXPECT_EQ(splitLines(run.out), expected) << run.out;
  // splitLines() does not tell whether the last line was ended, so that is checked here.
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_EQ(run.err, "");
}

TEST_F(LineMode, AnswersRunningOutSayItOnStandardErrorAndTouchNothing) {
  // One answer short. Piped input gets no extra Enter, so the last reply is the prompt left
  // without an answer.
  const LineRun run = runLines(keep(17), kPipedToTerminal);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(splitLines(run.out).back(), "CH#5: DTMF for REPLY (actual=*): ");
  EXPECT_EQ(run.err,
            "vostrelix: the answers ran out before the last prompt; DTMF-ZEL.HEX is left as it "
            "was\n");
  // The end of the input must not count as Enter at the last prompt: the save would then have
  // begun.
  EXPECT_EQ(run.out.find("Updating"), std::string::npos);
  EXPECT_EQ(image(), good);
}

TEST_F(LineMode, TypedAnswersAreNotPrintedASecondTime) {
  // A terminal shows what is typed, the line end too: the next prompt follows on the next line.
  const LineRun run = runLines(answers({{"0"}, keep(17)}), kTypedUnechoed);
  const Lines lines = splitLines(run.out);
  // lines[2] is the first line after the title and the blank one. Without an echo in the stream
  // the prompts run together as far as the minutes, where (30min) ends the line.
  EXPECT_EQ(lines[2], kMode1 + "CH#2 mode [1=TIMER, 0=TOGGLE] (actual=0): " +
                          "CH#3 mode [1=TIMER, 0=TOGGLE] (actual=1): " + kMode4 + kMinutes +
                          "(30min)");
  EXPECT_EQ(image(), imageWith({{2, "00"}}));
}

TEST_F(LineMode, ALocaleWithoutTheDivisionSignGetsPlainText) {
  // This encoder stands in for a terminal without the sign: it becomes a slash in the prompts and
  // in the refusal alike.
  const LineRun run =
      runLines(answers({keep(4), {"0", "45"}, keep(13)}), kTyped,
               [](unsigned char b) { return std::string(1, cp437::asciiStandIn(b)); });
  const Lines lines = splitLines(run.out);
  EXPECT_TRUE(containsRun(
      lines, {"CH#1/CH#4 TIMER discharge in minutes [1/109] (actual=30): 0",
              "\aTIMER value must be between 1/109 minutes interval!",
              "CH#1/CH#4 TIMER discharge in minutes [1/109] (actual=30): 45", "(45min)"}))
      << run.out;
  // Covers the whole output, title and credit included. ASSERT stops at the first bad byte instead
  // of printing the transcript again for each one.
  for (const char c : run.out) {
    ASSERT_LT(static_cast<unsigned char>(c), 0x80) << run.out;
    ASSERT_NE(c, '\x1b') << run.out;
  }
  EXPECT_EQ(image(), imageWith({{1, "2D"}}));
}

TEST_F(LineMode, BackupKeepsTheOldImage) {
  const LineRun run = runLines(answers({{"0"}, keep(17)}), kTyped,
                               [](unsigned char b) { return cp437::glyphUtf8(b); }, {true});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(image(), imageWith({{2, "00"}}));
  // The old bytes are kept under the image's name with a tilde added, while the image itself holds
  // the new ones.
  EXPECT_EQ(test::readFile(std::string(kImageFileName) + "~"), good);
}

// ---- the load and the save -------------------------------------------------------------------

TEST_F(LineMode, MissingImageGivesTheReadersLinesAndStatusOne) {
  // SetUp has already written an image, so it has to be taken away first.
  std::filesystem::remove(kImageFileName);
  const LineRun run = runLines(keep(18));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(splitLines(run.out),
            (Lines{kTitle, "", "", "File DTMF-ZEL.HEX not found, program aborted!"}));
  // A load that fails must not leave an empty file behind either.
  EXPECT_FALSE(std::filesystem::exists(kImageFileName));
}

TEST_F(LineMode, WrongVersionGivesTheReadersLinesTheCreditAndTheBell) {
  const std::string other = test::joinCrLf(test::goodImageLines("17"));
  test::writeFile(kImageFileName, other);
  const LineRun run = runLines(keep(18));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(containsRun(splitLines(run.out),
                          {"Hex data file NOT FOUND or INVALID version!",
                           "With r1.8 of Vostrelix Editor you MUST utilize r1.8 of DTMF-ZEL.HEX.",
                           "", "Project's download and infos on:", "", creditLine()}))
      << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\a'), 1);
  // The version is checked before the first prompt, so no channel is asked about although 18
  // answers are waiting.
  EXPECT_EQ(run.out.find("CH#1"), std::string::npos);
  EXPECT_EQ(image(), other);
}

TEST_F(LineMode, UnreadableImageGivesItsFailureWithoutWaitingForAKey) {
  std::filesystem::remove(kImageFileName);
  // A directory in the image's place is found but cannot be read as a file. This fails for root as
  // well, which taking away the read permission would not do.
  std::filesystem::create_directory(kImageFileName);
  const LineRun run = runLines({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(splitLines(run.out), (Lines{kTitle, "", "Is a directory"}));
}

TEST_F(LineMode, FailedSaveGivesItsFailureAfterTheStatusAndLeavesTheImage) {
  test::ScopedFileCalls scoped;
  // The new image is written to a temporary file and then renamed over the old one, so with the
  // rename failing the old image has to be still complete. errno is set because the message
  // printed is the text for that error.
  fileCalls().renameat = [](int, const char*, int, const char*) {
    errno = EIO;
    return -1;
  };
  const LineRun run = runLines(answers({{"0"}, keep(17)}));
  EXPECT_EQ(run.status, 1);
  const Lines lines = splitLines(run.out);
  // The status text stops before "done!", and the reason follows on a line of its own.
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
            (Lines{" Updating DTMF-ZEL.HEX file...", "Input/output error"}))
      << run.out;
  EXPECT_EQ(image(), good);
  EXPECT_FALSE(std::filesystem::exists("actual.hex"));
}

// After the rename the image is the new one whatever fails: a script must be able to tell that
// from "nothing written" by the status alone.
TEST_F(LineMode, FailureAfterTheRenameSaysSavedAndEndsWithTheSavedButStatus) {
  test::ScopedFileCalls scoped;
  // The temporary file is flushed first, its directory after the rename.
  fileCalls().fsync = [real = fileCalls().fsync, calls = 0](int fd) mutable {
    // Call 1, for the temporary file, goes to the real fsync, and call 2, for the directory,
    // fails. `real` was copied before the assignment replaced the entry, so calling it does not
    // lead back into this lambda.
    if (++calls == 2) {
      errno = EIO;
      return -1;
    }
    return real(fd);
  };
  const LineRun run = runLines(answers({{"0"}, keep(17)}));
  // 3 differs from 0, where the save went through, and from 1, where the old image is still in
  // place. Here the new image is in place, as the check below confirms.
  EXPECT_EQ(run.status, 3) << run.out;
  const Lines lines = splitLines(run.out);
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
            (Lines{" Updating DTMF-ZEL.HEX file...",
                   "DTMF-ZEL.HEX is saved, but its directory could not be flushed to the disk: "
                   "Input/output error"}))
      << run.out;
  EXPECT_EQ(image(), imageWith({{2, "00"}}));
  EXPECT_FALSE(std::filesystem::exists("actual.hex"));
}

// ---- the same image as the full screen ---------------------------------------------------------

struct SameAnswers {
  const char* name;
  Lines answers;  // on the full screen: each typed, then Enter
};

class LineAndFullScreen : public ::testing::TestWithParam<SameAnswers> {};

std::string savedByFullScreen(const Lines& answers, const std::string& good) {
  // A directory of its own, inside a fixture's when a LineMode test calls this. Both use the same
  // relative image name, so the caller's image is reached again only because this directory is
  // left on return.
  test::ScratchDir dir;
  test::writeFile(kImageFileName, good);
  ScriptedTerminal term;
  Console con(term);
  // The answers are queued before the editor starts, since nothing can be added while runEditor()
  // is at work.
  for (const std::string& a : answers) {
    term.type(a);
    term.keys({std::string(1, key::kEnter)});
  }
  runEditor(con);
  // A key left over would mean that the list has more answers than the screen asked for, and the
  // comparison would then rest on answers never used.
  EXPECT_EQ(term.keysLeft(), 0u);
  return test::readFile(kImageFileName);
}

std::string savedByLines(const Lines& answers, const std::string& good) {
  test::ScratchDir dir;
  test::writeFile(kImageFileName, good);
  // Typed answers, so runLines() adds the Enter for the save question. The full screen is given no
  // such key, which is why the lists do not contain it.
  EXPECT_EQ(runLines(answers).status, 0);
  return test::readFile(kImageFileName);
}

TEST_P(LineAndFullScreen, SaveTheSameImageForTheSameAnswers) {
  const std::string good = test::joinCrLf(test::goodImageLines());
  const std::string screen = savedByFullScreen(GetParam().answers, good);
  EXPECT_EQ(savedByLines(GetParam().answers, good), screen);
  // Two runs that both saved nothing would compare equal, so a list that changes values must also
  // have changed the file.
  if (GetParam().answers != keep(18)) {
    EXPECT_NE(screen, good);
  }
}

// EveryValueNew has 17 answers: channel 5 goes to toggle mode, so its seconds are not asked, while
// channels 2 and 4 go to timer mode and keep the minutes prompt. In RefusedAndAskedAgain the 1 is
// tried as channel 3's key, is refused because channel 1 holds it, and 7 takes its place.
INSTANTIATE_TEST_SUITE_P(
    Answers, LineAndFullScreen,
    testing::Values(
        SameAnswers{"EveryValueKept", keep(18)},
        SameAnswers{"EveryValueNew",
                    {"0", "1", "0", "1", "45", "0", "a#", "9", "8", "7", "6", "5", "b", "c", "d",
                     "#", "0"}},
        SameAnswers{"RefusedAndAskedAgain", answers({keep(4),
                                                     {"0", "110", "109"},
                                                     keep(1),
                                                     {"61", "60"},
                                                     keep(3),
                                                     {"1", "7"},
                                                     keep(7)})},
        SameAnswers{"LowerCaseKeys",
                    answers({keep(7), {"bc", "a", "b", "c", "d", "0", "a", "b", "c", "d", "*"}})}),
    [](const testing::TestParamInfo<SameAnswers>& p) { return std::string(p.param.name); });

struct LineEndCase {
  const char* name;
  // The word mixed asks for CR and CR LF in turn; it is not sent as text.
  const char* end;  // after each answer
  Source source;
};

class LineEnds : public LineMode, public ::testing::WithParamInterface<LineEndCase> {};

// Each kind of line end is one answer, from a terminal or a file alike: the same image as the
// full screen saves for the same answers, and no prompt skipped by an empty second answer.
TEST_P(LineEnds, EndOneAnswerEach) {
  // 17 answers, because channel 5 in toggle mode has no seconds to ask for. The blanks around 45
  // must be dropped by the run.
  Lines given = {"0", "1", "0", "1", " 45 ", "0", "a#", "9", "8",
                 "7", "6", "5", "b", "c",    "d", "#",  "0"};
  // Typed answers end with the Enter that saves after the review.
  if (GetParam().source.typed) given.emplace_back("");
  // A UTF-8 byte order mark, which some programs put at the start of a text file. It must not
  // become part of the first answer, or the 0 would be refused.
  std::string input = "\xEF\xBB\xBF";
  // In the mixed case answer 0 ends in CR, answer 1 in CR LF, and so on. A CR LF counted as two
  // ends would add an empty answer and shift each one after it by a prompt.
  for (std::size_t k = 0; k < given.size(); ++k)
    input += given[k] +
             (std::string(GetParam().end) == "mixed" ? (k % 2 ? "\r\n" : "\r") : GetParam().end);
  const LineRun run = runText(input, GetParam().source);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\a'), 0) << run.out;
  // The first 17 leave out the Enter for the save question, and 45 goes in without its blanks, as
  // this list is typed on the full screen.
  Lines typed(given.begin(), given.begin() + 17);
  typed[4] = "45";
  EXPECT_EQ(image(), savedByFullScreen(typed, good)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Ends, LineEnds,
                         testing::Values(LineEndCase{"LfTyped", "\n", kTyped},
                                         LineEndCase{"LfPiped", "\n", kPipedToFile},
                                         LineEndCase{"CrTyped", "\r", kTyped},
                                         LineEndCase{"CrPiped", "\r", kPipedToFile},
                                         LineEndCase{"CrLfTyped", "\r\n", kTyped},
                                         LineEndCase{"CrLfPiped", "\r\n", kPipedToFile},
                                         LineEndCase{"MixedTyped", "mixed", kTyped},
                                         LineEndCase{"MixedPiped", "mixed", kPipedToFile}),
                         [](const testing::TestParamInfo<LineEndCase>& p) {
                           return std::string(p.param.name);
                         });

// ---- going back and asking for help
// ---------------------------------------------------------------

struct BackCase {
  const char* name;
  Lines typed;  // with "<" among them
  Lines meant;  // the same answers without the ones taken back, as the full screen gets them
  Lines shown;  // consecutive lines of the transcript
};

class LineBack : public LineMode, public ::testing::WithParamInterface<BackCase> {};

TEST_P(LineBack, GoesToThePromptBeforeWithItsAnswerAsTheValueKept) {
  const BackCase& c = GetParam();
  // The reference gets the answers as they stand in the end, without any <, so going back must
  // leave no trace in the saved bytes.
  const std::string screen = savedByFullScreen(c.meant, good);
  const LineRun run = runLines(c.typed);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(containsRun(splitLines(run.out), c.shown)) << run.out;
  EXPECT_EQ(image(), screen);
}

// Going back shows the answer just given as the value kept, not the 0 stored in the image.
const std::string kMode4Was1 = "CH#4 mode [1=TIMER, 0=TOGGLE] (actual=1): ";
const std::string kKey1Was7 = "CH#1: activation DTMF Key [0" + kDivide + "9ABCD] (actual=7): ";

// In the second case two < lead from the minutes to channel 3. Channel 4's answer of 1 is dropped
// on the way: it is asked again with the stored 0, and Enter keeps that, so `meant` has 0 there.
// In the third, channel 2 is refused 7 while channel 1 holds it, and gets it once channel 1 has
// changed to 6. At the first prompt < has nowhere to go, so a line says so and the prompt is
// repeated.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineBack,
    testing::Values(
        // No channel 1 to 4 in timer mode: the minutes were skipped, and going back skips them.
        BackCase{"AcrossASkippedTimer",
                 answers({{"0", "0", "0", "0", "<", "1", "45"}, keep(13)}),
                 answers({{"0", "0", "0", "1", "45"}, keep(13)}),
                 {kMode4 + "0", kMode5 + "<", kMode4 + "1", kMinutes + "45"}},
        BackCase{"TwiceToAnAnswerThatWasNew",
                 answers({{"0", "1", "0", "1", "<", "<", "", "", "20"}, keep(13)}),
                 answers({{"0", "1", "0", "0", "20"}, keep(13)}),
                 {kMode4 + "1", kMinutes + "<", kMode4Was1 + "<",
                  "CH#3 mode [1=TIMER, 0=TOGGLE] (actual=0): ", kMode4}},
        // The key taken back is free again for the channel after.
        BackCase{"AcrossADuplicateKey",
                 answers({keep(8), {"7", "7", "<", "6", "7"}, keep(8)}),
                 answers({keep(8), {"6", "7"}, keep(8)}),
                 {kKey2 + "7", "\aChar [7] already in use in other channel!", kKey2 + "<",
                  kKey1Was7 + "6", kKey2 + "7"}},
        BackCase{"AtTheFirstPrompt",
                 answers({{"<", "0"}, keep(17)}),
                 answers({{"0"}, keep(17)}),
                 {kMode1 + "<", "This is the first prompt", kMode1 + "0"}}),
    [](const testing::TestParamInfo<BackCase>& p) { return std::string(p.param.name); });

struct HelpCase {
  const char* name;
  int before;  // prompts kept before the one asked for help
  Lines shown;
};

class LineHelp : public LineMode, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(LineHelp, SaysWhatTheFieldTakesAndAsksAgain) {
  const HelpCase& c = GetParam();
  // Piped, so a ? taken as a refused answer would end the run with status 1. It answers no prompt,
  // which is why the list holds 18 answers besides it.
  const LineRun run =
      runLines(answers({keep(c.before), {"?"}, keep(18 - c.before)}), kPipedToTerminal);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(containsRun(splitLines(run.out), c.shown)) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\a'), 0) << run.out;
  EXPECT_EQ(image(), good);
}

// The positions follow the order of the prompts: 0 is channel 1's mode, 4 the minutes, 6 the
// seconds, 7 the device ID, 9 channel 2's key and 15 channel 3's reply. The line about Enter names
// the value stored for that very field.
INSTANTIATE_TEST_SUITE_P(
    Fields, LineHelp,
    testing::Values(
        HelpCase{"Mode",
                 0,
                 {kMode1 + "?", "This field takes one character: 0 or 1",
                  "1 puts the channel in timer mode, 0 in toggle mode",
                  "Enter keeps 1; < goes back to the prompt before; q aborts", kMode1}},
        HelpCase{"Minutes",
                 4,
                 {kMinutes + "?", "This field takes up to 3 characters: 0-9",
                  "A number from 1 to 109; asked only while channel 1, 2, 3 or 4 is in timer mode",
                  "Enter keeps 30; < goes back to the prompt before; q aborts", kMinutes}},
        HelpCase{"Seconds",
                 6,
                 {"CH#5 TIMER discharge in seconds [1" + kDivide + "60] (actual=15): ?",
                  "This field takes up to 2 characters: 0-9",
                  "A number from 1 to 60; asked only while channel 5 is in timer mode",
                  "Enter keeps 15; < goes back to the prompt before; q aborts"}},
        HelpCase{"DeviceId",
                 7,
                 {kDeviceId + "?", "This field takes two characters: 0-9 A-D # *",
                  "Both characters are needed",
                  "Enter keeps 47; < goes back to the prompt before; q aborts", kDeviceId}},
        HelpCase{"Key",
                 9,
                 {kKey2 + "?", "This field takes one character: 0-9 A-D",
                  "A key that no other channel uses",
                  "Enter keeps 2; < goes back to the prompt before; q aborts", kKey2}},
        HelpCase{"Reply",
                 15,
                 {"CH#3: DTMF for REPLY (actual=C): ?",
                  "This field takes one character: 0-9 A-D # *", "The key the unit answers with",
                  "Enter keeps C; < goes back to the prompt before; q aborts",
                  "CH#3: DTMF for REPLY (actual=C): "}}),
    [](const testing::TestParamInfo<HelpCase>& p) { return std::string(p.param.name); });

// ---- the review before the save ---------------------------------------------------------------

TEST_F(LineMode, ReviewListsEachChangeAsSetWritesItAndAFilesAnswersSaveWithoutAsking) {
  // One mode, the minutes and one key change: 1 + 3 + 1 + 4 + 1 + 8 answers make up the 18.
  const LineRun run =
      runLines(answers({{"0"}, keep(3), {"45"}, keep(4), {"7"}, keep(8)}), kPipedToTerminal);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(containsRun(splitLines(run.out), {"CH#5: DTMF for REPLY (actual=*): ",
                                                "The save changes:", "  ch1.mode timer -> toggle",
                                                "  minutes 30 -> 45", "  ch2.key 2 -> 7", kSaved}))
      << run.out;
  // Answers from a file contain none for this question, so the changes are listed and the save
  // follows at once.
  EXPECT_EQ(run.out.find("Save?"), std::string::npos) << run.out;
  EXPECT_EQ(image(),
            savedByFullScreen(answers({{"0"}, keep(3), {"45"}, keep(4), {"7"}, keep(8)}), good));
}

struct ReviewAnswer {
  const char* name;
  Lines after;  // typed at the review
  int status;
  Lines shown;
  bool saved;
};

class LineReview : public LineMode, public ::testing::WithParamInterface<ReviewAnswer> {};

TEST_P(LineReview, TypedAnswersAskWhetherToSave) {
  const ReviewAnswer& c = GetParam();
  // runText() is called directly because runLines() would add an Enter, which would save in the
  // case whose input ends at the question.
  const LineRun run = runText(joined(answers({{"0"}, keep(17), c.after})), kTyped);
  EXPECT_EQ(run.status, c.status) << run.out;
  EXPECT_TRUE(containsRun(splitLines(run.out), c.shown)) << run.out;
  EXPECT_EQ(image(), c.saved ? imageWith({{2, "00"}}) : good);
  EXPECT_FALSE(std::filesystem::exists("actual.hex"));
}

const std::string kSaveQuestion = "Save? Enter saves, q aborts: ";

// Here y does not mean yes: the question is put again and the Enter after it saves. q ends with
// status 0 and the end of the input with 1, and both leave the old image.
INSTANTIATE_TEST_SUITE_P(
    Answers, LineReview,
    testing::Values(ReviewAnswer{"EnterSaves",
                                 {""},
                                 0,
                                 {"The save changes:", "  ch1.mode timer -> toggle", kSaveQuestion,
                                  kSaved},
                                 true},
                    ReviewAnswer{"QAborts",
                                 {"q"},
                                 0,
                                 {"  ch1.mode timer -> toggle", kSaveQuestion + "q",
                                  "\aProgram aborted by user!"},
                                 false},
                    ReviewAnswer{"OtherAnswersAskAgain",
                                 {"y", ""},
                                 0,
                                 {kSaveQuestion + "y", kSaveQuestion, kSaved},
                                 true},
                    ReviewAnswer{"InputEndingSavesNothing", {}, 1, {kSaveQuestion}, false}),
    [](const testing::TestParamInfo<ReviewAnswer>& p) { return std::string(p.param.name); });

// ---- what a screen reader reads ---------------------------------------------------------------

struct ReaderCase {
  const char* name;
  Source source;
  Lines input;
  int refusals;
  int status;  // a refused answer ends a run from a file
};

class LineTranscript : public LineMode, public ::testing::WithParamInterface<ReaderCase> {};

// Every byte of a whole run: text, line feeds and one bell per refusal, nothing that moves the
// cursor or sets a colour, whatever the answers hold.
TEST_P(LineTranscript, HoldsOnlyTextLineFeedsAndABellPerRefusal) {
  const ReaderCase& c = GetParam();
  const LineRun run = runLines(c.input, c.source);
  EXPECT_EQ(run.status, c.status) << run.out;
  int bells = 0;
  for (const char ch : run.out) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '\a') ++bells;
    // The bell and the line feed are the only control characters let through, so a tab, a carriage
    // return or an ESC fails here.
    ASSERT_TRUE(byte >= 0x20 || byte == '\n' || byte == '\a') << static_cast<int>(byte) << "\n"
                                                              << run.out;
    ASSERT_NE(byte, 0x7F) << run.out;
  }
  // No C1 control either, as UTF-8 (U+0080 to U+009F).
  EXPECT_EQ(run.out.find("\xC2\x9B"), std::string::npos) << run.out;
  // Help and going back are silent, so the bells must match the refusals exactly.
  EXPECT_EQ(bells, c.refusals) << run.out;
  EXPECT_EQ(run.out.back(), '\n');
}

// The typed run asks for help, goes back once and is refused 7 and 200, which makes two bells. In
// the piped runs the first answer holds a control character and is refused, so the run ends with
// status 1 and one bell, and the good 0 after it is not used.
INSTANTIATE_TEST_SUITE_P(
    Runs, LineTranscript,
    testing::Values(
        ReaderCase{"TypedWithHelpBackAndRefusals", kTypedUnechoed,
                   answers({{"?", "7", "0", "<", "0"}, keep(3), {"200", "45"}, keep(13)}), 2, 0},
        ReaderCase{"PipedToATerminalWithControlsInTheAnswers", kPipedToTerminal,
                   answers({{"\x1b[2J0", "0"}, keep(17)}), 1, 1},
        ReaderCase{"PipedIntoAFile", kPipedToFile, answers({{"\xC2\x9B", "0"}, keep(17)}), 1, 1}),
    [](const testing::TestParamInfo<ReaderCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx
