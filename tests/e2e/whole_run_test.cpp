// Whole runs of the real binary under a terminal emulator: values typed, the file saved and valid.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>

#include "e2e/pty_screen.h"
#include "e2e/shared_runs.h"
#include "editor/image_messages.h"
#include "image/image_reader.h"
#include "support/scripted_terminal.h"

namespace vx::e2e {
namespace {

// Exactly 80 columns, counting the two spaces at either end, because it is compared with the whole
// text of row 22; a change of length breaks that check.
const std::string kCredit =
    "  Vostrelix Editor r1.8 - configures the five-channel DTMF remote switch image  ";
// readImage is given a bare file name, so the working directory of the whole process moves to
// `dir` for the call and is put back after it. A failed read is reported with EXPECT, as gtest's
// ASSERT macros cannot be used in a function that returns a value.
EepromCells cellsOf(const std::filesystem::path& dir) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ScriptedTerminal term;
  Console con(term);
  EepromCells cells;
  const bool loaded = readImage(con, "DTMF-ZEL.HEX", "18", cells, kCredit);
  std::filesystem::current_path(old);
  EXPECT_TRUE(loaded);
  return cells;
}

// The two sides of the comparison differ only at a '\n' with no '\r' before it: "a\nb\r\n" is
// refused at index 1. Testing i > 0 first keeps text[i - 1] in range, and empty text is refused
// too.
bool allCrLf(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((text[i] == '\n') != (i > 0 && text[i - 1] == '\r' && text[i] == '\n')) return false;
  return !text.empty() && text.ends_with("\r\n");
}

TEST(WholeRun, EnterAtEveryPromptSavesAndShowsTheCompletion) {
  PtyScreen pty;
  ASSERT_TRUE(pty.waitForText(3, "CH#1 mode", 1)) << pty.screenText();
  const std::string before = fileText(pty.workDir() / "DTMF-ZEL.HEX");
  // One Enter for each prompt: five modes, the minutes, the seconds, the device ID, five keys and
  // five replies make 18.
  pty.send(std::string(18, '\r'));

  ASSERT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(20, kSavedMessage, 2)) << pty.screenText();
  for (int c = 2; c < 2 + static_cast<int>(kSavedMessage.size()); ++c)
    ASSERT_EQ(pty.cell(20, c).fg, Colour::indexed(15)) << "column " << c;  // bright white
  EXPECT_EQ(pty.rowText(22), kCredit);
  EXPECT_EQ(pty.cell(22, 1).fg, Colour::indexed(11));
  EXPECT_EQ(pty.cell(22, 80).bg, Colour::indexed(4));
  EXPECT_EQ(pty.cursorRow(), 24);
  EXPECT_EQ(pty.cursorColumn(), 1);
  EXPECT_GE(pty.bells(), 1);  // the closing tone

  // Every value kept: the rebuilt records are the ones the file had.
  const std::string after = fileText(pty.workDir() / "DTMF-ZEL.HEX");
  EXPECT_EQ(after, before);
  EXPECT_TRUE(srecordAccepts(pty.workDir() / "DTMF-ZEL.HEX"));
  EXPECT_FALSE(std::filesystem::exists(pty.workDir() / "actual.hex"));
}

TEST(WholeRun, TypedValuesReachTheFile) {
  PtyScreen pty;
  ASSERT_TRUE(pty.waitForText(3, "CH#1 mode", 1)) << pty.screenText();
  const std::string before = fileText(pty.workDir() / "DTMF-ZEL.HEX");
  // Modes 1 1 (kept 1) (kept 0), minutes 457 corrected to 45 with Backspace as DEL (127), channel 5
  // to toggle, device ID typed in lower case, channel 1 key 6 and reply #.
  pty.send("1\r1\r\r\r");
  pty.send("457\x7f\r");
  // With channel 5 a toggle no seconds are asked, so the next text lands in the device ID. This
  // run takes 17 Enters, not 18; one too many or too few would shift each later answer to the
  // wrong prompt.
  pty.send("0\r");
  pty.send("ab\r");
  pty.send("6\r\r\r\r\r");
  pty.send("#\r\r\r\r\r");

  ASSERT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(7, "(actual=30):45", 0)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(7, "(45min)", 62)) << pty.screenText();
  EXPECT_EQ(pty.rowText(10), std::string(80, ' '));  // the seconds prompt was not asked
  EXPECT_TRUE(pty.showsAt(12, "(actual=47):AB", 0)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(14, "(actual=1):6", 0)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(14, "| DTMF for REPLY (actual=A):#", 50)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(20, kSavedMessage, 2)) << pty.screenText();

  const std::filesystem::path image = pty.workDir() / "DTMF-ZEL.HEX";
  const std::string after = fileText(image);
  EXPECT_TRUE(allCrLf(after));
  EXPECT_TRUE(srecordAccepts(image));
  const EepromCells cells = cellsOf(pty.workDir());
  // Cells do not follow the order of the prompts: the modes of channels 1 to 3 are in cells 2 to
  // 4, those of channels 4 and 5 in 17 and 20. Symbols are stored as codes, A as 0D, B as 0E and #
  // as 0C.
  const std::pair<int, const char*> expected[] = {
      {1, "2D"}, {2, "01"}, {3, "01"}, {4, "01"},  {17, "00"}, {20, "00"}, {21, "00"},
      {5, "0D"}, {6, "0E"}, {9, "06"}, {13, "0C"}, {10, "02"}, {19, "0B"}};
  for (auto [i, text] : expected) EXPECT_EQ(cells[i], text) << "cell " << i;
  // Lines other than the eight records are as they were.
  auto withoutRecords = [](const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find("\r\n", at);
      const std::string line = text.substr(at, end - at);
      // A record of 16 data bytes has 43 characters: the colon, 2 digits of length, 4 of address,
      // 2 of type, 32 of data and 2 of checksum.
      if (!(line.size() == 43 && line.starts_with(":1042"))) out += line + "\n";
      at = end + 2;
    }
    return out;
  };
  EXPECT_EQ(withoutRecords(after), withoutRecords(before));
  EXPECT_NE(after, before);
}

TEST(WholeRun, RefusedValueIsCentredOnTheMessageLineAndAskedAgain) {
  PtyScreen pty;
  ASSERT_TRUE(pty.waitForText(3, "CH#1 mode", 1)) << pty.screenText();
  expectRefusedValueAskedAgain(pty);
}

TEST(WholeRun, LongPasteTakesOnlyWhatFitsAndIsAllowed) {
  PtyScreen pty;
  ASSERT_TRUE(pty.waitForText(3, "CH#1 mode", 1)) << pty.screenText();
  pty.send(std::string(7, '\r'));  // on to the device-ID prompt, two cells of "#*0-9A-D"
  ASSERT_TRUE(pty.waitForText(12, "Assign DEVICE ID", 1)) << pty.screenText();
  std::string paste;
  // A fixed seed and unsigned arithmetic, which wraps, give the same paste on each run. A
  // remainder below 95 added to a space gives codes 32 to 126, so no Enter, Escape or DEL can turn
  // up inside it.
  unsigned seed = 12345;
  while (paste.size() < 2048) {
    seed = seed * 1103515245u + 12345u;
    paste += static_cast<char>(' ' + (seed >> 16) % 95);
  }
  // What the field should keep: the first two characters that, upper-cased, it allows.
  std::string kept;
  for (char c : paste) {
    const char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (kept.size() < 2 && std::string("#*0123456789ABCD").find(u) != std::string::npos) kept += u;
  }
  const auto start = std::chrono::steady_clock::now();
  // Enter goes out behind the 2048 characters, so the next prompt appears only once the program
  // has worked through the paste, and the time limit covers that.
  pty.send(paste + "\r");
  ASSERT_TRUE(pty.waitForText(14, "CH#1: activation", 1)) << pty.screenText();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(pty.showsAt(12, "(actual=47):" + kept, 0)) << pty.screenText();
  pty.send("\x1b");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
}

}  // namespace
}  // namespace vx::e2e
