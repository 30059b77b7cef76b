// One run of the editor, from the start-up test to the end, on whatever console it is handed.
#include "editor/main_flow.h"

#include "editor/configuration.h"
#include "editor/image_messages.h"
#include "editor/parameter_block.h"
#include "editor/prompt_chain.h"
#include "editor/save_screen.h"
#include "image/image_reader.h"
#include "image/image_writer.h"
#include "image/safe_file.h"

namespace vx {

namespace {

constexpr std::string_view kTitle = " <VOSTRELIX EDITOR / r1.8>";
constexpr std::size_t kTitleWidth = 58;

}  // namespace

void drawTitle(Console& con, const Credit& credit) {
  con.clear();
  con.setColours(kYellow, kBlue);
  std::string title(kTitle);
  title.resize(kTitleWidth, ' ');
  // Written in three pieces: the notice lands exactly in the last 16 columns.
  con.write(title);
  con.write(credit.mark);
  con.writeLine(credit.notice);
  con.lineEnd();
  con.setColours(kLightGrey, kBlack);
}

bool loadForPrompts(Console& con, const std::string& name, const Credit& credit,
                    ParameterBlock& block, ImageReading& reading) {
  if (!readImage(con, name, kVersionTag, block.cells, credit.line, &reading)) return false;
  // What the save would refuse or lose is refused now, before the user types anything.
  if (const auto refusal = firstRefusal(checkImage(name, reading)))
    throw ScreenTextFailure(refusal->message);
  if (const std::string owner = ownerRefusal(name); !owner.empty()) throw SystemFailure(owner);
  normaliseForDisplay(block);
  return true;
}

void commitAndSave(Console& con, const std::string& name, ParameterBlock& block,
                   const EditedValues& values, const ImageReading& loaded, int currentRow,
                   const Credit& credit, const SaveOptions& options) {
  commitValues(block, values);
  saveImage(con, name, block.cells, currentRow, credit.line, options.keepBackup, &loaded.records,
            planFor(loaded, false));
}

namespace {

void takeAbortPath(Console& con) {
  con.beep();
  con.setColours(kLightGrey, kBlack);
  con.lineEnd();
  con.lineEnd();
  con.write(kAbortMessage);
}

void endRun(Console& con) {
  con.moveTo(23, 1);
  con.lineEnd();
}

// The failure convention for what the editor does not test for itself.
void reportFailure(Console& con, const SystemFailure& failure) {
  con.setColours(kLightGrey, kBlack);
  if (con.column() != 1) con.lineEnd();
  con.writeLine(failure.what());
  con.write("Hit any key to return to system");
  con.discardKeys();
  con.waitAndReadKey();
  con.lineEnd();
}

}  // namespace

void runEditor(Console& con, const std::string& name, const SaveOptions& options,
               const Credit& credit) {
  if (!creditIsIntact(credit)) {
    con.clear();
    return;
  }
  drawTitle(con, credit);
  // In view before the image is opened: a large image takes a while to read.
  con.present();
  try {
    ParameterBlock block;
    ImageReading reading;
    if (!loadForPrompts(con, name, credit, block, reading)) return;

    int currentRow = 3;
    EditedValues values;
    if (runPromptChain(con, block, currentRow, values) == ChainResult::kAborted) {
      takeAbortPath(con);
    } else {
      commitAndSave(con, name, block, values, reading, currentRow, credit, options);
    }
    endRun(con);
  } catch (const SystemFailure& failure) {
    reportFailure(con, failure);
  }
}

void runEditor(Console& con, const Credit& credit) {
  runEditor(con, kImageFileName, {}, credit);
}

}  // namespace vx
