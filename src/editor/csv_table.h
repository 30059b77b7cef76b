// Tables of settings as CSV (RFC 4180): one field written, and rows decoded from bytes.
#pragma once

#include <string>
#include <string_view>

namespace vx {

// `text` as one field: quoted, its quotes doubled, when it holds a comma, a quote or a line end.
std::string csvField(std::string_view text);

// The line end of every row written.
inline constexpr std::string_view kCsvLineEnd = "\r\n";

}  // namespace vx
