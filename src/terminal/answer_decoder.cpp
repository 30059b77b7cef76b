// Answers of line mode from the bytes they come in: one answer per line end of any kind, in UTF-8
// or UTF-16 with its mark; no terminal behind it, so every rule is a unit test.
#include "terminal/answer_decoder.h"

#include "text/unicode_text.h"

namespace vx {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string trimmedAnswer(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") + 1 - first));
}

void AnswerDecoder::feed(std::string_view bytes) {
  if (form_ == Form::kUnknown) {
    start_ += bytes;
    // A mark is two or three bytes; fewer may still be the start of one.
    const auto couldBe = [&](std::string_view mark) {
      return start_.size() < mark.size() && mark.substr(0, start_.size()) == start_;
    };
    if (couldBe(kUtf8Mark) || couldBe(kUtf16LittleMark) || couldBe(kUtf16BigMark)) return;
    std::string_view rest = start_;
    if (rest.starts_with(kUtf8Mark)) {
      form_ = Form::kUtf8;
      rest.remove_prefix(kUtf8Mark.size());
    } else if (rest.starts_with(kUtf16LittleMark)) {
      form_ = Form::kUtf16Little;
      rest.remove_prefix(kUtf16LittleMark.size());
    } else if (rest.starts_with(kUtf16BigMark)) {
      form_ = Form::kUtf16Big;
      rest.remove_prefix(kUtf16BigMark.size());
    } else {
      form_ = Form::kUtf8;
    }
    const std::string held(rest);
    start_.clear();
    feed(held);
    return;
  }
  for (char c : bytes) {
    if (form_ == Form::kUtf8) {
      takeUnit(static_cast<unsigned char>(c));
      continue;
    }
    pendingByte_ += c;
    if (pendingByte_.size() < 2) continue;
    const auto first = static_cast<unsigned char>(pendingByte_[0]);
    const auto second = static_cast<unsigned char>(pendingByte_[1]);
    pendingByte_.clear();
    const char32_t unit = form_ == Form::kUtf16Little ? (char32_t{second} << 8) | first
                                                      : (char32_t{first} << 8) | second;
    if (unit >= 0xD800 && unit < 0xDC00) {
      if (highSurrogate_ != 0) takeCodePoint(kReplacement);
      highSurrogate_ = unit;
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      takeCodePoint(highSurrogate_ != 0
                        ? 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00)
                        : kReplacement);
      highSurrogate_ = 0;
    } else {
      if (highSurrogate_ != 0) takeCodePoint(kReplacement);
      highSurrogate_ = 0;
      takeCodePoint(unit);
    }
  }
}

// In UTF-8 each byte is a unit of its own; the line ends and Backspace are single bytes in both
// forms, so one rule serves.
void AnswerDecoder::takeUnit(char32_t unit) {
  if (unit == '\n' && afterCr_) {
    afterCr_ = false;
    return;
  }
  afterCr_ = unit == '\r';
  if (unit == '\r' || unit == '\n') {
    endLine(unit == '\r');
  } else if (editing_ && (unit == 0x08 || unit == 0x7F)) {
    while (!line_.empty() && isContinuation(line_.back())) line_.pop_back();
    if (!line_.empty()) line_.pop_back();
  } else {
    line_ += static_cast<char>(unit);
  }
}

void AnswerDecoder::takeCodePoint(char32_t c) {
  if (c < 0x80) {
    takeUnit(c);
    return;
  }
  afterCr_ = false;
  appendUtf8(line_, c);
}

void AnswerDecoder::endLine(bool byCr) {
  answers_.push_back({trimmedAnswer(line_), byCr});
  line_.clear();
}

void AnswerDecoder::finish() {
  if (form_ == Form::kUnknown) {
    form_ = Form::kUtf8;
    const std::string held = start_;
    start_.clear();
    feed(held);
  }
  if (!pendingByte_.empty() || highSurrogate_ != 0) takeCodePoint(kReplacement);
  pendingByte_.clear();
  highSurrogate_ = 0;
  if (!line_.empty()) endLine(false);
}

std::optional<std::string> AnswerDecoder::next() {
  if (answers_.empty()) return std::nullopt;
  Ended answer = std::move(answers_.front());
  answers_.pop_front();
  lastByCr_ = answer.byCr;
  return std::move(answer.text);
}

}  // namespace vx
