// The line front end to the settings' prompts: each prompt printed on its own line and answered
// by a line read, in the same order and with the same checks as on the full screen.
#pragma once

#include <functional>
#include <istream>
#include <ostream>

#include "editor/parameter_block.h"
#include "terminal/line_terminal.h"

namespace vx {

// Where the lines come from and go to.
struct LineStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool fromTerminal;    // someone types the answers: a refused one is asked again, Backspace edits
  bool echoAnswers;     // the answers are shown after their prompts, as a terminal's echo would
  GlyphEncoder encode;  // how code page 437 text reaches `out`
  // Told each prompt as it waits for its answer, so that it can be shown again; may be empty.
  std::function<void(const std::string&)> promptPending = {};
  // At a terminal whose echo of a CR only returns the cursor: whether an LF follows the CR that
  // ended the answer; when none does, the run ends the line itself. Empty where the echo of
  // every line end ends the line.
  std::function<bool()> lineFeedFollows = {};
  // Set by the run once the image holds the new content.
  bool saved = false;
};

// Kept: the run ended at the first refused answer, which did not come from a terminal.
enum class LineChainResult { kCompleted, kAborted, kInputEnded, kRefused };

// A line that is only Escape, or only q, aborts as Escape does at a prompt.
bool isAbortLine(const std::string& line);

// What an answer read looks like when shown: control characters as ^X or \xHH, bytes that are
// not UTF-8 as \xHH, a line too long for one row shortened with "...".
std::string shownAnswer(const std::string& answer);

// Asks every prompt that the answers so far call for, then says what the save changes against
// the cells `asRead` and, where the answers are typed, asks whether to save. Completed: `values`
// filled. Aborted at an abort line; input ended when no line is left before the last prompt is
// answered; refused at the first answer the checks refuse when the answers do not come from a
// terminal.
LineChainResult askPromptLines(LineStreams& io, const ParameterBlock& block,
                               const EepromCells& asRead, EditedValues& values);

}  // namespace vx
