// Turns the key events of a Windows console into the editor's DOS keys, with no console behind it.
#include "terminal/console_keys.h"

#include <optional>

#include "terminal/terminal.h"
#include "terminal/terminal_input.h"

namespace vx {

namespace {

using namespace console_key;

// Keys without a character, by virtual-key code: the cursor pad and the keypad without Num Lock
// (the same codes, without the enhanced flag) give the same keys, as on a PC.
std::optional<named_key::NamedKey> namedKey(std::uint16_t vk) {
  using namespace named_key;
  switch (vk) {
    case kVkLeft:
      return kLeft;
    case kVkRight:
      return kRight;
    case kVkUp:
      return kUp;
    case kVkDown:
      return kDown;
    case kVkHome:
      return kHome;
    case kVkEnd:
      return kEnd;
    case kVkPrior:
      return kPageUp;
    case kVkNext:
      return kPageDown;
    case kVkInsert:
      return kInsert;
    case kVkDelete:
      return kDelete;
    case kVkClear:
      return kCentre;
    default:
      if (vk >= kVkF1 && vk <= kVkF12) return functionKey(vk - kVkF1 + 1);
      return std::nullopt;
  }
}

// The character of a key that has one, for consoles that report the key without it (Wine gives
// Escape from a terminal as the bare virtual key).
char16_t characterOf(const ConsoleKeyEvent& event) {
  if (event.character != 0) return event.character;
  switch (event.virtualKey) {
    case kVkBack:
      return 8;
    case kVkTab:
      return u'\t';
    case kVkReturn:
      return u'\r';
    case kVkEscape:
      return 27;
    default:
      return 0;
  }
}

std::optional<std::string> keyOf(const ConsoleKeyEvent& event) {
  const bool alt = (event.controlKeyState & (kLeftAlt | kRightAlt)) != 0;
  const bool ctrl = (event.controlKeyState & (kLeftCtrl | kRightCtrl)) != 0;
  const bool shift = (event.controlKeyState & kShift) != 0;
  // Of a character outside the first plane, the second half stands for it.
  if (event.character >= 0xD800 && event.character <= 0xDBFF) return std::nullopt;
  if (event.character >= 0xDC00 && event.character <= 0xDFFF)
    return event.keyDown || event.virtualKey == kVkMenu
               ? std::optional(std::string(1, key::kForeignCharacter))
               : std::nullopt;
  if (!event.keyDown) {
    // A character typed as Alt and keypad digits arrives with the release of Alt.
    if (event.virtualKey == kVkMenu && event.character != 0)
      return typedCharacterKey(event.character);
    return std::nullopt;
  }
  if (const char16_t c = characterOf(event); c != 0) {
    if (c == u'\t' && shift && !alt && !ctrl) return std::string{"\0\x0F", 2};
    // Right Alt with Ctrl is AltGr, which types the characters of many keyboards.
    if (alt && !ctrl) return altWith(typedCharacterKey(c));
    return typedCharacterKey(c);
  }
  const auto named = namedKey(event.virtualKey);
  if (!named) return std::nullopt;  // a modifier alone, or a key no terminal would send
  // xterm's modifier parameter, as the POSIX terminal reads it.
  const int modifier = 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
  return withModifier(*named, modifier);
}

}  // namespace

std::vector<std::string> consoleKeys(const ConsoleKeyEvent& event) {
  const auto k = keyOf(event);
  if (!k) return {};
  // A held key repeats; a release (Alt and keypad digits) counts once.
  const std::size_t times = event.keyDown ? event.repeatCount : 1;
  return std::vector<std::string>(times, *k);
}

}  // namespace vx
