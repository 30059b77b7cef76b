// Console key events turned into the editor's keys: the same keys the POSIX terminal gives.
#include "terminal/console_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/terminal.h"
#include "terminal/terminal_input.h"

namespace vx {
namespace {

using namespace console_key;

// One row of the table: a single console event and the complete list of keys it must give.
struct KeyCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  ConsoleKeyEvent event;
  // Empty when the event types nothing, as for Shift alone or an ordinary key release. A repeat
  // count of 3 on the digit 8 expects three separate "8" entries, not one longer string.
  std::vector<std::string> keys;
};

// A key-down event that carries a character. With vk left at 0, as in the ♪ and ⌂ rows, the
// character is all there is to decide by.
ConsoleKeyEvent typed(char16_t c, std::uint16_t vk = 0, std::uint32_t state = 0) {
  // The event takes the virtual key before the character, the reverse of this function's
  // parameters. The leading true marks a press and the 1 is the repeat count.
  return {true, 1, vk, c, state};
}
// A key-down event whose character is 0, so the result can come only from the virtual key and the
// modifier state.
ConsoleKeyEvent pressed(std::uint16_t vk, std::uint32_t state = 0) {
  return {true, 1, vk, 0, state};
}
// A key in DOS form: a zero byte, then the scan byte, so dos('\x2D') is the two bytes 00 2D.
std::string dos(char scan) {
  // The braces make a two-character string. Parentheses would ask for zero copies of scan and give
  // an empty one, and a plain literal starting with the zero byte would end there.
  return std::string{'\0', scan};
}

class ConsoleKeysCase : public testing::TestWithParam<KeyCase> {};

// Each row is one call with one event, so a surrogate pair takes two rows: 0xD83D gives nothing
// and 0xDE00 gives the single \xA8, which together make one key for the pair.
TEST_P(ConsoleKeysCase, GivesTheDosKeys) {
  // Compares count, order and full length, so the byte after a leading zero is checked too.
  EXPECT_EQ(consoleKeys(GetParam().event), GetParam().keys);
}

// Modifiers decide between rows that otherwise look alike: left Alt with x gives the scan byte
// 0x2D and drops the character, while right Alt with left Ctrl, which is how AltGr arrives, keeps
// the @. Function keys are reached by offset from kVkF1, so F10 is kVkF1 + 9. A release gives a
// key only in the row where the Alt key itself comes up carrying a character, ½ as \xAB.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleKeysCase,
    testing::Values(
        KeyCase{"Digit", typed(u'7', 0x37), {"7"}},
        KeyCase{"CapitalWithShift", typed(u'B', 0x42, kShift), {"B"}},
        KeyCase{"Enter", typed(u'\r', 0x0D), {"\r"}},
        KeyCase{"KeypadEnter", typed(u'\r', 0x0D, kEnhanced), {"\r"}},
        KeyCase{"CtrlJIsEnter", typed(u'\n', 0x4A, kLeftCtrl), {"\r"}},
        KeyCase{"Tab", typed(u'\t', kVkTab), {"\t"}},
        KeyCase{"ShiftTabIsBackTab", typed(u'\t', kVkTab, kShift), {dos('\x0F')}},
        KeyCase{"Escape", typed(27, 0x1B), {"\x1b"}},
        // As Wine reports these keys from a terminal: the virtual key without its character.
        KeyCase{"EscapeWithoutItsCharacter", pressed(kVkEscape), {"\x1b"}},
        KeyCase{"EnterWithoutItsCharacter", pressed(kVkReturn), {"\r"}},
        KeyCase{"BackspaceWithoutItsCharacter", pressed(kVkBack), {"\b"}},
        KeyCase{"TabWithoutItsCharacter", pressed(kVkTab), {"\t"}},
        KeyCase{"ShiftTabWithoutItsCharacter", pressed(kVkTab, kShift), {dos('\x0F')}},
        KeyCase{"AltEscapeIsUnnamed", pressed(kVkEscape, kLeftAlt), {key::kUnnamed}},
        KeyCase{"Backspace", typed(8, 0x08), {"\b"}},
        KeyCase{"DeleteByteIsBackspace", typed(127, 0x08, kLeftCtrl), {"\b"}},
        KeyCase{"CtrlLetterIsItsControlCharacter", typed(1, 0x41, kLeftCtrl), {"\x01"}},
        KeyCase{"CodePageCharacter", typed(u'é', 0xDE), {"\x82"}},
        KeyCase{"CharacterOutsideTheCodePage", typed(u'€', 0x45, kRightAlt | kLeftCtrl), {"\xA8"}},
        // The code page's glyphs of control bytes: ♪ stands at 0x0D and ⌂ at 0x7F, but typing one
        // is no Enter and no Backspace.
        KeyCase{"ControlGlyphIsNoControlKey", typed(u'♪', 0), {"\xA8"}},
        KeyCase{"DeleteGlyphIsNoBackspace", typed(u'⌂', 0), {"\xA8"}},
        KeyCase{"AltGrTypes", typed(u'@', 0x51, kRightAlt | kLeftCtrl), {"@"}},
        KeyCase{"AltAndLetterIsTheKeysPlace", typed(u'x', 0x58, kLeftAlt), {dos('\x2D')}},
        KeyCase{"AltAndDigit", typed(u'2', 0x32, kLeftAlt), {dos('\x79')}},
        KeyCase{"FirstSurrogateHalfWaits", typed(0xD83D, 0), {}},
        KeyCase{"SecondSurrogateHalfIsTheForeignCharacter", typed(0xDE00, 0), {"\xA8"}},
        KeyCase{"Left", pressed(kVkLeft, kEnhanced), {key::kLeft}},
        KeyCase{"KeypadLeftWithoutNumLock", pressed(kVkLeft), {key::kLeft}},
        KeyCase{"KeypadDigitWithNumLock", typed(u'4', 0x64, kNumLock), {"4"}},
        KeyCase{"Right", pressed(kVkRight, kEnhanced | kNumLock), {key::kRight}},
        KeyCase{"Up", pressed(kVkUp), {key::kUp}}, KeyCase{"Down", pressed(kVkDown), {key::kDown}},
        KeyCase{"Home", pressed(kVkHome), {key::kHome}},
        KeyCase{"End", pressed(kVkEnd), {key::kEnd}},
        KeyCase{"Insert", pressed(kVkInsert), {dos('R')}},
        KeyCase{"Delete", pressed(kVkDelete), {key::kDelete}},
        KeyCase{"PageUp", pressed(kVkPrior), {dos('I')}},
        KeyCase{"PageDown", pressed(kVkNext), {dos('Q')}},
        KeyCase{"KeypadFive", pressed(kVkClear), {dos('L')}},
        KeyCase{"F1", pressed(kVkF1), {key::kF1}}, KeyCase{"F10", pressed(kVkF1 + 9), {dos('D')}},
        KeyCase{"F11", pressed(kVkF1 + 10), {dos('\x85')}},
        KeyCase{"F12", pressed(kVkF12), {dos('\x86')}},
        KeyCase{"CtrlLeft", pressed(kVkLeft, kLeftCtrl), {dos('\x73')}},
        KeyCase{"ShiftLeftIsUnnamedNotADeletion", pressed(kVkLeft, kShift), {key::kUnnamed}},
        KeyCase{"CtrlShiftLeftIsUnnamed", pressed(kVkLeft, kShift | kLeftCtrl), {key::kUnnamed}},
        KeyCase{"ShiftF1", pressed(kVkF1, kShift), {dos('T')}},
        KeyCase{"CtrlF12", pressed(kVkF12, kRightCtrl), {dos('\x8A')}},
        KeyCase{"AltDown", pressed(kVkDown, kLeftAlt), {dos('\xA0')}},
        KeyCase{"ShiftAlone", pressed(0x10, kShift), {}},
        KeyCase{"AltAlone", pressed(kVkMenu, kLeftAlt), {}},
        KeyCase{"UnknownKey", pressed(0x5B), {}},
        KeyCase{"Release", ConsoleKeyEvent{false, 1, 0x41, u'a', 0}, {}},
        KeyCase{"AltKeypadCharacterOnAltRelease",
                ConsoleKeyEvent{false, 1, kVkMenu, u'½', 0},
                {"\xAB"}},
        KeyCase{"HeldKeyRepeats", ConsoleKeyEvent{true, 3, 0x38, u'8', 0}, {"8", "8", "8"}},
        KeyCase{
            "HeldLeftRepeats", ConsoleKeyEvent{true, 2, kVkLeft, 0, 0}, {key::kLeft, key::kLeft}}),
    [](const testing::TestParamInfo<KeyCase>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace vx
