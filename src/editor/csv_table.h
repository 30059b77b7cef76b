// Tables of settings as CSV (RFC 4180): one field written, and rows decoded from bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// `text` as one field: quoted, its quotes doubled, when it holds a comma, a quote or a line end.
std::string csvField(std::string_view text);

// The line end of every row written: a line feed, which a Windows console or file in text mode
// turns into CR LF itself.
inline constexpr std::string_view kCsvLineEnd = "\n";

struct CsvRow {
  int number;  // 1 for the first row, the header; a quoted line end does not start a row
  std::vector<std::string> fields;
};

// Text in, rows out: fields separated by commas, rows by CR LF or LF, a field in quotes holding
// commas, line ends and doubled quotes. A row that is wholly empty (a blank line) is no row.
class CsvDecoder {
 public:
  // Takes the next piece of the text; rows complete in it are added to `rows`.
  void feed(std::string_view text, std::vector<CsvRow>& rows);
  // The end of the text: the last row, if it has no line end. After a problem, no more rows.
  void finish(std::vector<CsvRow>& rows);
  // What is wrong with the text ("row 4: a quote inside a field that is not quoted"); nullopt
  // while it is sound.
  const std::optional<std::string>& problem() const { return problem_; }

 private:
  enum class State { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted, kAfterCr };
  void endField();
  void endRow(std::vector<CsvRow>& rows);
  void fail(const std::string& why);
  State state_ = State::kFieldStart;
  std::string field_;
  std::vector<std::string> fields_;
  int row_ = 1;
  std::optional<std::string> problem_;
};

// A table file's bytes in pieces, as CsvDecoder takes text: UTF-8 (a byte-order mark allowed) or
// UTF-16 with its mark, a character split between two pieces taken whole.
class CsvFileDecoder {
 public:
  void feed(std::string_view bytes, std::vector<CsvRow>& rows);
  void finish(std::vector<CsvRow>& rows);
  // "not UTF-16 at byte 9", or the text's problem; nullopt while it is sound.
  const std::optional<std::string>& problem() const;

 private:
  enum class Encoding { kUnknown, kUtf8, kUtf16Little, kUtf16Big };
  void decode(std::string_view bytes, bool last, std::vector<CsvRow>& rows);
  Encoding encoding_ = Encoding::kUnknown;
  std::string held_;         // bytes not decoded yet: the start, or part of a UTF-16 character
  std::size_t decoded_ = 0;  // bytes of UTF-16 text before held_, the mark not counted
  std::optional<std::string> bad_;
  CsvDecoder text_;
};

}  // namespace vx
