// Whole runs of the editor on a scripted terminal against image files in a scratch directory.
#include "editor/main_flow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "image/safe_file.h"
#include "support/hex_fixture.h"
#include "support/screen_text.h"
#include "support/scripted_terminal.h"

namespace vx {
namespace {

using test::coloured;
using test::textAt;
using test::trimmedRow;

const std::string kEnter(1, key::kEnter);
const std::string kEsc(1, key::kEscape);

class Run : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  ScriptedTerminal term;
  // `con` is built on `term`, so `term` must be declared first: members are constructed in the
  // order they are declared and destroyed in reverse.
  Console con{term};

  void writeImage(const std::string& bytes) { test::writeFile(kImageFileName, bytes); }
  std::string image() const { return test::readFile(kImageFileName); }
  // Each Enter on an untouched field keeps the stored value, so enters(n) passes n prompts.
  void enters(int n) {
    for (int i = 0; i < n; ++i) term.keys({kEnter});
  }
};

TEST_F(Run, TitleRowIsEightyColumnsOfYellowOnBlue) {
  writeImage(test::joinCrLf(test::goodImageLines()));
  // The first prompt waits for a key; Escape there is the shortest way to end the run.
  term.keys({kEsc});
  runEditor(con);
  std::string title = " <VOSTRELIX EDITOR / r1.8>";
  // The product text has 26 characters and is padded to 58; mark and notice take the remaining 22
  // of the 80 columns. rowText() is not trimmed, so the row must be filled exactly.
  title.resize(58, ' ');
  title += ourCredit().mark + ourCredit().notice;
  EXPECT_EQ(con.rowText(1), title);
  EXPECT_TRUE(coloured(con, 1, 1, 80, kYellow, kBlue));
  EXPECT_EQ(trimmedRow(con, 2), "");
  EXPECT_TRUE(coloured(con, 2, 1, 80, kLightGrey, kBlack));
  EXPECT_EQ(textAt(con, 3, 1, 9), "CH#1 mode");
}

TEST_F(Run, MissingImageEndsWithTheNotFoundLines) {
  // No key is queued: this ending must not wait for one.
  runEditor(con);
  EXPECT_EQ(trimmedRow(con, 3), "");
  EXPECT_EQ(trimmedRow(con, 4), "File DTMF-ZEL.HEX not found, program aborted!");
  for (int r = 5; r <= 25; ++r) EXPECT_EQ(trimmedRow(con, r), "") << r;
  EXPECT_EQ(con.row(), 5);
  EXPECT_EQ(con.column(), 1);
  EXPECT_TRUE(term.beeps().empty());
  EXPECT_FALSE(std::filesystem::exists(kImageFileName));
}

TEST_F(Run, WrongVersionShowsTheCreditLineAndBeeps) {
  writeImage(test::joinCrLf(test::goodImageLines("17")));
  const std::string before = image();
  runEditor(con);
  EXPECT_EQ(trimmedRow(con, 4), "Hex data file NOT FOUND or INVALID version!");
  EXPECT_EQ(trimmedRow(con, 5),
            "With r1.8 of Vostrelix Editor you MUST utilize r1.8 of DTMF-ZEL.HEX.");
  EXPECT_EQ(trimmedRow(con, 7), "Project's download and infos on:");
  // Compared untrimmed, since the blanks that fill the row belong to the credit line and carry its
  // colour.
  EXPECT_EQ(con.rowText(9), ourCredit().line);
  EXPECT_TRUE(coloured(con, 9, 1, 80, kYellow, kBlue));
  EXPECT_EQ(term.beeps().size(), 1u);
  EXPECT_EQ(image(), before);
  EXPECT_EQ(trimmedRow(con, 12), "");  // no prompt
}

TEST_F(Run, EscapeAtTheFirstPromptLeavesTheFileUntouched) {
  writeImage(test::joinCrLf(test::goodImageLines()));
  const std::string before = image();
  // The 0 is typed but not confirmed with Enter, so Escape drops it. The message comes two rows
  // below the prompt in row 3.
  term.keys({"0", kEsc});
  runEditor(con);
  EXPECT_EQ(trimmedRow(con, 5), "Program aborted by user!");
  EXPECT_TRUE(coloured(con, 5, 1, 24, kLightGrey, kBlack));
  EXPECT_EQ(term.beeps().size(), 1u);
  EXPECT_EQ(image(), before);
  EXPECT_FALSE(std::filesystem::exists("actual.hex"));
  EXPECT_EQ(con.row(), 24);
  EXPECT_EQ(con.column(), 1);
}

struct ReplyEscape {
  int channel;  // 1-based
  int messageRow;
};

class EscapeAtReply : public Run, public ::testing::WithParamInterface<ReplyEscape> {};

TEST_P(EscapeAtReply, AbortMessageBelowTheActivationBlock) {
  writeImage(test::joinCrLf(test::goodImageLines()));
  const std::string before = image();
  // Thirteen prompts come before the first reply: five modes, two timers, the device ID and five
  // keys. For channel 3 that makes 13 + 3 - 1 = 15 Enters, and Escape meets its reply prompt.
  enters(13 + GetParam().channel - 1);
  term.keys({kEsc});
  runEditor(con);
  EXPECT_EQ(trimmedRow(con, GetParam().messageRow), "Program aborted by user!");
  EXPECT_EQ(image(), before);
  EXPECT_EQ(con.row(), 24);
}

INSTANTIATE_TEST_SUITE_P(Channels, EscapeAtReply,
                         ::testing::Values(ReplyEscape{1, 20}, ReplyEscape{2, 21},
                                           ReplyEscape{3, 21}, ReplyEscape{4, 21},
                                           ReplyEscape{5, 20}),
                         [](const testing::TestParamInfo<ReplyEscape>& p) {
                           return "Channel" + std::to_string(p.param.channel);
                         });

TEST_F(Run, AlteredCreditClearsTheScreenAndEndsAtOnce) {
  writeImage(test::joinCrLf(test::goodImageLines()));
  const std::string before = image();
  // A copy is altered, so ourCredit() itself stays as it was; the last line of the test checks
  // that. One changed character is enough to end the run before the image is touched.
  Credit forged = ourCredit();
  forged.line[10] = 'X';
  runEditor(con, forged);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(trimmedRow(con, r), "") << r;
  EXPECT_EQ(image(), before);
  EXPECT_TRUE(creditIsIntact(ourCredit()));
}

TEST_F(Run, UnreadableImageEndsByTheFailureConvention) {
  std::filesystem::create_directory(kImageFileName);
  // If this key counted as the answer to "Hit any key", the run would end at once and leave the
  // later Enter in the queue. An empty queue and the clock reading show that it waited.
  term.keys({"x"});                      // typed before: discarded
  term.keyAt(term.now() + 5.0, kEnter);  // the key press that ends the run
  runEditor(con);
  EXPECT_EQ(trimmedRow(con, 3), "Is a directory");
  EXPECT_EQ(trimmedRow(con, 4), "Hit any key to return to system");
  EXPECT_EQ(term.keysLeft(), 0u);
  EXPECT_GE(term.now(), 36005.0);
}

TEST_F(Run, TitleIsPresentedBeforeTheImageIsOpened) {
  writeImage(test::joinCrLf(test::goodImageLines()));
  term.keys({kEsc});
  // The table of file calls is shared, and the replacement below refers to local variables of this
  // test. The saved table must be put back before they go out of scope.
  const FileCalls saved = fileCalls();
  int presentsAtOpen = -1;
  std::string titleAtOpen;
  fileCalls().openat = [&, real = saved.openat](int at, const char* name, int flags, mode_t mode) {
    // The first open alone is recorded, as later ones come when more has been drawn. The starting
    // value of -1 also makes the test fail if no open goes through here.
    if (presentsAtOpen < 0) {
      presentsAtOpen = term.presents();
      titleAtOpen = trimmedRow(con, 1);
    }
    return real(at, name, flags, mode);
  };
  runEditor(con);
  fileCalls() = saved;
  EXPECT_GE(presentsAtOpen, 1);
  EXPECT_EQ(titleAtOpen.substr(0, 26), " <VOSTRELIX EDITOR / r1.8>");
  EXPECT_EQ(trimmedRow(con, 5), "Program aborted by user!");
}

TEST_F(Run, AFifoAsTheImageEndsByTheFailureConvention) {
  // A plain open of a FIFO for reading blocks until a writer appears. There is none here, so such
  // an open would hang the test instead of giving the message.
  ASSERT_EQ(::mkfifo(kImageFileName, 0644), 0);
  term.keyAt(term.now() + 1.0, kEnter);
  runEditor(con);
  EXPECT_EQ(trimmedRow(con, 3), "DTMF-ZEL.HEX is not a regular file");
  EXPECT_EQ(trimmedRow(con, 4), "Hit any key to return to system");
  EXPECT_EQ(trimmedRow(con, 5), "");
  EXPECT_EQ(term.keysLeft(), 0u);
  EXPECT_FALSE(std::filesystem::exists("actual.hex"));
}

TEST_F(Run, CompletedRunSavesTheCommittedValues) {
  writeImage(test::joinCrLf(test::goodImageLines()));
  // One new answer and 17 Enters make the 18 prompts. In the expected image cell 2 alone changes,
  // from 01 to 00.
  term.keys({"0", kEnter});  // channel 1 to toggle mode
  enters(17);
  runEditor(con);
  const std::string saved = image();
  auto expected = test::goodImageLines(
      "181E0000010407000001020304"
      "0D0E0F0000050B010F");
  EXPECT_EQ(saved, test::joinCrLf(expected));
  EXPECT_FALSE(std::filesystem::exists("actual.hex"));
  const std::string status =
      "Updating DTMF-ZEL.HEX file... done!  Now program your PIC with new parameters";
  EXPECT_EQ(trimmedRow(con, 20), " " + status);
  // Colour is checked from column 2, because the row starts with a blank that is not part of
  // `status`.
  EXPECT_TRUE(coloured(con, 20, 2, static_cast<int>(status.size()), kBrightWhite, kBlack));
  EXPECT_EQ(con.rowText(22), ourCredit().line);
  EXPECT_TRUE(coloured(con, 22, 1, 80, kYellow, kBlue));
  ASSERT_FALSE(term.tones().empty());
  EXPECT_EQ(term.tones().back().hertz, 800);
  EXPECT_EQ(term.tones().back().ticks, 1);
  EXPECT_EQ(con.row(), 24);
  EXPECT_EQ(con.column(), 1);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// What the save would refuse or throw away is refused before the first prompt.
TEST_F(Run, ImagesTheSaveCannotTakeAreRefusedBeforeTheFirstPrompt) {
  const auto lines = test::goodImageLines();
  struct Case {
    std::string bytes;
    const char* message;
  };
  // The first image has a record after the mark, which a save would drop. The others have two
  // records and one, holding cells 0 to 15 and 0 to 7, so some answers would have no place to go.
  const Case cases[] = {
      {test::joinCrLf(lines) + "\x1A" + lines[1] + "\r\n",
       "The image holds data after an end-of-file mark (Ctrl-Z): not saved"},
      {test::joinCrLf({lines[0], lines[3], lines[4], lines.back()}),
       "DTMF-ZEL.HEX: cells 16 to 21 are not in the image; the settings need 0 to 21"},
      {test::joinCrLf({lines[0], lines[3], lines.back()}),
       "DTMF-ZEL.HEX: cells 8 to 21 are not in the image; the settings need 0 to 21"},
  };
  for (const Case& c : cases) {
    // Each case gets its own terminal and console, so no key, row or clock reading of the case
    // before can carry over.
    ScriptedTerminal t;
    Console console{t};
    writeImage(c.bytes);
    t.keyAt(t.now() + 1.0, kEnter);
    runEditor(console);
    EXPECT_EQ(console.rowText(3).substr(0, std::string(c.message).size()), c.message);
    EXPECT_EQ(trimmedRow(console, 4), "Hit any key to return to system");
    EXPECT_EQ(textAt(console, 3, 1, 4) == "CH#1", false);
    EXPECT_EQ(t.keysLeft(), 0u);
    EXPECT_EQ(image(), c.bytes);
    EXPECT_FALSE(std::filesystem::exists("actual.hex"));
  }
}

// Three records hold every cell the prompts write; the run goes on as ever.
TEST_F(Run, ThreeRecordsAreEnoughForTheAnswers) {
  const auto lines = test::goodImageLines();
  // These three records hold cells 0 to 23 and the settings end at 21. The lines left out must
  // stay out: the save changes records that exist and adds none.
  writeImage(test::joinCrLf({lines[0], lines[3], lines[4], lines[5], lines.back()}));
  term.keys({"0", kEnter});
  enters(17);
  runEditor(con);
  const auto expected = test::goodImageLines(
      "181E0000010407000001020304"
      "0D0E0F0000050B010F");
  EXPECT_EQ(image(),
            test::joinCrLf({expected[0], expected[3], expected[4], expected[5], expected.back()}));
  EXPECT_EQ(trimmedRow(con, 20),
            " Updating DTMF-ZEL.HEX file... done!  Now program your PIC with new parameters");
}

TEST_F(Run, ImageAtAnotherPathIsNamedAsGivenAndSavedBesideItself) {
  std::filesystem::create_directory("units");
  test::writeFile("units/unit 7.hex", test::joinCrLf(test::goodImageLines()));
  // A decoy in the current directory. A save that put its temporary file here and not beside the
  // image would overwrite or remove it.
  test::writeFile("actual.hex", "not the editor's");
  term.keys({"0", kEnter});
  enters(17);
  runEditor(con, "units/unit 7.hex");
  // The longer name takes the completion text onto the next row.
  EXPECT_EQ(trimmedRow(con, 20), " Updating units/unit 7.hex file...");
  EXPECT_EQ(trimmedRow(con, 21), " done!  Now program your PIC with new parameters");
  EXPECT_EQ(test::readFile("units/unit 7.hex"),
            test::joinCrLf(test::goodImageLines("181E0000010407000001020304"
                                                "0D0E0F0000050B010F")));
  // The temporary file lived in the image's directory: the one here is not touched.
  EXPECT_EQ(test::readFile("actual.hex"), "not the editor's");
  EXPECT_FALSE(std::filesystem::exists("units/actual.hex"));
  EXPECT_FALSE(std::filesystem::exists(kImageFileName));

  ScriptedTerminal t;
  Console console{t};
  runEditor(console, "units/none.hex");
  EXPECT_EQ(trimmedRow(console, 4), "File units/none.hex not found, program aborted!");
}

// The screen is code page 437: a name's characters are its glyphs where the code page has them
// and "?" where it has not, one cell each, while the file is found under its real name.
TEST_F(Run, NameThatIsNotAsciiTakesOneCellPerCharacter) {
  // 14 characters in 15 bytes: the completion text fits on the status row only when each
  // character takes one cell.
  const std::string name = "jednotka \u010D.hex";
  test::writeFile(name, test::joinCrLf(test::goodImageLines()));
  term.keys({"0", kEnter});
  enters(17);
  runEditor(con, name);
  EXPECT_EQ(con.rowText(20),
            " Updating jednotka ?.hex file... done!  Now program your PIC with new parameters");
  EXPECT_EQ(trimmedRow(con, 21), "");
  EXPECT_EQ(test::readFile(name), test::joinCrLf(test::goodImageLines("181E0000010407000001020304"
                                                                      "0D0E0F0000050B010F")));
  EXPECT_FALSE(std::filesystem::exists("jednotka ?.hex"));

  ScriptedTerminal missing;
  Console missingConsole{missing};
  runEditor(missingConsole, "caf\u00E9 \u4E2D.hex");
  EXPECT_EQ(trimmedRow(missingConsole, 4), "File caf\x82 ?.hex not found, program aborted!");

  test::writeFile("\u00FCber.hex", test::joinCrLf(test::goodImageLines("17")));
  ScriptedTerminal old;
  Console oldConsole{old};
  runEditor(oldConsole, "\u00FCber.hex");
  EXPECT_EQ(trimmedRow(oldConsole, 5),
            "With r1.8 of Vostrelix Editor you MUST utilize r1.8 of \x81"
            "ber.hex.");
}

TEST_F(Run, BackupKeepsTheOldImageAsItsNameWithATilde) {
  writeImage(test::joinCrLf(test::goodImageLines()));
  const std::string before = image();
  enters(18);
  term.keys({});
  // All 18 values are kept, yet the image is still saved, and the backup is made all the same.
  runEditor(con, kImageFileName, SaveOptions{true});
  EXPECT_EQ(test::readFile(std::string(kImageFileName) + "~"), before);
  EXPECT_FALSE(std::filesystem::exists("actual.hex~"));
}

}  // namespace
}  // namespace vx
