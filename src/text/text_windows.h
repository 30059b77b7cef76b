// Text at the edges of the Windows API: UTF-8 to and from UTF-16, and the system's messages.
#pragma once

#include <string>
#include <string_view>

namespace vx {

std::string toUtf8(std::wstring_view text);
// Bytes that are not UTF-8 become U+FFFD, so a bad name fails to be found instead of matching
// some other file.
std::wstring toUtf16(std::string_view text);
// FormatMessageW's text for a GetLastError() code, one line without the closing full stop.
std::string windowsMessage(unsigned long error);

}  // namespace vx
