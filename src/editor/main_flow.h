// One run of the editor, from the start-up test to the end, on whatever console it is handed.
#pragma once

#include <string>

#include "console/console.h"
#include "editor/credit.h"

namespace vx {

inline constexpr const char* kImageFileName = "DTMF-ZEL.HEX";
inline constexpr const char* kVersionTag = "18";

// How a run saves: with `keepBackup` the old image stays as IMAGE~ beside the new one.
struct SaveOptions {
  bool keepBackup = false;
};

// Runs the editor on the image `name` (any path; the messages show it as given). Ends with the
// cursor where the run leaves it; every way out is a normal return.
void runEditor(Console& console, const std::string& name = kImageFileName,
               const SaveOptions& options = {}, const Credit& credit = ourCredit());
// The same on DTMF-ZEL.HEX with the credit given.
void runEditor(Console& console, const Credit& credit);

}  // namespace vx
