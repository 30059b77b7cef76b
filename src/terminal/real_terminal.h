// The real face: a screen model shown, and keys read, on the user's own terminal or console.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "screen/text_screen.h"
#include "terminal/terminal.h"
#include "terminal/terminal_input.h"

namespace vx {

// Why the real terminal could not be used; what() is a one-line message for standard error.
class TerminalUnavailable : public std::runtime_error {
 public:
  // `linesWork`: standard input and output are terminals; only the full screen cannot run there.
  explicit TerminalUnavailable(const std::string& why, bool linesWork = false)
      : std::runtime_error(why), linesWork_(linesWork) {}
  bool linesWork() const { return linesWork_; }

 private:
  bool linesWork_;
};

// Runs `body` on the user's terminal and restores the terminal on every way out, leaving the
// final screen visible with the cursor where the model has it. `makeScreen` makes that model on
// the terminal before `body` runs; the model must outlive the run, so that a run ended by a
// failure or a signal still leaves it shown. Returns the process exit status.
// Throws TerminalUnavailable before anything is drawn when standard input or output is not a
// terminal, or the terminal cannot address the cursor (then with linesWork).
int runOnRealTerminal(const std::function<const TextScreen&(Terminal&)>& makeScreen,
                      const std::function<void()>& body);

// The terminal's own strings for bold text, for warnings and for plain text again, when `fd` is a
// terminal that has them; empty strings otherwise, so piped output stays plain.
struct TextEmphasis {
  std::string bold;
  std::string warning;
  std::string reset;
};
TextEmphasis textEmphasisFor(int fd);

// The key sequences that terminal type `name` describes, as the editor reads them from terminfo
// with ncurses' extended names; nothing when the type is not known here.
std::optional<DescribedKeys> describedKeysOf(const std::string& name);

}  // namespace vx
