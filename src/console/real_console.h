// The console on the user's own terminal: the real face with the console's screen model on it.
#pragma once

#include <functional>
#include <optional>

#include "console/console.h"
#include "terminal/real_terminal.h"

namespace vx {

// Runs `body` on a console over the user's terminal, as runOnRealTerminal does for a screen
// model: the terminal is restored on every way out and the console's final screen stays visible.
// Returns the process exit status; throws TerminalUnavailable before anything is drawn.
inline int runOnRealTerminal(const std::function<void(Console&)>& body) {
  // Made once the terminal stands and kept beyond the run, so the face can show it at the end.
  std::optional<Console> console;
  return runOnRealTerminal(
      [&](Terminal& terminal) -> const TextScreen& { return console.emplace(terminal); },
      [&] { body(*console); });
}

}  // namespace vx
