// Turns the key events of a Windows console into the editor's DOS keys, with no console behind it.
#include "console/console_keys.h"

#include <map>
#include <optional>

#include "console/cp437.h"
#include "console/terminal.h"

namespace vx {

namespace {

using namespace console_key;

// Keys without a character, by virtual-key code: the cursor pad and the keypad without Num Lock
// (the same codes, without the enhanced flag) give the same keys, as on a PC.
const std::map<std::uint16_t, std::string>& keysWithoutCharacter() {
  static const std::map<std::uint16_t, std::string> keys = [] {
    std::map<std::uint16_t, std::string> k = {
        {kVkLeft, key::kLeft},   {kVkRight, key::kRight},   {kVkUp, key::kUp},
        {kVkDown, key::kDown},   {kVkHome, key::kHome},     {kVkEnd, key::kEnd},
        {kVkInsert, {"\0R", 2}}, {kVkDelete, key::kDelete}, {kVkPrior, {"\0I", 2}},
        {kVkNext, {"\0Q", 2}},   {kVkClear, {"\0L", 2}},    {kVkF1 + 10, {"\0\x85", 2}},
        {kVkF12, {"\0\x86", 2}}};
    // F1 to F10 have the consecutive scan codes 59 to 68.
    for (int f = 0; f < 10; ++f)
      k[static_cast<std::uint16_t>(kVkF1 + f)] = std::string{'\0', static_cast<char>(59 + f)};
    return k;
  }();
  return keys;
}

std::optional<std::string> characterKey(char16_t c) {
  if (c == u'\r' || c == u'\n') return std::string(1, key::kEnter);
  if (c == 127 || c == 8) return std::string(1, key::kBackspace);
  if (c < 128) return std::string(1, static_cast<char>(c));
  if (c >= 0xD800 && c <= 0xDFFF) return std::nullopt;
  if (const auto byte = cp437::fromUnicode(static_cast<char32_t>(c)))
    return std::string(1, static_cast<char>(*byte));
  return std::nullopt;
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
  if (!event.keyDown) {
    // A character typed as Alt and keypad digits arrives with the release of Alt.
    if (event.virtualKey == kVkMenu && event.character != 0) return characterKey(event.character);
    return std::nullopt;
  }
  if (const char16_t c = characterOf(event); c != 0) {
    // Right Alt with Ctrl is AltGr, which types the characters of many keyboards.
    if (alt && !ctrl) return std::nullopt;
    if (c == u'\t' && shift) return std::string{"\0\x0F", 2};
    return characterKey(c);
  }
  if (alt || ctrl || shift) return std::nullopt;
  const auto found = keysWithoutCharacter().find(event.virtualKey);
  if (found == keysWithoutCharacter().end()) return std::nullopt;
  return found->second;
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
