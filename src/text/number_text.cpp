// Number texts the DOS way: upper-case hex without leading zeros, forgiving parsing, even ties.
#include "text/number_text.h"

#include <cmath>
#include <limits>

namespace vx {

// Turns numbers into text and back and upper-cases ASCII letters, all without shared state: the
// parsers stop at an unexpected character instead of failing, and toHexPair only pads what toHex
// returns.
std::string upperCased(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

int parseHex(std::string_view text) {
  long value = 0;
  for (char c : text) {
    int d = hexDigitValue(c);
    if (d < 0) break;
    value = value * 16 + d;
    // Another digit might overflow int, so the rest is dropped: "7FFFFFFF" is read whole, but
    // "80000000" stops after seven digits as 0x8000000.
    if (value > std::numeric_limits<int>::max() / 16) break;
  }
  return static_cast<int>(value);
}

std::int16_t parseDecimal(std::string_view text) {
  long value = 0;
  bool negative = false;
  bool started = false;
  for (char c : text) {
    if (c == ' ') continue;
    if (!started && (c == '-' || c == '+')) {
      negative = c == '-';
      started = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    started = true;
    // From 100000 on the result is clamped anyway, so further digits are skipped and value stays
    // below a million.
    if (value < 100000) value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int16_t>::max())
    value = std::numeric_limits<std::int16_t>::max();
  if (value < std::numeric_limits<std::int16_t>::min())
    value = std::numeric_limits<std::int16_t>::min();
  return static_cast<std::int16_t>(value);
}

std::string toHexPair(int value) {
  std::string h = toHex(value);
  return h.size() == 1 ? "0" + h : h;
}

std::string toHex(int value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  unsigned v = static_cast<unsigned>(value);
  std::string out;
  // The body runs once even for 0, giving "0"; a negative value prints as its unsigned bit
  // pattern.
  do {
    out.insert(out.begin(), kDigits[v % 16]);
    v /= 16;
  } while (v != 0);
  return out;
}

std::string toDecimal(int value) {
  return std::to_string(value);
}

int roundHalfEven(double value) {
  return static_cast<int>(std::nearbyint(value));
}

}  // namespace vx
