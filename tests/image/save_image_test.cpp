// The save step on a scripted console: its texts, colours and tone, and the image it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "editor/image_messages.h"
#include "editor/save_screen.h"
#include "image/image_reader.h"
#include "image/image_writer.h"
#include "image_test_support.h"
#include "support/scripted_terminal.h"

namespace vx {
namespace {

using test::kCreditLine;
using test::kImage;
using test::readFile;
using test::writeFile;

// At 77 characters starting in column 2, the finished line ends in column 78 and still fits one
// 80-column row.
constexpr std::string_view kStatus =
    "Updating DTMF-ZEL.HEX file... done!  Now program your PIC with new parameters";

// Starts each test with the fixture image loaded and its cells in the form the prompts hand over.
// `cells` is what goes into the save, and `committed` is the same set already widened, the result
// the image is compared with.
class SaveImage : public test::ScratchDirectory {
 protected:
  SaveImage() : con(term) {}

  void SetUp() override {
    test::ScratchDirectory::SetUp();
    writeFile(kImage, test::fixtureImage());
    con.moveTo(3, 1);
    ASSERT_TRUE(readImage(con, kImage, "18", cells, kCreditLine));
    // As the prompt chain leaves things: display texts (leading zeros gone), then the commit.
    for (int i = 1; i < 64; ++i) {
      // Drops one zero at most: "07" becomes "7" and "00" becomes "0", so no cell ends up empty.
      // Cell 0 is passed over.
      if (cells[i].size() == 2 && cells[i][0] == '0') cells[i].erase(0, 1);
    }
    // The answered cells get two characters from the low hex digit of their index: cell 10 holds
    // "0A", cell 16 wraps to "00" and cell 21 holds "05". Widening therefore matters only for the
    // cells after them.
    for (int i = 1; i <= 21; ++i) cells[i] = "0" + std::string(1, "0123456789ABCDEF"[i % 16]);
    committed = cells;
    widenCells(committed);
    con.moveTo(18, 61);  // after the last answer
  }

  // Members are constructed in declaration order, so `term` has to stand before `con`, whose
  // constructor takes it.
  ScriptedTerminal term;
  Console con;
  EepromCells cells;
  EepromCells committed;
};

TEST_F(SaveImage, ShowsStatusCompletionCreditAndTone) {
  saveImage(con, kImage, cells, 19, kCreditLine);

  EXPECT_EQ(con.rowText(19), std::string(80, ' '));
  // The leading space is the blank first column, which is why the colour check below starts at
  // column 2.
  std::string row20 = " " + std::string(kStatus);
  row20.resize(80, ' ');
  EXPECT_EQ(con.rowText(20), row20);
  for (int col = 2; col < 2 + static_cast<int>(kStatus.size()); ++col) {
    EXPECT_EQ(con.cell(20, col).fg, kBrightWhite) << col;
    EXPECT_EQ(con.cell(20, col).bg, kBlack) << col;
  }
  EXPECT_EQ(con.rowText(21), std::string(80, ' '));
  // Nothing pads the expected text here, so the credit line itself has to fill the whole row.
  EXPECT_EQ(con.rowText(22), std::string(kCreditLine));
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(con.cell(22, col).fg, kYellow) << col;
    EXPECT_EQ(con.cell(22, col).bg, kBlue) << col;
  }
  EXPECT_EQ(con.row(), 23);
  EXPECT_EQ(con.column(), 1);
  EXPECT_EQ(con.foreground(), kLightGrey);
  EXPECT_EQ(con.background(), kBlack);
  ASSERT_EQ(term.tones().size(), 1u);
  EXPECT_EQ(term.tones()[0].hertz, 800);
  EXPECT_EQ(term.tones()[0].ticks, 1);
  EXPECT_TRUE(term.beeps().empty());
}

TEST_F(SaveImage, StatusLineKeepsTheBackground) {
  con.setColours(kLightGrey, kBlue);
  saveImage(con, kImage, cells, 19, kCreditLine);
  EXPECT_EQ(con.cell(20, 2).fg, kBrightWhite);
  EXPECT_EQ(con.cell(20, 2).bg, kBlue);
}

TEST_F(SaveImage, StatusLineIsShownBeforeTheFileIsWritten) {
  test::ScopedFileCalls scoped;
  // Copied before the replacement below; a call through fileCalls() inside the lambda would run
  // the lambda again.
  auto realRename = fileCalls().renameat;
  std::string seen;
  fileCalls().renameat = [&, realRename](int a, const char* b, int c, const char* d) {
    // Taken at the moment of the rename: index 1 skips the blank column, and 29 characters reach
    // exactly to the end of "file...".
    seen = con.rowText(20).substr(1, 29);
    return realRename(a, b, c, d);
  };
  saveImage(con, kImage, cells, 19, kCreditLine);
  EXPECT_EQ(seen, "Updating DTMF-ZEL.HEX file...");
  EXPECT_GE(term.presents(), 1);
}

TEST_F(SaveImage, ImageHoldsTheCommittedCellsAndActualHexIsGone) {
  saveImage(con, kImage, cells, 19, kCreditLine);
  EXPECT_FALSE(test::exists(kTemporaryImage));
  EXPECT_EQ(cells, committed);  // the cells stay widened
  EepromCells back;
  ASSERT_TRUE(readImage(con, kImage, "18", back, kCreditLine));
  EXPECT_EQ(back, committed);
  ASSERT_TRUE(test::haveProgram("srec_cat")) << "Debian package srecord is needed";
  // An independent reader of Intel HEX, which also checks the record checksums, has to accept the
  // saved image.
  EXPECT_EQ(test::runProcess({"srec_cat", kImage, "-Intel", "-o", "/dev/null", "-Intel"}).exitCode,
            0);
  // Everything but the eight records is exactly the old file.
  std::string before = test::fixtureImage();
  std::string after = readFile(kImage);
  ASSERT_EQ(after.size(), before.size());
  std::size_t firstRecord = before.find(":1042");
  EXPECT_EQ(after.substr(0, firstRecord), before.substr(0, firstRecord));
  // A record line is 43 characters plus CR LF, 45 bytes, so the eight adjacent records span 360.
  // With the sizes equal, the same offsets fit both files.
  EXPECT_EQ(after.substr(firstRecord + 8 * 45), before.substr(firstRecord + 8 * 45));
}

TEST_F(SaveImage, WideningGivesOneCharacterCellsTheirZero) {
  cells[7] = "7";
  cells[8] = "0";
  cells[22] = "f";
  saveImage(con, kImage, cells, 19, kCreditLine);
  std::string after = readFile(kImage);
  std::size_t first = after.find(":10420000");
  std::size_t second = after.find(":10421000");
  std::size_t third = after.find(":10422000");
  // Nine characters of record header come first, then four per cell: its two digits and "00". With
  // eight cells to a record, cell 7 ends the first, cell 8 opens the second, and cell 22 is at
  // place 6 of the third (22 = 2 * 8 + 6).
  EXPECT_EQ(after.substr(first + 9 + 4 * 7, 4), "0700");
  EXPECT_EQ(after.substr(second + 9, 4), "0000");
  EXPECT_EQ(after.substr(third + 9 + 4 * 6, 4), "0f00");
}

TEST_F(SaveImage, LowerCaseCellsOfTheFileSurviveTheRoundTrip) {
  // An image whose untouched cells 22 to 63 carry lower-case digits, some with a leading zero.
  std::string image = test::fixtureImage();
  std::size_t third = image.find(":10422000");
  // Replaces 43 characters with 43, leaving the line end alone. This record carries cells 16 to
  // 23, so 0a and fe land in cells 22 and 23, which the loop over the answered cells further down
  // does not overwrite.
  image.replace(third, 43, ":10422000000000000000000005000B000a00fe00f3");
  std::size_t fourth = image.find(":10423000");
  image.replace(fourth, 43, ":104230000c00ab00FF00FF00FF00FF00FF00FF0000");
  writeFile(kImage, image);
  con.moveTo(3, 1);
  ASSERT_TRUE(readImage(con, kImage, "18", cells, kCreditLine));
  for (int i = 1; i < 64; ++i) {
    if (cells[i].size() == 2 && cells[i][0] == '0') cells[i].erase(0, 1);
  }
  EXPECT_EQ(cells[22], "a");
  EXPECT_EQ(cells[24], "c");
  for (int i = 1; i <= 21; ++i) cells[i] = "01";
  saveImage(con, kImage, cells, 19, kCreditLine);
  std::string after = readFile(kImage);
  third = after.find(":10422000");
  EXPECT_EQ(after.substr(third + 9 + 4 * 6, 8), "0a00fe00");
  fourth = after.find(":10423000");
  EXPECT_EQ(after.substr(fourth + 9, 8), "0c00ab00");
  EXPECT_EQ(test::runProcess({"srec_cat", kImage, "-Intel", "-o", "/dev/null", "-Intel"}).exitCode,
            0);
}

TEST_F(SaveImage, AFailureLeavesNoCompletionTextAndTheNormalColours) {
  test::ScopedFileCalls scoped;
  // Every flush fails, starting with that of the temporary file, which comes before the rename;
  // the image must therefore still hold its old bytes.
  fileCalls().fsync = [](int) {
    errno = EIO;
    return -1;
  };
  std::string before = readFile(kImage);
  EXPECT_THROW(saveImage(con, kImage, cells, 19, kCreditLine), SystemFailure);
  std::string row20 = " Updating DTMF-ZEL.HEX file...";
  row20.resize(80, ' ');
  EXPECT_EQ(con.rowText(20), row20);
  EXPECT_EQ(con.rowText(22), std::string(80, ' '));
  // The status line is drawn in bright white, so the colour has to be put back on the way out
  // through the exception too.
  EXPECT_EQ(con.foreground(), kLightGrey);
  EXPECT_EQ(con.background(), kBlack);
  EXPECT_TRUE(term.tones().empty());
  EXPECT_EQ(readFile(kImage), before);
  EXPECT_FALSE(test::exists(kTemporaryImage));
}

}  // namespace
}  // namespace vx
