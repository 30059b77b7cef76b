// The one-line input field behind every prompt, with its own blinking block cursor.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace vx {

inline constexpr unsigned char kSolidGlyph = 254;   // ■
inline constexpr unsigned char kShadedGlyph = 176;  // ░

// Blocks until Enter, Tab or Escape. Leaves the typed text in `text`, or the single character
// 27 after Escape. Only characters of `allowed` are taken (after upper-casing a-z when
// `upperCase` is non-zero), and never more than `maxLength` of them.
void editField(Console& console, int column, int row, std::string& text, int maxLength,
               std::string_view fill, std::string_view allowed, int upperCase);

}  // namespace vx
