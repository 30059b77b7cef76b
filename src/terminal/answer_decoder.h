// Answers of line mode from the bytes they come in: one answer per line end of any kind, in UTF-8
// or UTF-16 with its mark; no terminal behind it, so every rule is a unit test.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

class AnswerDecoder {
 public:
  // `editing`: the bytes are typed at a terminal, so Backspace (^H or ^?) takes back the
  // character before it; from a file or pipe they are bytes like any other.
  explicit AnswerDecoder(bool editing) : editing_(editing) {}

  // Takes the next bytes of the input. CR, LF and CR LF each end one answer.
  void feed(std::string_view bytes);
  // Called once the input has ended: an unended last line becomes an answer of its own.
  void finish();
  // The next whole answer, in UTF-8 with the blanks and tabs around it trimmed; nullopt while
  // none is complete.
  std::optional<std::string> next();
  // Whether the answer `next` gave last was ended by a CR (its LF, if one follows, is taken
  // with it).
  bool lastEndedByCr() const { return lastByCr_; }

 private:
  enum class Form { kUnknown, kUtf8, kUtf16Little, kUtf16Big };
  void takeUnit(char32_t unit);
  void takeCodePoint(char32_t c);
  void endLine(bool byCr);

  bool editing_;
  Form form_ = Form::kUnknown;
  std::string start_;  // the first bytes, until they show whether a mark is there
  std::string pendingByte_;
  char32_t highSurrogate_ = 0;
  bool afterCr_ = false;
  std::string line_;
  struct Ended {
    std::string text;
    bool byCr;
  };
  std::deque<Ended> answers_;
  bool lastByCr_ = false;
};

// `text` without the blanks and tabs at either end.
std::string trimmedAnswer(std::string_view text);

}  // namespace vx
