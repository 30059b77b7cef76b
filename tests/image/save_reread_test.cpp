// The save reads the image again on its way as its load read it: a copy that finds another
// reading stops, whichever way the save makes its content.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vx
