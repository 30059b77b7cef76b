// UTF-8 and UTF-16 on every platform: code points, the UTF-16 decoder, and text made safe to show.
#include "text/unicode_text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vx {
namespace {

struct Escaped {
  const char* name;
  std::string text;
  std::string shown;
};

class EscapeControls : public testing::TestWithParam<Escaped> {};

TEST_P(EscapeControls, ShowsControlsAndBrokenBytesAsHex) {
  EXPECT_EQ(escapeControls(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeControls,
    testing::Values(Escaped{"Printable", "ch1.key", "ch1.key"},
                    // What would clear a terminal, ring it, or end a line.
                    Escaped{"ClearScreen", "\x1B[2J", "\\x1B[2J"},
                    Escaped{"Bell", "a\x07z", "a\\x07z"},
                    Escaped{"LineEnds", "\r\n\t", "\\x0D\\x0A\\x09"},
                    Escaped{"Nul", std::string("a\0b", 3), "a\\x00b"},
                    Escaped{"Delete", "\x7F", "\\x7F"},
                    // C1 controls in UTF-8 (U+009B is a CSI to some terminals) and a lone 0x9B.
                    Escaped{"C1ControlInUtf8",
                            "\xC2\x9B"
                            "1m",
                            "\\xC2\\x9B"
                            "1m"},
                    Escaped{"LoneC1Byte", "\x9B", "\\x9B"},
                    // Bidirectional controls, which make a name show as another.
                    Escaped{"RightToLeftOverride", "a\u202Eexe.txt", "a\\xE2\\x80\\xAEexe.txt"},
                    Escaped{"IsolatesAndMarks", "\u2066x\u2069\u200F\u061C",
                            "\\xE2\\x81\\xA6x\\xE2\\x81\\xA9\\xE2\\x80\\x8F\\xD8\\x9C"},
                    // Their neighbours are plain characters.
                    Escaped{"NeighboursOfTheControls", "\u2010\u2065\u202F", "\u2010\u2065\u202F"},
                    // Characters stay, whatever their script; broken sequences do not.
                    Escaped{"OtherScripts", "\u00F7 \u010D \u4E2D \U0001F600",
                            "\u00F7 \u010D \u4E2D \U0001F600"},
                    Escaped{"CutSequence", "\xC3", "\\xC3"},
                    Escaped{"CutSequenceBeforeAscii", "\xC3(", "\\xC3("},
                    Escaped{"Overlong", "\xC0\xAF", "\\xC0\\xAF"},  // an overlong "/"
                    Escaped{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                    Escaped{"PastTheLastCodePoint", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}),
    [](const testing::TestParamInfo<Escaped>& p) { return std::string(p.param.name); });

TEST(Utf16, DecodesBothOrdersAndSurrogatePairs) {
  std::size_t badAt = 99;
  EXPECT_EQ(utf16ToUtf8(std::string("{\0\xF7\0", 4), false, badAt), "{\u00F7");
  EXPECT_EQ(utf16ToUtf8(std::string("\0{\x4E\x2D", 4), true, badAt), "{\u4E2D");
  EXPECT_EQ(utf16ToUtf8(std::string("\x3D\xD8\x00\xDE", 4), false, badAt), "\U0001F600");
  EXPECT_EQ(utf16ToUtf8("", false, badAt), "");
  EXPECT_EQ(badAt, 99u);
}

TEST(Utf16, SaysWhereItIsBroken) {
  struct Case {
    std::string bytes;
    std::size_t badAt;
  };
  const Case cases[] = {
      {std::string("{\0}", 3), 2},         // odd length
      {std::string("{\0\x00\xDE", 4), 2},  // a low surrogate alone
      {std::string("{\0\x3D\xD8", 4), 2},  // a high surrogate at the end
      {std::string("\x3D\xD8{\0", 4), 0},  // a high surrogate without its low one
  };
  for (const Case& c : cases) {
    std::size_t badAt = 99;
    EXPECT_EQ(utf16ToUtf8(c.bytes, false, badAt), std::nullopt);
    EXPECT_EQ(badAt, c.badAt);
  }
}

TEST(ControlEscapingStream, EscapesEachLineAndKeepsItsEnd) {
  std::ostringstream target;
  {
    ControlEscapingStream s(target);
    s << "one \x1B"
      << "[2J\n"
      << "two" << '\x07' << "\n"
      << "no line end \x1B";
    EXPECT_EQ(target.str(), "one \\x1B[2J\ntwo\\x07\n");
  }
  EXPECT_EQ(target.str(), "one \\x1B[2J\ntwo\\x07\nno line end \\x1B");
}

// A sequence cut by the middle of a line's writes is still one character.
TEST(ControlEscapingStream, CharacterWrittenInPiecesStaysWhole) {
  std::ostringstream target;
  ControlEscapingStream s(target);
  s << "\xC3"
    << "\xB7\n";
  EXPECT_EQ(target.str(), "\u00F7\n");
}

}  // namespace
}  // namespace vx
