// What the end-to-end runs of the Linux and the Windows build check alike.
#pragma once

#include <gtest/gtest.h>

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

// Whether `name` is a command on the PATH.
bool haveCommand(const std::string& name);
// What fails a test for want of `tool`, naming its Debian `package`; empty when it is there.
std::string missingTool(const std::string& tool, const std::string& package);

// A scratch folder of the test's own (`prefix`, the process and the test's name) holding a copy of
// the example image as DTMF-ZEL.HEX; removed afterwards.
class ExampleImageFolder : public ::testing::Test {
 protected:
  explicit ExampleImageFolder(const std::string& prefix) : prefix_(prefix) {}
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir;

 private:
  std::string prefix_;
};

// An independent Intel HEX checker: srec_cat exits 0 only when every checksum holds.
bool srecordAccepts(const std::filesystem::path& image);

// From the first prompt: a refused minutes value shows its message centred on row 23 with the
// beep, a key during the message ends it and starts the repeated entry, and Escape ends the run.
void expectRefusedValueAskedAgain(PtyScreen& pty);

}  // namespace vx::e2e
