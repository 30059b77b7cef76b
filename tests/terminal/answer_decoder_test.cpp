// Line-mode answers from bytes: every kind of line end, blanks, marks and Backspace, with the
// input split anywhere.
#include "terminal/answer_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx {
namespace {

using std::string_literals::operator""s;
using Answers = std::vector<std::string>;

// One row of the table: the same answers are expected however the bytes are fed. The name becomes
// part of the test's name, so it must be unique and hold only letters, digits or underscores.
struct DecoderCase {
  const char* name;
  // When true, \b and \x7f erase the character before them; when false they are ordinary bytes. So
  // "2\b1\n" gives "1" with editing and "2\b1" without.
  bool editing;
  // Input with NUL bytes, as in UTF-16, needs the s suffix on its literal; without it the string
  // would stop at the first NUL.
  std::string bytes;
  Answers answers;
};

// Every answer, the input fed whole.
Answers decodedWhole(const DecoderCase& c) {
  AnswerDecoder d(c.editing);
  d.feed(c.bytes);
  // The end of input completes a last line that has no line end: "1\n2" still gives "2".
  d.finish();
  Answers out;
  while (auto a = d.next()) out.push_back(*a);
  return out;
}

// Every answer, the input fed a byte at a time, as a terminal may deliver it.
Answers decodedByteByByte(const DecoderCase& c) {
  AnswerDecoder d(c.editing);
  Answers out;
  for (char b : c.bytes) {
    // Taking answers after each byte also checks that none comes out too early, such as an empty
    // one between the CR and LF of a pair.
    d.feed(std::string(1, b));
    while (auto a = d.next()) out.push_back(*a);
  }
  d.finish();
  while (auto a = d.next()) out.push_back(*a);
  return out;
}

class AnswerDecoderCases : public ::testing::TestWithParam<DecoderCase> {};

// Feeding single bytes cuts every CR LF pair, byte order mark and multi-byte character in two, so
// the decoder has to carry its state from one feed to the next.
TEST_P(AnswerDecoderCases, GiveTheirAnswersHoweverTheBytesAreSplit) {
  EXPECT_EQ(decodedWhole(GetParam()), GetParam().answers);
  EXPECT_EQ(decodedByteByByte(GetParam()), GetParam().answers);
}

// "1", "", "2" in UTF-16 little-endian with its mark, CR LF ended, as PowerShell writes a file.
const std::string kUtf16File =
    "\xFF\xFE"
    "1\0\r\0\n\0\r\0\n\0"
    "2\0\r\0\n\0"s;

// Some literals are split because a hex escape takes in every hex digit after it: "\xBF" followed
// directly by 0 would be read as one escape. In Utf16Surrogates the units D83D and DE00 join to
// U+1F600, which is F0 9F 98 80 in UTF-8. A lone surrogate or an odd last byte becomes U+FFFD, EF
// BF BD, and the text around it is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerDecoderCases,
    ::testing::Values(
        DecoderCase{"LfEnded", false, "1\n\n2\n", {"1", "", "2"}},
        DecoderCase{"CrEnded", false, "1\r\r2\r", {"1", "", "2"}},
        DecoderCase{"CrLfEnded", false, "1\r\n\r\n2\r\n", {"1", "", "2"}},
        DecoderCase{"MixedEnds", false, "1\r\n2\r3\n\r\n4", {"1", "2", "3", "", "4"}},
        DecoderCase{"LfCrIsTwoEnds", false, "1\n\r2\n", {"1", "", "2"}},
        DecoderCase{"LastLineUnended", false, "1\n2", {"1", "2"}},
        DecoderCase{"NothingAfterTheLastEnd", false, "1\n", {"1"}},
        DecoderCase{"Empty", false, "", {}},
        DecoderCase{"BlanksAndTabsTrimmed", false, " 1 \n\t2\t\nq \r\n \t \n", {"1", "2", "q", ""}},
        DecoderCase{"InnerBlankKept", false, "1 2\n", {"1 2"}},
        DecoderCase{"Utf8MarkSkipped",
                    false,
                    "\xEF\xBB\xBF"
                    "0\n1\n",
                    {"0", "1"}},
        DecoderCase{"Utf8MarkOnlyAtTheStart",
                    false,
                    "0\n\xEF\xBB\xBF"
                    "1\n",
                    {"0",
                     "\xEF\xBB\xBF"
                     "1"}},
        DecoderCase{"ShortInputLikeAMarkStart", false, "\xEF", {"\xEF"}},
        DecoderCase{"Utf16LittleEndian", false, kUtf16File, {"1", "", "2"}},
        DecoderCase{"Utf16BigEndian", false, "\xFE\xFF\0q\0\n\0\xE9\0\n"s, {"q", "\xC3\xA9"}},
        DecoderCase{
            "Utf16Surrogates", false, "\xFF\xFE\x3D\xD8\x00\xDE\n\0"s, {"\xF0\x9F\x98\x80"}},
        DecoderCase{"Utf16LoneSurrogate",
                    false,
                    "\xFF\xFE\x3D\xD8"
                    "1\0\n\0"s,
                    {"\xEF\xBF\xBD"
                     "1"}},
        DecoderCase{"Utf16OddByteAtTheEnd",
                    false,
                    "\xFF\xFE"
                    "1\0\n\0"
                    "2"s,
                    {"1", "\xEF\xBF\xBD"}},
        DecoderCase{"BackspaceAsCtrlH", true, "2\b1\n", {"1"}},
        DecoderCase{"BackspaceAsDelete",
                    true,
                    "22\x7f\x7f"
                    "19\n",
                    {"19"}},
        DecoderCase{"BackspaceTakesAWholeCharacter", true, "1\xC3\xA9\b\n", {"1"}},
        DecoderCase{"BackspaceOnAnEmptyLine", true, "\b\b5\n", {"5"}},
        DecoderCase{"BackspaceFromAPipeIsAByte", false, "2\b1\n", {"2\b1"}},
        DecoderCase{"EscapeKept", false, "\x1b\r\n", {"\x1b"}}),
    [](const ::testing::TestParamInfo<DecoderCase>& p) { return std::string(p.param.name); });

// An interactive user must get the answer at the CR, without the decoder waiting to see whether an
// LF follows.
TEST(AnswerDecoder, GivesAnAnswerAsSoonAsItsLineEndsAndHoldsTheRest) {
  AnswerDecoder d(false);
  d.feed("1\r");
  EXPECT_EQ(d.next(), "1");
  EXPECT_TRUE(d.lastEndedByCr());
  EXPECT_EQ(d.next(), std::nullopt);
  // The LF of a CR LF pair that came in two reads is no second answer.
  d.feed("\n2");
  // The 2 has arrived but its line has not ended, so it is held back until the next LF.
  EXPECT_EQ(d.next(), std::nullopt);
  d.feed("\n");
  EXPECT_EQ(d.next(), "2");
  // The flag follows the latest answer: 1 was ended by CR, 2 by LF.
  EXPECT_FALSE(d.lastEndedByCr());
}

}  // namespace
}  // namespace vx
