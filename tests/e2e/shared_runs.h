// What the end-to-end runs of the Linux and the Windows build check alike.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "e2e/pty_screen.h"

namespace vx::e2e {

extern const std::string kSavedMessage;  // row 20 after a save

// What a run leaves: its exit status, what it showed, and every file of its folder.
struct Outcome {
  std::optional<int> status;
  std::string screen;
  std::map<std::string, std::string> files;
};
Outcome outcomeOf(PtyOptions options);

// `line` run by the shell: its exit status (-1 when it did not exit) and its standard output.
struct ShellOutput {
  int status = -1;
  std::string out;
};
ShellOutput runShellLine(const std::string& line);

// An independent Intel HEX checker: srec_cat exits 0 only when every checksum holds.
bool srecordAccepts(const std::filesystem::path& image);

// From the first prompt: a refused minutes value shows its message centred on row 23 with the
// beep, a key during the message ends it and starts the repeated entry, and Escape ends the run.
void expectRefusedValueAskedAgain(PtyScreen& pty);

}  // namespace vx::e2e
