// Tables of settings as CSV (RFC 4180): one field written, and rows decoded from bytes.
#include "editor/csv_table.h"

#include "text/unicode_text.h"

namespace vx {

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void CsvDecoder::fail(const std::string& why) {
  if (!problem_) problem_ = "row " + std::to_string(row_) + ": " + why;
}

void CsvDecoder::endField() {
  fields_.push_back(std::move(field_));
  field_.clear();
}

void CsvDecoder::endRow(std::vector<CsvRow>& rows) {
  endField();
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
  if (state_ == State::kAfterCr) {
    endRow(rows);
    return;
  }
  if (state_ != State::kFieldStart || !fields_.empty()) endRow(rows);
}

CsvTable decodeCsvTable(std::string_view bytes) {
  CsvTable table;
  std::string text;
  const bool little = bytes.starts_with("\xFF\xFE"), big = bytes.starts_with("\xFE\xFF");
  if (little || big) {
    std::size_t badAt = 0;
    const std::optional<std::string> converted = utf16ToUtf8(bytes.substr(2), big, badAt);
    if (!converted) {
      table.problem = "not UTF-16 at byte " + std::to_string(badAt + 2);
      return table;
    }
    text = *converted;
  } else {
    text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  }
  CsvDecoder decoder;
  decoder.feed(text, table.rows);
  decoder.finish(table.rows);
  if (decoder.problem()) {
    table.rows.clear();
    table.problem = decoder.problem();
  }
  return table;
}

}  // namespace vx
