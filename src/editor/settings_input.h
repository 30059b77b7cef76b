// Where --apply reads its settings from: a file, a pipe, or standard input for "-".
#pragma once

#include <string>

#include "image/safe_file.h"

namespace vx {

// The name that stands for standard input, and how messages call it.
inline constexpr const char* kStandardInputName = "-";
inline constexpr const char* kStandardInputShown = "standard input";

// Opens `path` ("-": standard input) for reading to its end. A regular file or a pipe is taken;
// what would wait for ever or never end (a terminal, a device) and what is no file at all (a
// directory, a socket) is refused by its kind. Throws SystemFailure with the reason, without the
// name: "a device, not a file or a pipe".
FileDescriptor openSettingsInput(const std::string& path);

}  // namespace vx
