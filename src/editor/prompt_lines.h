// The line front end to the settings' prompts: each prompt printed on its own line and answered
// by a line read, in the same order and with the same checks as on the full screen.
#pragma once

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
  bool echoAnswers;     // the input is not a terminal that shows what is typed
  GlyphEncoder encode;  // how code page 437 text reaches `out`
};

enum class LineChainResult { kCompleted, kAborted, kInputEnded };

// A line that is only Escape, or only q, aborts as Escape does at a prompt.
bool isAbortLine(const std::string& line);

// Asks every prompt that the answers so far call for. Completed: `values` filled. Aborted at an
// abort line; input ended when no line is left before the last prompt is answered.
LineChainResult askPromptLines(LineStreams& io, const ParameterBlock& block, EditedValues& values);

}  // namespace vx
