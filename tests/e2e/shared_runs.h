// What the end-to-end runs of the Linux and the Windows build check alike.
#pragma once

#include <filesystem>
#include <string>

#include "e2e/pty_screen.h"

namespace vx::e2e {

extern const std::string kSavedMessage;  // row 20 after a save

// An independent Intel HEX checker: srec_cat exits 0 only when every checksum holds.
bool srecordAccepts(const std::filesystem::path& image);

// From the first prompt: a refused minutes value shows its message centred on row 23 with the
// beep, a key during the message ends it and starts the repeated entry, and Escape ends the run.
void expectRefusedValueAskedAgain(PtyScreen& pty);

}  // namespace vx::e2e
