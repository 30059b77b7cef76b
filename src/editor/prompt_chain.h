// The full screen's front end to the settings' prompts: each prompt on its row, its answer in the
// field editor, its complaint on the message line, in the fixed order.
#pragma once

#include <string>

#include "console/console.h"
#include "editor/parameter_block.h"

namespace vx {

enum class ChainResult { kCompleted, kAborted };

// Asks every prompt from `currentRow` (3) on. Completed: `values` filled, `currentRow` 19.
// Aborted: the cursor placed so that two line ends reach the abort message's row.
ChainResult runPromptChain(Console& console, const ParameterBlock& block, int& currentRow,
                           EditedValues& values);

}  // namespace vx
