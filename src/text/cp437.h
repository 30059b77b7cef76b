// Code page 437, the PC's screen character set, in Unicode and in plain ASCII.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::cp437 {

// The character the PC shows for `byte`; byte 0 shows as a blank.
char32_t toUnicode(unsigned char byte);

// The glyph of `byte` (toUnicode) in UTF-8.
std::string glyphUtf8(unsigned char byte);

// The byte for a typed character: ASCII as it is, anything else where the code page has it.
std::optional<unsigned char> fromUnicode(char32_t character);

// UTF-8 text (a file name) as the screen shows it: one byte per character, the code page's own
// where it has the character and "?" where it has not, a byte that is not UTF-8 one "?" too.
std::string fromUtf8(std::string_view text);

// A printable ASCII character that looks like the glyph, for terminals that cannot show it;
// only the blank glyphs (bytes 0, 32 and 255) become blanks.
char asciiStandIn(unsigned char byte);

}  // namespace vx::cp437
