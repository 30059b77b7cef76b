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

// A key that terminals send as a sequence: its DOS scan code alone and with one modifier, 0 where
// the PC has none (Shift with a cursor key gives the plain key there, which would turn Shift-Left
// into a deletion). Shared with the other faces of the console, so that a key is the same key
// on every one of them.
namespace named_key {
struct NamedKey {
  int plain, shift, ctrl, alt;
};

inline constexpr NamedKey kUp{72, 0, 141, 152};
inline constexpr NamedKey kDown{80, 0, 145, 160};
inline constexpr NamedKey kLeft{75, 0, 115, 155};
inline constexpr NamedKey kRight{77, 0, 116, 157};
inline constexpr NamedKey kHome{71, 0, 119, 151};
inline constexpr NamedKey kEnd{79, 0, 117, 159};
inline constexpr NamedKey kPageUp{73, 0, 132, 153};
inline constexpr NamedKey kPageDown{81, 0, 118, 161};
inline constexpr NamedKey kInsert{82, 0, 146, 162};
inline constexpr NamedKey kDelete{83, 0, 147, 163};
inline constexpr NamedKey kCentre{76, 0, 143, 0};

constexpr NamedKey functionKey(int n) {
  if (n == 11) return {133, 135, 137, 139};
  if (n == 12) return {134, 136, 138, 140};
  return {58 + n, 83 + n, 93 + n, 103 + n};  // F1 to F10
}

}  // namespace named_key

// The DOS key of `k` with xterm's modifier parameter (1 + Shift 1, Alt 2, Ctrl 4, Meta 8);
// kUnnamed where the PC has no code for it.
std::string withModifier(const named_key::NamedKey& k, int modifier);
// Alt with a key of the main keyboard (one character), as the PC reports it: the scan code of
// the key's place; kUnnamed for any other key.
std::string altWith(const std::string& k);
// The key of one typed character, as every face gives it: CR and LF are Enter, DEL and BS
// Backspace, the rest of ASCII itself, any other character its printable place in code page 437
// or else kForeignCharacter.
std::string typedCharacterKey(char32_t c);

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
