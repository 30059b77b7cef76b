// Tables of settings as CSV (RFC 4180): one field written, and rows decoded from bytes.
#include "editor/csv_table.h"

#include "text/unicode_text.h"

namespace vx {

// A field is quoted only when it has to be: `a,b` becomes `"a,b"` and `a"b` becomes `"a""b"`,
// while plain text is returned unchanged.
std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The first problem is kept and later ones are dropped. `row_` is the row still being decoded,
// since endRow raises it only after closing a row.
void CsvDecoder::fail(const std::string& why) {
  if (!problem_) problem_ = "row " + std::to_string(row_) + ": " + why;
}

void CsvDecoder::endField() {
  fields_.push_back(std::move(field_));
  // A moved-from string holds an unspecified value, so it is cleared before the next field builds
  // on it.
  field_.clear();
}

void CsvDecoder::endRow(std::vector<CsvRow>& rows) {
  endField();
  // One empty field is what a blank line leaves, and a line holding only `""` counts the same. A
  // line with just a comma has two empty fields and is kept. Blank lines still raise `row_`, so
  // row numbers go on matching the text.
  const bool blank = fields_.size() == 1 && fields_[0].empty();
  if (!blank) rows.push_back({row_, std::move(fields_)});
  fields_.clear();
  ++row_;
  state_ = State::kFieldStart;
}

void CsvDecoder::feed(std::string_view text, std::vector<CsvRow>& rows) {
  for (const char c : text) {
    if (problem_) return;
    switch (state_) {
      // The field was left open at the carriage return. The state outlives the call, so a CR LF
      // split between two pieces still ends one row.
      case State::kAfterCr:
        if (c != '\n') {
          fail("a carriage return that does not end a line");
          return;
        }
        endRow(rows);
        continue;
      case State::kQuoted:
        if (c == '"') {
          state_ = State::kQuoteInQuoted;
        } else {
          field_ += c;
        }
        continue;
      // A quote inside quotes is either the first of a doubled pair or the closing one, and only
      // the next character tells. In `"a""b"` the second quote of the pair puts one quote into the
      // field and goes back to kQuoted; a separator leaves the switch and is handled below.
      case State::kQuoteInQuoted:
        if (c == '"') {
          field_ += '"';
          state_ = State::kQuoted;
          continue;
        }
        if (c != ',' && c != '\r' && c != '\n') {
          fail("text after the closing quote of a field");
          return;
        }
        break;
      case State::kFieldStart:
        if (c == '"') {
          state_ = State::kQuoted;
          continue;
        }
        break;
      case State::kUnquoted:
        if (c == '"') {
          fail("a quote inside a field that is not quoted");
          return;
        }
        break;
    }
    // Outside quotes.
    if (c == ',') {
      endField();
      state_ = State::kFieldStart;
    } else if (c == '\r') {
      state_ = State::kAfterCr;
    } else if (c == '\n') {
      endRow(rows);
    } else {
      field_ += c;
      state_ = State::kUnquoted;
    }
  }
}

void CsvDecoder::finish(std::vector<CsvRow>& rows) {
  if (problem_) return;
  if (state_ == State::kQuoted) {
    fail("a quoted field that never ends");
    return;
  }
  // A carriage return as the very last character is accepted as a line end.
  if (state_ == State::kAfterCr) {
    endRow(rows);
    return;
  }
  // After a line feed nothing is pending and no row is added. Text ending in `a,` is also at a
  // field start, but `fields_` holds `a`, so the row is closed with an empty second field.
  if (state_ != State::kFieldStart || !fields_.empty()) endRow(rows);
}

void CsvFileDecoder::feed(std::string_view bytes, std::vector<CsvRow>& rows) {
  decode(bytes, false, rows);
}

void CsvFileDecoder::finish(std::vector<CsvRow>& rows) {
  // The empty last piece flushes what `held_` kept back; this has to come before the text decoder
  // is told that the text has ended.
  decode({}, true, rows);
  if (!problem()) text_.finish(rows);
}

const std::optional<std::string>& CsvFileDecoder::problem() const {
  return bad_ ? bad_ : text_.problem();
}

void CsvFileDecoder::decode(std::string_view bytes, bool last, std::vector<CsvRow>& rows) {
  if (problem()) return;
  held_.append(bytes);
  if (encoding_ == Encoding::kUnknown) {
    // The longest mark is three bytes.
    if (held_.size() < 3 && !last) return;
    const std::string_view start = held_;
    if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
      // `start` is a view into `held_`, so the byte order is read from it before the erase shifts
      // those bytes.
      encoding_ = start[0] == '\xFF' ? Encoding::kUtf16Little : Encoding::kUtf16Big;
      held_.erase(0, 2);
    } else {
      encoding_ = Encoding::kUtf8;
      if (start.starts_with("\xEF\xBB\xBF")) held_.erase(0, 3);
    }
  }
  // UTF-8 needs no holding back: commas, quotes and line ends never occur as bytes of a longer
  // character, so a piece may end inside one.
  if (encoding_ == Encoding::kUtf8) {
    text_.feed(held_, rows);
    held_.clear();
    return;
  }
  const bool big = encoding_ == Encoding::kUtf16Big;
  // Whole two-byte units only: of 5 held bytes 4 are taken and the fifth waits. At the end of the
  // file everything is handed over.
  std::size_t whole = last ? held_.size() : held_.size() & ~std::size_t{1};
  // A first half of a pair waits for its second.
  if (!last && whole >= 2) {
    // The high byte of the last unit comes first in big-endian order and second in little-endian.
    // D8 to DB there marks the first half of a surrogate pair.
    const auto high = static_cast<unsigned char>(held_[whole - (big ? 2 : 1)]);
    if (high >= 0xD8 && high <= 0xDB) whole -= 2;
  }
  std::size_t badAt = 0;
  const std::optional<std::string> text =
      utf16ToUtf8(std::string_view(held_).substr(0, whole), big, badAt);
  if (!text) {
    // The offset counts from the start of the file: with 4 bytes decoded earlier, a fault at 4 in
    // this piece and 2 for the mark, it is byte 10.
    bad_ = "not UTF-16 at byte " + std::to_string(decoded_ + badAt + 2);
    return;
  }
  text_.feed(*text, rows);
  decoded_ += whole;
  held_.erase(0, whole);
}

}  // namespace vx
