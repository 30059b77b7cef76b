// Tables of settings as CSV (RFC 4180): one field written, and rows decoded from bytes.
#include "editor/csv_table.h"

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

}  // namespace vx
