// Shared helpers of the image tests: a scratch directory, files, records and child processes.
#include "image_test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "image/address_reader.h"

namespace vx::test {

void ScratchDirectory::SetUp() {
  // Comes first, as `dir_` is taken from the new directory. gtest runs SetUp for each test, so no
  // test sees another's files.
  scratch_.emplace();
  dir_ = scratch_->path().string();
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still exists here.
  return ::lstat(path.c_str(), &st) == 0;
}

bool isSymlink(const std::string& path) {
  struct stat st {};
  // With stat the link would be followed and its target described instead.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string fixtureImage() {
  return readFile(std::string(VOSTRELIX_SOURCE_DIR) + "/tests/image/fixtures/DTMF-ZEL.HEX");
}

std::string hexLine(int address, int type, const std::vector<int>& bytes) {
  // The count is taken from the data, which may have up to 255 bytes; only the low 16 bits of the
  // address are kept.
  std::vector<int> all{static_cast<int>(bytes.size()), (address >> 8) & 255, address & 255, type};
  all.insert(all.end(), bytes.begin(), bytes.end());
  int sum = 0;
  char digits[3];
  std::string line = ":";
  for (int b : all) {
    sum += b;
    std::snprintf(digits, sizeof digits, "%02X", b & 255);
    line += digits;
  }
  // The last % 256 turns 256 into 00. For hexLine(0, 4, {0, 1}) the sum is 2 + 4 + 1 = 7, so the
  // line is ":020000040001F9".
  std::snprintf(digits, sizeof digits, "%02X", (256 - sum % 256) % 256);
  return line + digits;
}

std::string eepromLine(int slot, const std::vector<int>& eeprom) {
  std::vector<int> words;
  for (int b : eeprom) {
    // Each EEPROM byte is the low half of a program word with a high half of 00. Eight bytes thus
    // give 16 data bytes and a line of 43 characters; slot 2 lies at 4210h.
    words.push_back(b);
    words.push_back(0);
  }
  return hexLine(0x4200 + 0x10 * (slot - 1), 0, words);
}

EepromCells cellsOf(const std::vector<int>& bytes) {
  EepromCells cells;
  char digits[3];
  // Stops at the shorter of the two; cells without a byte keep their initial value.
  for (std::size_t i = 0; i < bytes.size() && i < cells.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i] & 255);
    cells[i] = digits;
  }
  return cells;
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int pipeFds[2];
  // Close-on-exec shuts both pipe ends in the new program; the copy made on its standard output
  // stays open.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    // Error output is thrown away and standard input is at its end at once, so the program cannot
    // wait for a terminal.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDERR_FILENO);
    ::dup2(null, STDIN_FILENO);
    // _exit skips the exit handlers and buffered output inherited from the parent. 126 marks a
    // failed setup, 127 a program that did not start.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    if (options.fileSize) {
      struct rlimit limit {};
      // A write beyond this limit raises SIGXFSZ, which by default ends the program and then shows
      // in `signal`.
      limit.rlim_cur = limit.rlim_max = *options.fileSize;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<char*> args;
    // execvp wants char*; the strings belong to `argv`, which lives until the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  ProcessResult result;
  char block[4096];
  // Read to the end before waiting: a child with more output than the pipe holds would block, and
  // both would wait for each other. The end comes only because the parent has closed its write
  // end.
  for (;;) {
    ssize_t got = ::read(pipeFds[0], block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.out.append(block, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  // Repeated after an interruption, as the child would otherwise stay uncollected and `status`
  // unset.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

bool haveProgram(const std::string& program) {
  // `command -v` is built into the shell, hence sh. The name becomes shell text, so it must be a
  // plain one.
  return runProcess({"sh", "-c", "command -v " + program}).exitCode == 0;
}

void onEverySearchAndReadSize(const std::function<void()>& check) {
  for (RecordSearch search : {RecordSearch::plain, RecordSearch::avx2}) {
    if (!useRecordSearch(search)) continue;  // not on this processor
    // One byte splits everything, 45 is a 43-character record with its CR LF, and 4099 moves the
    // boundaries through the records.
    for (std::size_t readSize :
         {std::size_t{0}, std::size_t{1}, std::size_t{45}, std::size_t{4099}}) {
      SCOPED_TRACE("search " + std::to_string(static_cast<int>(search)) + ", reads of " +
                   std::to_string(readSize) + " bytes (0: as the system gives them)");
      ScopedFileCalls scoped;
      auto realRead = fileCalls().read;
      if (readSize != 0)
        fileCalls().read = [realRead, readSize](int fd, void* data, std::size_t) {
          return realRead(fd, data, readSize);
        };
      // A failed ASSERT leaves only `check`, so the remaining combinations still run.
      check();
    }
  }
  // The choice of search outlives this call, so later tests get the fastest one back.
  useRecordSearch(fastestRecordSearch());
}

}  // namespace vx::test
