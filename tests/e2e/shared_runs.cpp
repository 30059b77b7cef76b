// What the end-to-end runs of the Linux and the Windows build check alike.
#include "e2e/shared_runs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace vx::e2e {

// Runs a program or shell command to its end and gathers what it left for tests to compare.
// Terminal runs go through PtyScreen, while the other checks read a shell's exit status. The
// fixture gives each test a scratch folder, and the last function drives one whole dialogue up to
// exit.
const std::string kSavedMessage =
    "Updating DTMF-ZEL.HEX file... done!  Now program your PIC with new parameters";

Outcome outcomeOf(PtyOptions options) {
  PtyScreen pty(std::move(options));
  Outcome o;
  // Waiting first makes the screen and the files read below the final ones.
  o.status = pty.waitExit();
  o.screen = pty.screenText();
  for (const auto& entry : std::filesystem::directory_iterator(pty.workDir()))
    o.files[entry.path().filename().string()] = fileText(entry.path());
  return o;
}

ShellOutput runShellLine(const std::string& line) {
  ShellOutput r;
  std::FILE* p = popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  // Reading to the end before pclose keeps a command with much output from blocking on a full
  // pipe.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool haveCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string missingTool(const std::string& tool, const std::string& package) {
  return haveCommand(tool)
             ? ""
             : tool + " missing (Debian package " + package + "): scripts/test.sh installs it";
}

void ExampleImageFolder::SetUp() {
  dir = std::filesystem::temp_directory_path() /
        (prefix_ + "-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Process numbers are reused, so a killed run may have left a folder of this name.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the image is complete before the
  // test body starts.
  std::ofstream(dir / "DTMF-ZEL.HEX", std::ios::binary) << exampleImage();
}

void ExampleImageFolder::TearDown() {
  std::filesystem::remove_all(dir);
}

bool srecordAccepts(const std::filesystem::path& image) {
  const std::string command = "srec_cat '" + image.string() + "' -Intel -o /dev/null -Intel 2>&1";
  return std::system(command.c_str()) == 0;
}

// A failed ASSERT leaves only this function; the calling test goes on.
void expectRefusedValueAskedAgain(PtyScreen& pty) {
  pty.send("\r\r\r\r0\r");
  const std::string message =
      "TIMER value must be between 1\u00f7"
      "109 minutes interval!";
  // The message's 51 characters fill columns 14 to 64 of the 80.
  ASSERT_TRUE(pty.waitForText(23, message, 14)) << pty.screenText();
  EXPECT_EQ(pty.cell(23, 1).bg, Colour::indexed(4));
  EXPECT_EQ(pty.cell(23, 14).fg, Colour::indexed(11));
  EXPECT_GE(pty.bells(), 1);
  // A key during the message ends it; the prompt takes it as its first key.
  pty.send("9\r");
  // Once the next prompt shows, the 9 has been accepted and row 23 can be checked for blanks.
  ASSERT_TRUE(pty.waitForText(9, "CH#5 mode", 1)) << pty.screenText();
  EXPECT_EQ(pty.rowText(23), std::string(80, ' '));
  EXPECT_TRUE(pty.showsAt(7, "(actual=30):9", 0)) << pty.screenText();
  pty.send("\x1b");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
}

}  // namespace vx::e2e
