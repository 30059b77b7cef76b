// Runs of the real binary without a terminal for the tests that pin the program's rules: a
// folder of its own per test, a run's exit status and both outputs, images built record by record.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vx::e2e {

struct ProgramRun {
  int status = -1;  // -1 when the run did not exit
  std::string out;
  std::string err;
};

// Runs `command` by the shell in `dir` with the binary as $VX and `environment` (NAME=word ...),
// by default the C.UTF-8 locale.
ProgramRun runInFolder(const std::filesystem::path& dir, const std::string& command,
                       const std::string& environment = "LC_ALL=C.UTF-8");

// A scripted run that was refused: exit status 1, nothing on standard output, `err` on standard
// error.
void expectRefused(const ProgramRun& run, const std::string& err);

// `text` as one word for the shell.
std::string shellWord(const std::string& text);

// The summary `--show --json` prints of the image `name` in `dir`; a failed run fails the test.
nlohmann::json summaryOf(const std::filesystem::path& dir, const std::string& name);

// An Intel HEX record of `type` at `address` carrying `bytes`, its checksum worked out here.
std::string hexRecord(int address, int type, const std::vector<int>& bytes);

// The example image's lines, without their line ends.
std::vector<std::string> exampleLines();
// `lines`, each ended by `end`.
std::string joinLines(const std::vector<std::string>& lines, const std::string& end);

// A fresh folder for each test, removed after it.
class RuleFolder : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void put(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  std::filesystem::path dir;
};

}  // namespace vx::e2e
