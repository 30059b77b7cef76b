// Number texts the DOS way: upper-case hex without leading zeros, forgiving parsing, even ties.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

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
