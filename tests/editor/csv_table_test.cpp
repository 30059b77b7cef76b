// The CSV decoder of --units: byte-order marks, line ends, quoted fields, and text that is no CSV.
#include "editor/csv_table.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

using Fields = std::vector<std::string>;

// The rows of a whole table file's bytes, or its problem (and no rows).
struct CsvTable {
  std::vector<CsvRow> rows;
  std::optional<std::string> problem;
};

// Feeds the whole text as one piece. The problem is read only after finish, since a quote left
// open shows only at the end of the text. Rows are appended to the caller's vector as they come,
// so those taken before a problem have to be dropped here.
CsvTable decodeCsvTable(std::string_view bytes) {
  CsvTable table;
  CsvFileDecoder decoder;
  decoder.feed(bytes, table.rows);
  decoder.finish(table.rows);
  if (decoder.problem()) {
    table.rows.clear();
    table.problem = decoder.problem();
  }
  return table;
}

struct DecodeCase {
  // Also the last part of the test's name, so gtest needs it to be unique in the suite and free of
  // spaces and punctuation.
  std::string name;
  // A std::string built with a length where needed, because UTF-16 text holds zero bytes that
  // would end a C string.
  std::string bytes;
  std::vector<std::pair<int, Fields>> rows;  // each row's number and fields
};

std::ostream& operator<<(std::ostream& o, const DecodeCase& c) {
  return o << c.name;
}

class CsvDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(CsvDecode, GivesEachRowWithItsNumber) {
  const CsvTable table = decodeCsvTable(GetParam().bytes);
  ASSERT_FALSE(table.problem) << *table.problem;
  std::vector<std::pair<int, Fields>> got;
  for (const CsvRow& r : table.rows) got.emplace_back(r.number, r.fields);
  EXPECT_EQ(got, GetParam().rows);
}

// "file,ch1.key" then "u.hex,5" in UTF-16 of either byte order.
std::string utf16(bool big) {
  std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : std::string("file,ch1.key\r\nu.hex,5\r\n")) {
    // An ASCII character is one unit with a zero high byte: 'f' is 00 66 in big-endian order and
    // 66 00 in little-endian. The braces make a string of these two characters; parentheses would
    // mean a count and a fill character.
    bytes += big ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return bytes;
}

// "u" U+1F600 ".hex" in UTF-16LE: a character of two units.
std::string utf16Pair() {
  // U+1F600 less 10000 is F600 in hex; its upper ten bits, 3D, give D83D and its lower ten, 200,
  // give DE00, each stored low byte first. The mark is a literal of its own, or the 'f' after it
  // would be read as one more hex digit of \xFE. The length 28 is 2 bytes of mark and 13 units,
  // and must change with the text.
  return std::string(
      "\xFF\xFE"
      "f\0i\0l\0e\0\n\0u\0\x3D\xD8\x00\xDE.\0h\0e\0x\0\n\0",
      28);
}

const std::vector<std::pair<int, Fields>> kTwoRows = {{1, {"file", "ch1.key"}},
                                                      {2, {"u.hex", "5"}}};

// Numbers count rows, not lines of text: the line end inside quotes leaves the next row as 2,
// while a blank line uses up a number without giving a row, so "b" after one is row 3.
INSTANTIATE_TEST_SUITE_P(
    Tables, CsvDecode,
    testing::Values(
        DecodeCase{"LfLines", "file,ch1.key\nu.hex,5\n", kTwoRows},
        DecodeCase{"CrLfLinesAndNoLastLineEnd", "file,ch1.key\r\nu.hex,5", kTwoRows},
        DecodeCase{"Utf8ByteOrderMark",
                   "\xEF\xBB\xBF"
                   "file,ch1.key\r\nu.hex,5\r\n",
                   kTwoRows},
        DecodeCase{"Utf16LittleEndian", utf16(false), kTwoRows},
        DecodeCase{"Utf16BigEndian", utf16(true), kTwoRows},
        DecodeCase{"Utf16PairOfUnits", utf16Pair(), {{1, {"file"}}, {2, {"u\U0001F600.hex"}}}},
        DecodeCase{"EmptyFieldsKept", "a,,\n,b,\n", {{1, {"a", "", ""}}, {2, {"", "b", ""}}}},
        DecodeCase{"QuotedCommaQuoteAndLineEnd",
                   "\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\"\nnext,\"\"\n",
                   {{1, {"a,b", "say \"hi\"", "two\r\nlines"}}, {2, {"next", ""}}}},
        DecodeCase{"BlankLinesAreNoRowsButCount", "a\n\nb\r\n\r\n", {{1, {"a"}}, {3, {"b"}}}}),
    [](const auto& p) { return p.param.name; });

struct RefusedCase {
  std::string name;
  std::string bytes;
  std::string problem;
};

std::ostream& operator<<(std::ostream& o, const RefusedCase& c) {
  return o << c.name;
}

class CsvRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(CsvRefused, NamesTheRowAndGivesNoRows) {
  const CsvTable table = decodeCsvTable(GetParam().bytes);
  // An optional without a value equals no string, so this also fails when the text was accepted.
  EXPECT_EQ(table.problem, GetParam().problem);
  EXPECT_TRUE(table.rows.empty());
}

// Rows count from 1, but UTF-16 problems give a byte offset from 0 that includes the mark. After
// FF FE and 'a' the bad unit starts at byte 4, be it a single left-over byte or a D83D followed by
// a line end instead of its second half.
INSTANTIATE_TEST_SUITE_P(
    Tables, CsvRefused,
    testing::Values(RefusedCase{"QuoteInsideAnUnquotedField", "file\nu\"x\".hex\n",
                                "row 2: a quote inside a field that is not quoted"},
                    RefusedCase{"TextAfterTheClosingQuote", "file\n\"u\"x\n",
                                "row 2: text after the closing quote of a field"},
                    RefusedCase{"QuoteNeverClosed", "file\n\"u.hex\n",
                                "row 2: a quoted field that never ends"},
                    RefusedCase{"LoneCarriageReturn", "file\ra\n",
                                "row 1: a carriage return that does not end a line"},
                    RefusedCase{"Utf16OfOddLength",
                                std::string("\xFF\xFE"
                                            "a\0b",
                                            5),
                                "not UTF-16 at byte 4"},
                    RefusedCase{"Utf16LoneFirstHalfOfAPair",
                                std::string("\xFF\xFE"
                                            "a\0\x3D\xD8\n\0",
                                            8),
                                "not UTF-16 at byte 4"}),
    [](const auto& p) { return p.param.name; });

// A file read in blocks: every case decoded a byte at a time, marks and pairs of units split.
TEST(CsvFileDecoder, ByteByByteDecodesAsTheWhole) {
  // Good and refused texts together; the expected result is whatever the one-piece decoding gives.
  // The two bytes EF BB are the start of a UTF-8 mark that never completes, which can be settled
  // only in finish.
  const std::vector<std::string> files = {"file,ch1.key\r\nu.hex,5",
                                          "\xEF\xBB\xBF"
                                          "a,\"b\r\nc\"\n",
                                          utf16(false),
                                          utf16(true),
                                          utf16Pair(),
                                          std::string("\xFF\xFE"
                                                      "a\0\x3D\xD8\n\0",
                                                      8),
                                          std::string("\xFF\xFE"
                                                      "a\0b",
                                                      5),
                                          "\xEF\xBB",
                                          "file\ra\n"};
  for (const std::string& bytes : files) {
    const CsvTable whole = decodeCsvTable(bytes);
    CsvFileDecoder decoder;
    std::vector<CsvRow> rows;
    // The view points at the loop's own copy of the byte, so the decoder cannot keep the view and
    // must copy what it holds back for the next call.
    for (const char c : bytes) decoder.feed(std::string_view(&c, 1), rows);
    decoder.finish(rows);
    EXPECT_EQ(decoder.problem(), whole.problem) << testing::PrintToString(bytes);
    // Rows taken before a problem may still be in `rows` here, whereas decodeCsvTable has emptied
    // its own, so only the problems are compared.
    if (decoder.problem()) continue;
    ASSERT_EQ(rows.size(), whole.rows.size()) << testing::PrintToString(bytes);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k].number, whole.rows[k].number);
      EXPECT_EQ(rows[k].fields, whole.rows[k].fields);
    }
  }
}

TEST(CsvDecoder, RowsSplitAcrossPiecesComeOutWhole) {
  const std::string text = "file,ch1.key\r\n\"u,1.hex\",5\r\nv.hex,\"6\"";
  // Both ends are included, so either piece may be empty. Among the cuts are one between '\r' and
  // '\n', where a lone carriage return cannot yet be refused, and one right after a closing quote.
  // The last row has no line end and is completed by finish.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    CsvDecoder decoder;
    std::vector<CsvRow> rows;
    decoder.feed(std::string_view(text).substr(0, cut), rows);
    decoder.feed(std::string_view(text).substr(cut), rows);
    decoder.finish(rows);
    ASSERT_FALSE(decoder.problem()) << "cut at " << cut;
    ASSERT_EQ(rows.size(), 3u) << "cut at " << cut;
    EXPECT_EQ(rows[1].fields, (Fields{"u,1.hex", "5"})) << "cut at " << cut;
    EXPECT_EQ(rows[2].fields, (Fields{"v.hex", "6"})) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace vx
