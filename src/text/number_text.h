// Number texts the DOS way: upper-case hex without leading zeros, forgiving parsing, even ties.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

// The value of one hex digit of either case; -1 for any other character.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
// Exactly two hex digits of either case, as a cell holds a byte.
inline bool isHexPair(std::string_view text) {
  return text.size() == 2 && hexDigitValue(text[0]) >= 0 && hexDigitValue(text[1]) >= 0;
}
// The letters a to z in upper case; every other byte as it is.
std::string upperCased(std::string_view text);

// Hex digits of either case up to the first other character; no digit reads as 0.
int parseHex(std::string_view text);
// Blanks ignored; stops at the first character that cannot belong to a number; no digit is 0.
// The result saturates at the 16-bit range instead of overflowing.
std::int16_t parseDecimal(std::string_view text);
// Upper case, no leading zeros: 0, A, 6D.
std::string toHex(int value);
// The same with at least two digits, as a cell or a checksum is stored: 07, 6D.
std::string toHexPair(int value);
std::string toDecimal(int value);
// Nearest integer, a tie going to the even neighbour: 2.5 -> 2, 3.5 -> 4.
int roundHalfEven(double value);

}  // namespace vx
