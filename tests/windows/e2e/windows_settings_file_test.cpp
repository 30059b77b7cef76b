// --apply of vostrelix.exe under Wine with the settings files Windows users make: UTF-16 as
// Windows PowerShell 5.1's ">" writes it, and the refusals a script must be able to read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "e2e/pty_screen.h"
#include "e2e/shared_runs.h"
#include "support/scratch_files.h"

namespace vx::e2e {
namespace {

namespace fs = std::filesystem;

std::string environment(const char* name, const char* otherwise = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : otherwise;
}

// The Windows binary through Wine, its output through a pipe; the exit status is the program's.
PtyOptions underWine(std::vector<std::string> args) {
  PtyOptions options;
  options.program = VOSTRELIX_WINDOWS_BINARY;
  options.launcher = {"/bin/bash", "-c", "set -o pipefail; \"$0\" \"$@\" | cat",
                      environment("VOSTRELIX_WINE", "/usr/lib/wine/wine64")};
  options.args = std::move(args);
  options.env = {{"WINEPREFIX", environment("WINEPREFIX")}, {"WINEDEBUG", "-all"}};
  return options;
}

// UTF-16 little-endian with its byte-order mark and CR LF line ends, of ASCII text.
std::string powerShellFile(const std::string& lines) {
  std::string out = "\xFF\xFE";
  for (char c : lines) {
    if (c == '\n') out += std::string("\r\0", 2);
    out += std::string{c, '\0'};
  }
  return out;
}

struct SettingsCase {
  const char* name;
  std::string bytes;  // the settings file; empty for none
  int status;
  const char* shown;  // a line the run prints, on both builds
};

class WindowsSettingsFile : public testing::Test, public testing::WithParamInterface<SettingsCase> {
 protected:
  void SetUp() override {
    if (environment("WINEPREFIX").empty())
      GTEST_FAIL() << "WINEPREFIX is not set: run these through scripts/test_windows.sh";
  }
};

// Both builds read the file alike: the same status, the same lines, the same image afterwards.
TEST_P(WindowsSettingsFile, IsReadAsThePosixBuildReadsIt) {
  const SettingsCase& c = GetParam();
  const fs::path file =
      fs::temp_directory_path() / ("vostrelix-" + std::to_string(::getpid()) + ".json");
  std::vector<std::string> args = {"--apply", "."};
  if (!c.bytes.empty()) {
    test::writeFile(file, c.bytes);
    args[1] = file.string();
  }
  PtyOptions posix;
  posix.args = args;
  const Outcome windows = outcomeOf(underWine(args));
  const Outcome expected = outcomeOf(posix);
  fs::remove(file);
  ASSERT_TRUE(windows.status.has_value());
  EXPECT_TRUE(exitedWith(*windows.status, c.status)) << windows.screen;
  EXPECT_TRUE(exitedWith(*expected.status, c.status)) << expected.screen;
  EXPECT_NE(windows.screen.find(c.shown), std::string::npos) << windows.screen;
  EXPECT_EQ(windows.screen, expected.screen);
  EXPECT_EQ(windows.files, expected.files);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowsSettingsFile,
    testing::Values(SettingsCase{"PowerShellUtf16",
                                 powerShellFile("{\n  \"ch3.key\": \"7\",\n  \"minutes\": 45\n}\n"),
                                 0, "ch3.key 3 -> 7"},
                    // What "vostrelix --show --json > settings.json" leaves in PowerShell 5.1.
                    SettingsCase{
                        "PowerShellSummary",
                        powerShellFile("{\n  \"image\": \"DTMF-ZEL.HEX\",\n  \"settings\": {\n    "
                                       "\"ch1.key\": \"*\",\n    \"ch2.reply\": \"#\"\n  },\n  "
                                       "\"records\": 8,\n  \"warnings\": []\n}\n"),
                        0, "ch1.key 1 -> *"},
                    SettingsCase{"PowerShellSyntaxError",
                                 powerShellFile("{\n  \"ch3.key\": \"7\"\n  \"minutes\": 45\n}\n"),
                                 1, ": line 3, column 3: syntax error while parsing object"},
                    SettingsCase{"ADirectory", "", 1, ".: Is a directory"}),
    [](const testing::TestParamInfo<SettingsCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx::e2e
