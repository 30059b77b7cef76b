// The save reads the image again on its way as its load read it: a copy that finds another
// reading stops, whichever way the save makes its content.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "image/image_patcher.h"
#include "image/image_reader.h"
#include "image/image_writer.h"
#include "image_test_support.h"

namespace vx {
namespace {

using test::kImage;
using test::readFile;
using test::writeFile;

struct RereadCase {
  const char* name;
  bool scripted;  // the plan of a scripted run patches; an interactive one rebuilds the list
};
void PrintTo(const RereadCase& c, std::ostream* os) {
  *os << c.name;
}

class SaveReread : public test::ScratchDirectory,
                   public ::testing::WithParamInterface<RereadCase> {};

// One program line more before the records moves every record of the list: the list's own texts
// stay the same, the reading by address does not.
TEST_P(SaveReread, AnImageThatNoLongerReadsAsLoadedIsLeftAsItIs) {
  const std::vector<std::string> records = test::eightRecords();
  const std::string program = test::hexLine(0, 0, std::vector<int>(16, 0x3F));
  writeFile(kImage, test::crlf({program}) + test::crlf(records));
  const ImageReading loaded = readImageFile(kImage);
  ASSERT_EQ(loaded.form, ImageForm::recordList);

  const std::string moved = test::crlf({program, program}) + test::crlf(records);
  writeFile(kImage, moved);
  SaveRequest request;
  request.cells = loaded.cells;
  request.cells[1] = "07";
  request.plan = planFor(loaded, GetParam().scripted);
  try {
    saveImageFile(kImage, request);
    FAIL() << "saved over an image that reads otherwise";
  } catch (const NamedFailure& failure) {
    EXPECT_EQ(failure.what(), imageChangedMessage(kImage));
  }
  EXPECT_EQ(readFile(kImage), moved);

  // The same image as loaded is saved.
  writeFile(kImage, test::crlf({program}) + test::crlf(records));
  saveImageFile(kImage, request);
  EXPECT_EQ(readImageFile(kImage).cells[1], "07");
}

INSTANTIATE_TEST_SUITE_P(Plans, SaveReread,
                         ::testing::Values(RereadCase{"RebuiltRecordList", false},
                                           RereadCase{"PatchedInItsOwnForm", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// The program lines before the records: one, or so many that the rewritten record runs across
// the boundary of two blocks of the read (45 bytes a line, the second record at 262125).
struct RewriteAt {
  const char* name;
  std::size_t programLines;
};
void PrintTo(const RewriteAt& c, std::ostream* os) {
  *os << c.name;
}

class SaveRereadBeforeRename : public test::ScratchDirectory,
                               public ::testing::WithParamInterface<RewriteAt> {};

// Another program rewrites a data-EEPROM record in place while the editor's copy is flushed to
// the disk, on a file system whose time stamps do not show it yet: the records are read once
// more before the rename, and its change is kept instead of being lost under ours.
TEST_P(SaveRereadBeforeRename, ARecordRewrittenDuringTheFlushIsNotOverwritten) {
  std::vector<std::string> records = test::eightRecords();
  const std::vector<std::string> program(GetParam().programLines,
                                         test::hexLine(0, 0, std::vector<int>(16, 0x3F)));
  writeFile(kImage, test::crlf(program) + test::crlf(records));
  const ImageReading loaded = readImageFile(kImage);
  ASSERT_EQ(loaded.form, ImageForm::recordList);
  records[1] = test::eepromLine(2, {1, 2, 3, 4, 5, 6, 7, 8});
  const std::string theirs = test::crlf(program) + test::crlf(records);
  ASSERT_EQ(theirs.size(), readFile(kImage).size());

  SaveRequest request;
  request.cells = loaded.cells;
  request.cells[1] = "07";
  request.loaded = &loaded.records;
  request.plan = planFor(loaded, false);
  test::ScopedFileCalls scoped;
  struct stat before {};
  bool rewritten = false;
  auto realFsync = fileCalls().fsync;
  fileCalls().fsync = [&](int fd) {
    if (!rewritten) {
      rewritten = true;
      EXPECT_EQ(::stat(kImage, &before), 0);
      writeFile(kImage, theirs);  // in place: the same file, the same size
    }
    return realFsync(fd);
  };
  auto realFstatat = fileCalls().fstatat;
  fileCalls().fstatat = [&](int dir, const char* name, struct stat* status, int flags) {
    const int result = realFstatat(dir, name, status, flags);
    // The time stamps as they were before the rewrite.
    if (result == 0 && rewritten && std::string(name) == kImage) *status = before;
    return result;
  };
  try {
    saveImageFile(kImage, request);
    FAIL() << "saved over a record another program had just written";
  } catch (const NamedFailure& failure) {
    EXPECT_EQ(failure.what(), imageChangedMessage(kImage));
  }
  EXPECT_TRUE(rewritten);
  EXPECT_EQ(readFile(kImage), theirs);
}

INSTANTIATE_TEST_SUITE_P(Places, SaveRereadBeforeRename,
                         ::testing::Values(RewriteAt{"AfterOneProgramLine", 1},
                                           RewriteAt{"AcrossTwoBlocksOfTheRead", 5824}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vx
