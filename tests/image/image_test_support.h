// Shared helpers of the image tests: a scratch directory, files, records and child processes.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/eeprom_cells.h"
#include "image/safe_file.h"
#include "support/eeprom_images.h"
#include "support/scratch_files.h"

namespace vx::test {

inline constexpr const char* kImage = "DTMF-ZEL.HEX";
// Eighty characters, as the credit text's line is.
inline constexpr std::string_view kCreditLine =
    "  Credit line of the image tests, eighty characters wide, in yellow on blue     ";

// Every test runs in a fresh directory of its own, which it leaves again at the end.
class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { scratch_.reset(); }
  const std::string& dir() const { return dir_; }

 private:
  std::optional<ScratchDir> scratch_;
  std::string dir_;
};

bool exists(const std::string& path);
bool isSymlink(const std::string& path);
// The bytes of the committed example image (tests/image/fixtures/DTMF-ZEL.HEX).
std::string fixtureImage();

// An Intel HEX line for `bytes` at `address`, checksum computed here, independently of the
// code under test.
std::string hexLine(int address, int type, const std::vector<int>& bytes);
// The data-EEPROM record at 4200h + 10h * (slot - 1) carrying `eeprom` (8 bytes, high bytes 00).
std::string eepromLine(int slot, const std::vector<int>& eeprom);
// The 64 cells as two upper-case hex digits each.
EepromCells cellsOf(const std::vector<int>& bytes);

// Lines joined with CR LF, each ended by one.
std::string crlf(const std::vector<std::string>& lines);

// Makes the `nth` call of one entry of the file layer's table fail with `error`; the others go to
// the real call.
template <typename Call>
void failNth(Call& entry, int nth, int error) {
  auto real = entry;
  auto count = std::make_shared<int>(0);
  entry = [real, count, nth, error](auto... args) {
    if (++*count == nth) {
      errno = error;
      return static_cast<decltype(real(args...))>(-1);
    }
    return real(args...);
  };
}

// Runs `check` on every step of the record search this processor has, each with reads of the
// system's own size and of 1, 45 and 4099 bytes, so that block edges fall anywhere; the fastest
// search is in use again afterwards.
void onEverySearchAndReadSize(const std::function<void()>& check);

struct ProcessResult {
  bool exited = false;
  int exitCode = -1;
  int signal = 0;  // the signal that ended it, when it did not exit
  std::string out;
};

struct ProcessOptions {
  std::string directory;                  // where it starts; the current one when empty
  std::optional<unsigned long> fileSize;  // RLIMIT_FSIZE in bytes
};

// Runs `argv` (argv[0] a path or a name looked up in PATH) and collects its standard output;
// standard error goes to the null device. Sanitizer leak checks are switched off in the child,
// since they cannot run under strace.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Whether `program` can be found in PATH.
bool haveProgram(const std::string& program);

}  // namespace vx::test
