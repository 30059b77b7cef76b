// One run of the editor, from the start-up test to the end, on whatever console it is handed.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "editor/credit.h"
#include "editor/parameter_block.h"
#include "editor/release.h"
#include "image/image_form.h"
#include "image/image_reader.h"

namespace vx {

// How a run saves: with `keepBackup` the old image stays as IMAGE~ beside the new one.
struct SaveOptions {
  bool keepBackup = false;
};

inline constexpr std::string_view kAbortMessage = "Program aborted by user!";

// A refusal of the editor's own checks, its message in code page 437 as the screen shows it
// (a name in it included); the other failures carry the system's and the file layer's text.
class ScreenTextFailure : public SystemFailure {
 public:
  using SystemFailure::SystemFailure;
};

// The pieces of a run, shared by the full screen and the line front end.
// The title row and the blank row below it; the cursor at the start of row 3.
void drawTitle(Console& console, const Credit& credit);
// The image read into `block` and its cells made ready for the prompts; `reading` is what the
// save later compares the image with. False when the reader has ended the run with its own
// messages. Throws SystemFailure for an image that cannot be read and for what the save would
// refuse or lose (ScreenTextFailure for the image's refusals), before anyone types an answer.
bool loadForPrompts(Console& console, const std::string& name, const Credit& credit,
                    ParameterBlock& block, ImageReading& reading);
// The answers committed into `block` and the image saved, the status from the row below
// `currentRow`, as long as the image is still the file `loaded` was read from. Throws
// SystemFailure with the image unchanged.
void commitAndSave(Console& console, const std::string& name, ParameterBlock& block,
                   const EditedValues& values, const ImageReading& loaded, int currentRow,
                   const Credit& credit, const SaveOptions& options);

// Runs the editor on the image `name` (any path; the messages show it as given). Ends with the
// cursor where the run leaves it; every way out is a normal return.
void runEditor(Console& console, const std::string& name = kImageFileName,
               const SaveOptions& options = {}, const Credit& credit = ourCredit());
// The same on DTMF-ZEL.HEX with the credit given.
void runEditor(Console& console, const Credit& credit);

}  // namespace vx
