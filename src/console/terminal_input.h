// Turns the bytes a terminal sends into the editor's DOS keys, with no terminal behind it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A sequence the terminal's description names, and the DOS key it stands for.
struct DescribedKey {
  std::string sequence;
  std::string key;
  bool operator==(const DescribedKey&) const = default;
};
using DescribedKeys = std::vector<DescribedKey>;

// The described sequences of a terminal's key capabilities; `capability` gives the string of one
// by its terminfo name, or nothing where the entry has none. What an entry leaves unclear stays
// with the grammar: a single byte, a sequence two capabilities give different keys, and a keypad
// application form named as some other key (the VT100's entry calls keypad keys F5 to F10).
DescribedKeys describeKeys(
    const std::function<std::optional<std::string>(const char* name)>& capability);

class TerminalInput {
 public:
  using Time = std::chrono::milliseconds;  // from any fixed origin

  // Described sequences are matched first, the longest that fits; the grammar of ECMA-48 and of
  // the common terminals decodes the rest and tells where an unknown sequence ends.
  explicit TerminalInput(TerminalInputForms forms, DescribedKeys described = {})
      : forms_(forms), described_(std::move(described)) {}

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
  DescribedKeys described_;
  std::string pending_;
  Time lastByte_{};
};

}  // namespace vx
