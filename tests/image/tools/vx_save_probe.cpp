// One save on a scripted console, as a process the image tests can limit, trace, fail and kill.
//
// In the current directory: readImage of DTMF-ZEL.HEX, the display texts and a fixed committed
// change as a completed prompt chain leaves them, saveImage. Prints one line and exits:
//   "saved"                      exit 0
//   "failure: <message>"         exit 1 (SystemFailure, the message as the main flow shows it)
//   "not loaded"                 exit 2 (missing file or wrong version)
#include <cstdio>

#include "console/console.h"
#include "editor/credit.h"
#include "editor/image_messages.h"
#include "editor/parameter_block.h"
#include "editor/save_screen.h"
#include "image/image_reader.h"
#include "image/image_writer.h"
#include "support/scripted_terminal.h"

int main() {
  vx::ScriptedTerminal term;
  vx::Console console(term);
  vx::ParameterBlock block;
  const std::string& credit = vx::ourCredit().line;
  try {
    console.moveTo(3, 1);
    if (!vx::readImage(console, "DTMF-ZEL.HEX", "18", block.cells, credit)) {
      std::puts("not loaded");
      return 2;
    }
    vx::normaliseForDisplay(block);
    vx::EditedValues values;
    values.mode[0] = 1;
    values.mode[4] = 1;
    values.minutes = 42;
    values.seconds = 60;
    values.deviceId[0] = 13;
    values.deviceId[1] = 7;
    for (int ch = 0; ch < 5; ++ch) {
      values.activation[ch] = static_cast<std::int16_t>(ch + 2);
      values.reply[ch] = static_cast<std::int16_t>(15 - ch);
    }
    vx::commitValues(block, values);
    console.moveTo(19, 1);
    vx::saveImage(console, "DTMF-ZEL.HEX", block.cells, 19, credit);
    std::puts("saved");
    return 0;
  } catch (const vx::SystemFailure& failure) {
    std::printf("failure: %s\n", failure.what());
    return 1;
  }
}
