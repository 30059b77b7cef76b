// Runs of the real binary without a terminal for the tests that pin the program's rules.
#include "e2e/rule_runs.h"

#include <stdlib.h>

#include <cstdio>
#include <stdexcept>

#include "e2e/pty_screen.h"
#include "e2e/shared_runs.h"
#include "support/hex_fixture.h"
#include "support/scratch_files.h"

namespace vx::e2e {

namespace fs = std::filesystem;

std::string shellWord(const std::string& text) {
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

ProgramRun runInFolder(const fs::path& dir, const std::string& command,
                       const std::string& environment) {
  const fs::path err = dir / ".stderr";
  const std::string line = "cd " + shellWord(dir.string()) +
                           " && VX=" + shellWord(VOSTRELIX_BINARY) + " " + environment +
                           " ASAN_OPTIONS=detect_leaks=0 sh -c " + shellWord(command) + " 2>" +
                           shellWord(err.string());
  const ShellOutput run = runShellLine(line);
  ProgramRun r{run.status, run.out, fs::exists(err) ? fileText(err) : ""};
  fs::remove(err);
  return r;
}

void expectRefused(const ProgramRun& run, const std::string& err) {
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, err);
}

nlohmann::json summaryOf(const fs::path& dir, const std::string& name) {
  const ProgramRun run = runInFolder(dir, "$VX --show --json " + shellWord(name));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return nlohmann::json::parse(run.out, nullptr, false);
}

std::string hexRecord(int address, int type, const std::vector<int>& bytes) {
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(bytes.size()),
                static_cast<unsigned>(address), static_cast<unsigned>(type));
  std::string body = head;
  for (const int byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(byte));
    body += digits;
  }
  return test::withChecksum(body);
}

std::vector<std::string> exampleLines() {
  const std::string text = exampleImage();
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

void RuleFolder::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "vx-rules-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir = pattern;
}

void RuleFolder::TearDown() {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

void RuleFolder::put(const std::string& name, const std::string& bytes) const {
  test::writeFile(dir / name, bytes);
}

std::string RuleFolder::read(const std::string& name) const {
  return fileText(dir / name);
}

}  // namespace vx::e2e
