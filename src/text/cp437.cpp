// Code page 437, the PC's screen character set, in Unicode and in plain ASCII.
#include "text/cp437.h"

#include <array>
#include <string_view>

#include "text/unicode_text.h"

namespace vx::cp437 {

namespace {

// The glyphs of the control bytes, then 127, then the upper half: the PC shows them all.
constexpr std::array<char32_t, 32> kLow = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼'};

constexpr char32_t kDelete = U'⌂';

// Indexed by byte minus 128. The source lines hold fifteen entries each, so the third one starts
// at byte 128 + 30 = 158, the peseta sign.
constexpr std::array<char32_t, 128> kHigh = {
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç',     U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä',
    U'Å', U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û',     U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥',
    U'₧', U'ƒ', U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ',     U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼',
    U'¡', U'«', U'»', U'░', U'▒', U'▓', U'│', U'┤',     U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗',
    U'╝', U'╜', U'╛', U'┐', U'└', U'┴', U'┬', U'├',     U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩',
    U'╦', U'╠', U'═', U'╬', U'╧', U'╨', U'╤', U'╥',     U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘',
    U'┌', U'█', U'▄', U'▌', U'▐', U'▀', U'α', U'ß',     U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ',
    U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩', U'≡',     U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈',
    U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0'};

// Row by row as the tables above: letters lose their accents, lines become + - | =, shades
// get darker from : to #.
constexpr std::string_view kLowStandIn = " oo****.ooomfdd*><|!PS_|^v><L-^v";
constexpr char kDeleteStandIn = '^';
// Adjacent literals join into one string, sixteen bytes to a literal here, so the third starts at
// byte 160 and gives "a" for "á". The escaped quote counts as one character.
constexpr std::string_view kHighStandIn =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    ":%#|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#_||\""
    "aBGpSsutFTOd8fen"
    "=+><()/~o..vn2# ";

static_assert(kLowStandIn.size() == 32 && kHighStandIn.size() == 128);

}  // namespace

char32_t toUnicode(unsigned char byte) {
  if (byte < 32) return kLow[byte];
  if (byte == 127) return kDelete;
  if (byte > 127) return kHigh[byte - 128u];
  return byte;
}

std::string glyphUtf8(unsigned char byte) {
  std::string out;
  appendUtf8(out, toUnicode(byte));
  return out;
}

// Not a full inverse of toUnicode: ASCII returns early, so 10 stays 10 although byte 10 shows as a
// glyph. Other characters are searched for through toUnicode, "é" giving 130.
std::optional<unsigned char> fromUnicode(char32_t character) {
  if (character < 128) return static_cast<unsigned char>(character);
  for (unsigned byte = 1; byte < 256; ++byte)
    if (toUnicode(static_cast<unsigned char>(byte)) == character)
      return static_cast<unsigned char>(byte);
  return std::nullopt;
}

std::string fromUtf8(std::string_view text) {
  std::string out;
  // Each pass reads at least one byte and writes exactly one, so the result never outgrows the
  // input.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = nextCodePoint(text, at);
    const std::optional<unsigned char> byte = c.value ? fromUnicode(*c.value) : std::nullopt;
    out += byte ? static_cast<char>(*byte) : '?';
    at += c.length;
  }
  return out;
}

char asciiStandIn(unsigned char byte) {
  if (byte < 32) return kLowStandIn[byte];
  if (byte == 127) return kDeleteStandIn;
  if (byte > 127) return kHighStandIn[byte - 128u];
  return static_cast<char>(byte);
}

}  // namespace vx::cp437
