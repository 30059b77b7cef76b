// Fuzzes the DOS line reader with arbitrary bytes, in one read, in short reads and through a file.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/eeprom_cells.h"
#include "image/image_reader.h"
#include "image/line_scanner.h"
#include "image/safe_file.h"

namespace {

using vxfuzz::show;

class Collect : public vx::LineSink {
 public:
  void text(std::string_view piece) override { current_.append(piece); }
  void end() override {
    lines.push_back(current_);
    current_.clear();
  }
  // Text handed over without the end that would make it a line.
  const std::string& dangling() const { return current_; }
  std::vector<std::string> lines;

 private:
  std::string current_;
};

// read() cut down to the sizes a pipe or a slow device might hand back, so that a CR LF pair,
// a NUL or a Ctrl-Z can fall on the border between two reads. Served from memory: a system call
// per byte would make this the slowest part of the fuzzer.
class ShortReads {
 public:
  ShortReads(std::string_view bytes, std::vector<std::size_t> sizes)
      : bytes_(bytes), sizes_(std::move(sizes)) {
    saved_ = vx::fileCalls().read;
    if (sizes_.empty()) return;
    vx::fileCalls().read = [this](int, void* data, std::size_t size) -> ssize_t {
      std::size_t n = std::min({size, sizes_[next_++ % sizes_.size()], bytes_.size() - at_});
      std::memcpy(data, bytes_.data() + at_, n);
      at_ += n;
      return static_cast<ssize_t>(n);
    };
  }
  ~ShortReads() { vx::fileCalls().read = saved_; }

 private:
  std::string_view bytes_;
  std::vector<std::size_t> sizes_;
  std::size_t next_ = 0;
  std::size_t at_ = 0;
  std::function<ssize_t(int, void*, std::size_t)> saved_;
};

int memoryFile(std::string_view bytes) {
  int fd = ::memfd_create("vx-fuzz-lines", MFD_CLOEXEC);
  if (fd < 0) vxfuzz::fail("memfd_create failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) vxfuzz::fail("memfd write failed");
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) vxfuzz::fail("memfd seek failed");
  return fd;
}

// Scans `bytes`; with `askAfterEnd` also has the scanner look past the first Ctrl-Z and checks
// its answer against the model.
std::vector<std::string> scan(std::string_view bytes, std::vector<std::size_t> readSizes,
                              bool askAfterEnd, const char* how) {
  int fd = memoryFile(bytes);
  Collect sink;
  bool afterEnd = false;
  try {
    ShortReads reads(bytes, std::move(readSizes));
    vx::scanLines(fd, sink, askAfterEnd ? &afterEnd : nullptr);
  } catch (const vx::SystemFailure& e) {
    vxfuzz::fail(std::string(how) + ": scanLines threw on a memory file: " + e.what());
  }
  ::close(fd);
  VX_CHECK(sink.dangling().empty(),
           std::string(how) + ": text delivered without a line end: " + show(sink.dangling()));
  if (askAfterEnd)
    VX_CHECK(afterEnd == vxfuzz::dataAfterEnd(bytes),
             std::string(how) + ": data after the Ctrl-Z reported as " + std::to_string(afterEnd));
  return sink.lines;
}

// Walks the raw bytes alongside the delivered lines: each line must be the next bytes with NULs
// skipped, followed by its line end (CR, and the LF directly after it), and the last may stop
// at the end of the file or a Ctrl-Z only when it is not empty. Nothing may be left over.
void checkReassembly(std::string_view bytes, const std::vector<std::string>& lines,
                     const char* how) {
  std::size_t p = 0;
  auto skipNul = [&] {
    while (p < bytes.size() && bytes[p] == '\0') ++p;
  };
  auto atEnd = [&] { return p == bytes.size() || bytes[p] == '\x1A'; };
  const std::string where = std::string(how) + ": ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    for (std::size_t c = 0; c < line.size(); ++c) {
      skipNul();
      VX_CHECK(!atEnd() && bytes[p] == line[c], where + "line " + std::to_string(i + 1) + " " +
                                                    show(line) + " is not in the file at byte " +
                                                    std::to_string(p));
      ++p;
    }
    skipNul();
    if (atEnd()) {
      VX_CHECK(i + 1 == lines.size(), where + "a line after the end of the file");
      VX_CHECK(!line.empty(), where + "an empty unterminated last line was delivered");
    } else {
      VX_CHECK(bytes[p] == '\r', where + "line " + std::to_string(i + 1) + " " + show(line) +
                                     " stops before byte " + std::to_string(p) +
                                     ", which is no CR");
      ++p;
      if (p < bytes.size() && bytes[p] == '\n') ++p;
    }
  }
  skipNul();
  VX_CHECK(atEnd(), where + "bytes from " + std::to_string(p) + " on were never delivered");
}

void checkLines(std::string_view bytes, const std::vector<std::string>& lines,
                const std::vector<std::string>& expected, const char* how) {
  const std::size_t cut = std::min(bytes.find('\x1A'), bytes.size());
  std::size_t delivered = 0;
  for (const auto& line : lines) {
    VX_CHECK(line.find('\r') == std::string::npos, std::string(how) + ": CR in " + show(line));
    VX_CHECK(line.find('\0') == std::string::npos, std::string(how) + ": NUL in " + show(line));
    VX_CHECK(line.find('\x1A') == std::string::npos,
             std::string(how) + ": Ctrl-Z in " + show(line));
    delivered += line.size();
  }
  VX_CHECK(delivered <= cut,
           std::string(how) + ": more characters than the file holds before its Ctrl-Z");
  checkReassembly(bytes, lines, how);
  if (lines != expected) {
    std::string diff = std::string(how) + ": " + std::to_string(lines.size()) + " lines, model " +
                       std::to_string(expected.size());
    for (std::size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
      const std::string got = i < lines.size() ? lines[i] : "<none>";
      const std::string want = i < expected.size() ? expected[i] : "<none>";
      if (got != want) {
        diff += "; first difference at line " + std::to_string(i + 1) + ": " + show(got) +
                " vs model " + show(want);
        break;
      }
    }
    vxfuzz::fail(diff);
  }
}

// Read sizes from a small generator seeded by the input, so each input keeps its own pattern.
std::vector<std::size_t> readPattern(std::string_view bytes) {
  std::uint32_t state = 2166136261u;
  for (unsigned char c : bytes.substr(0, 64)) state = (state ^ c) * 16777619u;
  state ^= static_cast<std::uint32_t>(bytes.size());
  std::vector<std::size_t> sizes(13);
  for (auto& s : sizes) {
    state = state * 1103515245u + 12345u;
    s = 1 + (state >> 16) % 9;
  }
  return sizes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vxfuzz::enterPrivateDirectory(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = vxfuzz::dosLines(bytes);

  checkLines(bytes, scan(bytes, {}, false, "scanLines"), expected, "scanLines");
  checkLines(bytes, scan(bytes, {}, true, "scanLines, after end"), expected,
             "scanLines, after end");
  checkLines(bytes, scan(bytes, {1}, true, "scanLines, 1-byte reads"), expected,
             "scanLines, 1-byte reads");
  checkLines(bytes, scan(bytes, readPattern(bytes), true, "scanLines, short reads"), expected,
             "scanLines, short reads");

  // readLines by name, as the image reader's callers use it.
  vxfuzz::writeBytes("lines.bin", bytes);
  std::vector<std::string> byName;
  try {
    vx::readLines("lines.bin", [&](std::string_view line) { byName.emplace_back(line); });
  } catch (const vx::SystemFailure& e) {
    vxfuzz::fail(std::string("readLines threw on a plain file: ") + e.what());
  }
  checkLines(bytes, byName, expected, "readLines");
  return 0;
}
