// The save step on the screen: its status line and completion text around the image layer's save.
#include "editor/save_screen.h"

#include "editor/image_messages.h"
#include "image/image_writer.h"
#include "text/cp437.h"

namespace vx {

namespace {

void showStatus(Console& console, const std::string& name, int currentRow) {
  console.lineEnd();
  console.setColours(kBrightWhite);
  console.moveTo(currentRow + 1, 2);
  console.write("Updating ");
  // The screen is code page 437; the file keeps its real name.
  console.write(cp437::fromUtf8(name));
  console.write(" file...");
  console.present();  // the status stays in view while a large image is written
}

void showCompletion(Console& console, std::string_view creditLine) {
  console.write(" done!  Now program your PIC with new parameters");
  console.lineEnd();
  console.lineEnd();
  printCreditLine(console, creditLine);
  console.tone(800, 1);
}

}  // namespace

void saveImage(Console& console, const std::string& name, EepromCells& cells, int currentRow,
               std::string_view creditLine, bool keepBackup, const ImageRecords* loaded,
               const ContentPlan& plan) {
  showStatus(console, name, currentRow);
  widenCells(cells);
  try {
    SaveRequest request;
    request.cells = cells;
    request.loaded = loaded;
    request.plan = plan;
    request.keepBackup = keepBackup;
    saveImageFile(name, request);
  } catch (...) {
    // The main flow prints the failure on a new line; it gets the normal colours to print with.
    console.setColours(kLightGrey, kBlack);
    throw;
  }
  showCompletion(console, creditLine);
}

}  // namespace vx
