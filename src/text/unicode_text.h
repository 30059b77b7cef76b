// UTF-8 and UTF-16 on every platform: reading code points, converting, and showing text safely.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace vx {

// The code point that starts `text` at `at` and the bytes it takes; nullopt for a byte that does
// not start a well-formed UTF-8 sequence (overlong forms and surrogates included), which takes one.
struct CodePoint {
  std::optional<char32_t> value;
  std::size_t length;
};
CodePoint nextCodePoint(std::string_view text, std::size_t at);
// Appends the UTF-8 form of `c`, one to four bytes.
void appendUtf8(std::string& out, char32_t c);

// Code page 437 text as UTF-8, for standard output, standard error and JSON.
std::string utf8(std::string_view cp437Text);

// UTF-16 bytes (no byte-order mark) as UTF-8. On an odd length or a lone surrogate, nullopt and
// `badAt` the byte offset where it is.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian, std::size_t& badAt);

// `text` as it can go to a terminal without acting on it: control characters (C0, DEL, C1), the
// bidirectional controls (U+202E and its kin) and bytes that are not UTF-8 become \xHH, one per
// byte; everything else stays.
std::string escapeControls(std::string_view text);

// An output stream that passes each line to `target` through escapeControls, its line end kept;
// the rest of a last line without one goes when the stream is flushed or destroyed.
class ControlEscapingStream : public std::ostream {
 public:
  explicit ControlEscapingStream(std::ostream& target);
  ~ControlEscapingStream() override;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::ostream& target) : target_(target) {}
    void emit();

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    std::ostream& target_;
    std::string line_;
  };
  Buffer buffer_;
};

}  // namespace vx
