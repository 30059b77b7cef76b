// The code page 437 table: what the screen shows for each byte, and what a typed character gives.
#include "text/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace vx::cp437 {
namespace {

struct Glyph {
  unsigned char byte;
  char32_t unicode;
  char standIn;
};

class Cp437Glyph : public testing::TestWithParam<Glyph> {};

TEST_P(Cp437Glyph, ShowsAsItsCharacterAndStandIn) {
  const Glyph g = GetParam();
  EXPECT_EQ(toUnicode(g.byte), g.unicode) << int{g.byte};
  EXPECT_EQ(asciiStandIn(g.byte), g.standIn) << int{g.byte};
}

// The editor's own glyphs first, then one of each kind of row of the table.
INSTANTIATE_TEST_SUITE_P(Table, Cp437Glyph,
                         testing::Values(Glyph{246, U'÷', '/'}, Glyph{254, U'■', '#'},
                                         Glyph{176, U'░', ':'}, Glyph{'A', U'A', 'A'},
                                         Glyph{' ', U' ', ' '}, Glyph{0, U' ', ' '},
                                         Glyph{1, U'☺', 'o'}, Glyph{127, U'⌂', '^'},
                                         Glyph{128, U'Ç', 'C'}, Glyph{130, U'é', 'e'},
                                         Glyph{201, U'╔', '+'}, Glyph{196, U'─', '-'},
                                         Glyph{219, U'█', '#'}, Glyph{225, U'ß', 'B'},
                                         Glyph{241, U'±', '+'}, Glyph{255, U'\u00A0', ' '}),
                         [](const testing::TestParamInfo<Glyph>& p) {
                           return "Byte" + std::to_string(int{p.param.byte});
                         });

// One, two and three bytes of UTF-8, as the terminals and the summary write the glyphs.
TEST(Cp437, GlyphsInUtf8) {
  EXPECT_EQ(glyphUtf8('A'), "A");
  EXPECT_EQ(glyphUtf8(0), " ");
  EXPECT_EQ(glyphUtf8(130), "\xC3\xA9");      // é
  EXPECT_EQ(glyphUtf8(255), "\xC2\xA0");      // no-break space
  EXPECT_EQ(glyphUtf8(1), "\xE2\x98\xBA");    // ☺
  EXPECT_EQ(glyphUtf8(219), "\xE2\x96\x88");  // █
}

TEST(Cp437, EveryGlyphIsDistinctAndTypesBackToItsByte) {
  std::set<char32_t> seen;
  for (unsigned byte = 1; byte < 256; ++byte) {
    const char32_t u = toUnicode(static_cast<unsigned char>(byte));
    EXPECT_TRUE(seen.insert(u).second)
        << "byte " << byte << " repeats U+" << std::hex << static_cast<std::uint32_t>(u);
    EXPECT_EQ(fromUnicode(u), std::optional<unsigned char>(static_cast<unsigned char>(byte)))
        << "byte " << byte;
  }
}

TEST(Cp437, TypedCharactersOutsideTheCodePageGiveNothing) {
  EXPECT_EQ(fromUnicode(U'€'), std::nullopt);
  EXPECT_EQ(fromUnicode(U'ő'), std::nullopt);
  EXPECT_EQ(fromUnicode(U'\U0001F600'), std::nullopt);
  EXPECT_EQ(fromUnicode(U'7'), std::optional<unsigned char>('7'));
}

TEST(Cp437, StandInsArePrintableAsciiAndBlankOnlyForBlankGlyphs) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const char c = asciiStandIn(static_cast<unsigned char>(byte));
    EXPECT_GE(c, ' ') << "byte " << byte;
    EXPECT_LE(c, '~') << "byte " << byte;
    const bool blankGlyph = byte == 0 || byte == ' ' || byte == 255;
    EXPECT_EQ(c == ' ', blankGlyph) << "byte " << byte;
  }
}

// A file name on the screen: one cell per character, the code page's glyph or "?".
TEST(Cp437, NamesFromUtf8TakeOneCellPerCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"DTMF-ZEL.HEX", "DTMF-ZEL.HEX"},
      {"jednotka \u010D.5.hex", "jednotka ?.5.hex"},  // c with caron: not there
      {"caf\u00E9 \u00FC\u00F1 \u00B1.hex", "caf\x82 \x81\xA4 \xF1.hex"},  // all there
      {"\u4E2D\U0001F600.hex", "??.hex"},  // wide, outside the plane
      {"\u263A\u2302", "\x01\x7F"},        // glyphs of control bytes
      {"bad\xC3.hex", "bad?.hex"},         // not UTF-8
      {"\xE2\x82", "??"},                  // cut short
  };
  for (const auto& [utf8, shown] : cases) EXPECT_EQ(fromUtf8(utf8), shown) << utf8;
}

}  // namespace
}  // namespace vx::cp437
