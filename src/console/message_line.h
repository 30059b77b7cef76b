// The message line: one complaint centred on row 23 for three seconds.
#pragma once

#include <string_view>

#include "console/console.h"

namespace vx {

inline constexpr int kMessageRow = 23;
inline constexpr double kMessageSeconds = 3.0;

// The column a message of `length` characters starts in.
int messageColumn(int length);

// Shows `messageText` in yellow on blue, pauses (a key ends the pause and stays waiting), then
// blanks the row. An empty text shows nothing and returns at once.
void showMessage(Console& console, std::string_view messageText);

}  // namespace vx
