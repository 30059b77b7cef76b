// One run of the editor, from the start-up test to the end, on whatever console it is handed.
#pragma once

#include <string>

#include "console/console.h"
#include "editor/credit.h"

namespace vx {

inline constexpr const char* kImageFileName = "DTMF-ZEL.HEX";
inline constexpr const char* kVersionTag = "18";

// Runs the editor on the image in the current directory. Ends with the cursor where the run
// leaves it; every way out is a normal return.
void runEditor(Console& console, const Credit& credit = ourCredit());

}  // namespace vx
