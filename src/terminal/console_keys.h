// Turns the key events of a Windows console into the editor's DOS keys, with no console behind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx {

// The fields of a console key event (KEY_EVENT_RECORD) that decide the key, with the system's
// own codes, so the translation can be tested on any platform.
struct ConsoleKeyEvent {
  bool keyDown = true;
  std::uint16_t repeatCount = 1;
  std::uint16_t virtualKey = 0;
  char16_t character = 0;  // UTF-16 code unit; 0 for keys without a character
  std::uint32_t controlKeyState = 0;
};

// The console's values for the fields above, as the system defines them.
namespace console_key {
inline constexpr std::uint32_t kRightAlt = 0x0001;
inline constexpr std::uint32_t kLeftAlt = 0x0002;
inline constexpr std::uint32_t kRightCtrl = 0x0004;
inline constexpr std::uint32_t kLeftCtrl = 0x0008;
inline constexpr std::uint32_t kShift = 0x0010;
inline constexpr std::uint32_t kNumLock = 0x0020;
inline constexpr std::uint32_t kEnhanced = 0x0100;
inline constexpr std::uint16_t kVkBack = 0x08;
inline constexpr std::uint16_t kVkTab = 0x09;
inline constexpr std::uint16_t kVkReturn = 0x0D;
inline constexpr std::uint16_t kVkEscape = 0x1B;
inline constexpr std::uint16_t kVkClear = 0x0C;
inline constexpr std::uint16_t kVkMenu = 0x12;  // Alt
inline constexpr std::uint16_t kVkPrior = 0x21;
inline constexpr std::uint16_t kVkNext = 0x22;
inline constexpr std::uint16_t kVkEnd = 0x23;
inline constexpr std::uint16_t kVkHome = 0x24;
inline constexpr std::uint16_t kVkLeft = 0x25;
inline constexpr std::uint16_t kVkUp = 0x26;
inline constexpr std::uint16_t kVkRight = 0x27;
inline constexpr std::uint16_t kVkDown = 0x28;
inline constexpr std::uint16_t kVkInsert = 0x2D;
inline constexpr std::uint16_t kVkDelete = 0x2E;
inline constexpr std::uint16_t kVkF1 = 0x70;
inline constexpr std::uint16_t kVkF12 = 0x7B;
}  // namespace console_key

// The keys one event gives, in the forms the POSIX terminal gives for the same keys: each key
// once per repeat; cursor and function keys with their modifiers as the PC reports them (or the
// unnamed key where it has no code), Alt and a character by the key's place, a character that
// code page 437 lacks as the foreign character; nothing for releases and modifier keys alone.
std::vector<std::string> consoleKeys(const ConsoleKeyEvent& event);

}  // namespace vx
