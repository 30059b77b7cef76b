// Turns the bytes a terminal sends into the editor's DOS keys, with no terminal behind it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

namespace key {
// A key the PC has no code of its own for (Shift with a cursor key, a sequence nobody knows):
// the two-character form with scan code 0, so it ends a pause and a field ignores it.
inline const std::string kUnnamed{"\0\0", 2};
// A typed character that code page 437 cannot show: a printable byte that no field allows, so
// the field sounds its tone for it.
inline constexpr char kForeignCharacter = '\xA8';
}  // namespace key

// What differs between terminals, read once from the locale and the terminal's description.
struct TerminalInputForms {
  bool utf8 = true;  // the locale's character set
  // ESC O P to ESC O S: F1 to F4 where the description says so (xterm, the VT100's PF keys);
  // elsewhere (the Linux console, PuTTY's own entry) the keypad's NumLock / * and -.
  bool ss3FunctionKeys = true;
  // How long a lone Escape waits for the rest of a sequence before it counts as the key.
  std::chrono::milliseconds escapeDelay{50};
};

class TerminalInput {
 public:
  using Time = std::chrono::milliseconds;  // from any fixed origin

  explicit TerminalInput(TerminalInputForms forms) : forms_(forms) {}

  // Takes bytes as read at `now`; returns the keys they complete, oldest first.
  std::vector<std::string> feed(std::string_view bytes, Time now);
  // Decides what has waited the escape delay since its last byte: a lone Escape, or the start
  // of a sequence or of a character that never came whole.
  std::vector<std::string> settle(Time now);
  // When settle() has something to decide; nothing when no byte is waiting.
  std::optional<Time> settleAt() const;

 private:
  std::vector<std::string> decodePending(bool timedOut);

  TerminalInputForms forms_;
  std::string pending_;
  Time lastByte_{};
};

}  // namespace vx
