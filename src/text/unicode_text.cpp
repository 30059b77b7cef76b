// UTF-8 and UTF-16 on every platform: reading code points, converting, and showing text safely.
#include "text/unicode_text.h"

#include "text/cp437.h"

namespace vx {

// Converts text between UTF-8, UTF-16 and code page 437, and makes it harmless to a terminal by
// spelling out control characters. appendUtf8 does no checking of its own; utf16ToUtf8 pairs the
// surrogates first, so it passes on only valid code points. In the other direction nextCodePoint
// does the strict decoding, and escapeControls walks a text with it. ControlEscapingStream keeps
// the one piece of lasting state, the line not yet ended, and sends it through escapeControls at a
// line end, a flush or its destruction.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Bytes below 0x80 pass unchanged, so byte 10 stays a line feed instead of becoming a glyph.
std::string utf8(std::string_view cp437Text) {
  std::string out;
  for (char byte : cp437Text) {
    // Where char is signed, 0xE9 would be negative and pass the test for ASCII without this cast.
    const auto b = static_cast<unsigned char>(byte);
    if (b < 0x80) {
      out += byte;
    } else {
      out += cp437::glyphUtf8(b);
    }
  }
  return out;
}

namespace {

void appendByteEscape(std::string& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

}  // namespace

// `at` must lie inside `text`. The length returned is at least 1, so a loop that adds it always
// moves on.
CodePoint nextCodePoint(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return {std::nullopt, 1};
  }
  // A sequence cut short gives up only its lead byte; the bytes after it are then judged on their
  // own.
  if (at + length > text.size()) return {std::nullopt, 1};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return {std::nullopt, 1};
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return {std::nullopt, 1};
  return {value, length};
}

std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian, std::size_t& badAt) {
  auto unit = [&](std::size_t at) -> char32_t {
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return bigEndian ? (char32_t{first} << 8) | second : (char32_t{second} << 8) | first;
  };
  std::string out;
  out.reserve(bytes.size() / 2);
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    const char32_t u = unit(at);
    // A low surrogate here has no high one before it.
    if (u >= 0xDC00 && u <= 0xDFFF) break;
    if (u < 0xD800 || u > 0xDBFF) {
      appendUtf8(out, u);
      continue;
    }
    if (at + 3 >= bytes.size()) break;
    const char32_t low = unit(at + 2);
    if (low < 0xDC00 || low > 0xDFFF) break;
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    at += 2;
  }
  // Any early break leaves `at` on the offending unit, and an odd length leaves it on the last
  // byte: 3 bytes end with `at` at 2.
  if (at != bytes.size()) {
    badAt = at;
    return std::nullopt;
  }
  return out;
}

namespace {

// The marks, embeddings, overrides and isolates that reorder what follows them on a terminal, so
// that a name can show as another.
bool isBidirectionalControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = nextCodePoint(text, at);
    // The test for no value comes first because the others read it. Line feeds and tabs count as
    // controls too.
    const bool control = !c.value || *c.value < 0x20 || (*c.value >= 0x7F && *c.value <= 0x9F) ||
                         isBidirectionalControl(*c.value);
    if (control) {
      for (std::size_t k = 0; k < c.length; ++k)
        appendByteEscape(out, static_cast<unsigned char>(text[at + k]));
    } else {
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

ControlEscapingStream::ControlEscapingStream(std::ostream& target)
    : std::ostream(nullptr), buffer_(target) {
  // The base is built before buffer_ exists, so it starts with no buffer and in a bad state;
  // setting the buffer here also clears that state.
  rdbuf(&buffer_);
}

ControlEscapingStream::~ControlEscapingStream() {
  buffer_.emit();
}

void ControlEscapingStream::Buffer::emit() {
  if (line_.empty()) return;
  target_ << escapeControls(line_);
  line_.clear();
}

// No put area is ever set, so each character comes through here. The line end goes straight to the
// target, as escapeControls would turn it into \x0A.
ControlEscapingStream::Buffer::int_type ControlEscapingStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  if (ch == '\n') {
    emit();
    target_ << '\n';
  } else {
    line_ += ch;
  }
  return c;
}

std::streamsize ControlEscapingStream::Buffer::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize k = 0; k < n; ++k) overflow(traits_type::to_int_type(s[k]));
  return n;
}

// A failed target gives -1, which makes flush() set the bad bit on this stream.
int ControlEscapingStream::Buffer::sync() {
  emit();
  target_.flush();
  return target_ ? 0 : -1;
}

}  // namespace vx
