// What the shared code needs to know of the system it runs on, answered per platform.
#pragma once

#include <string>
#include <vector>

namespace vx {

// Whether text written to standard output is read as UTF-8 (the locale's or the console's
// character set).
bool outputIsUtf8();

// The command line's arguments after the program's name, as UTF-8, whatever the system's own
// character set for them is.
std::vector<std::string> commandArguments(int argc, char** argv);

}  // namespace vx
