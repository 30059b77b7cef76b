// One run of the editor as lines: title, load, prompts, commit, save, end, on any terminal or
// none, for screen readers, serial lines, dumb terminals and old consoles.
#pragma once

#include <string>

#include "editor/credit.h"
#include "editor/main_flow.h"
#include "editor/prompt_lines.h"

namespace vx {

// Returns the exit status: 0 when the image is saved or the user aborts (the file untouched);
// 1 when the answers run out, the image is missing, of another release or cannot be read, or
// the save fails (the image as it was); kSavedButStatus when the image is saved but a step after
// its rename failed. A signal during the save ends the run only after its closing lines.
int runLineMode(LineStreams& io, const std::string& name = kImageFileName,
                const SaveOptions& options = {}, const Credit& credit = ourCredit());

// The same on standard input and output, in the locale's character set.
int runLineModeOnStandardStreams(const std::string& name, const SaveOptions& options);

}  // namespace vx
