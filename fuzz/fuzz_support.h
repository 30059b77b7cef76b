// Shared by the fuzzers: independent models of the file rules and a private working directory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "image/safe_file.h"

namespace vxfuzz {

// A property failure is a crash to libFuzzer: abort() leaves the input behind as an artifact.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "\n*** PROPERTY FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

#define VX_CHECK(cond, what)                                         \
  do {                                                               \
    if (!(cond)) ::vxfuzz::fail(std::string(#cond " -- ") + (what)); \
  } while (0)

// Bytes made readable for failure messages; long texts are cut.
inline std::string show(std::string_view s) {
  std::string out = "\"";
  std::size_t n = 0;
  for (unsigned char c : s) {
    if (++n > 200) {
      out += "...";
      break;
    }
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\" (" + std::to_string(s.size()) + " bytes)";
}

// The DOS line rules, kept deliberately naive so they are easy to check by eye: CR ends a line,
// an LF right after that CR (in the raw bytes) belongs to it, a lone LF is an ordinary character,
// NUL is dropped, Ctrl-Z ends the file, and an unterminated last line counts unless it is empty.
inline std::vector<std::string> dosLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t i = 0;
  while (i < bytes.size()) {
    char c = bytes[i++];
    if (c == '\x1A') break;
    if (c == '\0') continue;
    if (c == '\r') {
      lines.push_back(current);
      current.clear();
      if (i < bytes.size() && bytes[i] == '\n') ++i;
      continue;
    }
    current += c;
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

// Whether anything but padding (Ctrl-Z, NUL, CR, LF, blank, tab) follows the first Ctrl-Z: such
// an image is refused by the writer rather than saved cut short.
inline bool dataAfterEnd(std::string_view bytes) {
  const std::size_t mark = bytes.find('\x1A');
  if (mark == std::string_view::npos) return false;
  return bytes.find_first_not_of(std::string_view("\x1A\0\r\n \t", 6), mark) !=
         std::string_view::npos;
}

constexpr std::size_t kRecordChars = 43;

inline bool isEepromRecord(std::string_view line) {
  return line.size() == kRecordChars && line.substr(0, 5) == ":1042";
}

// 64 cells from the first 8 records in file order: characters 10-11, 14-15, ... 38-39 (from 1).
inline std::array<std::string, 64> cellsOf(const std::vector<std::string>& lines,
                                           std::vector<std::size_t>* recordLines = nullptr) {
  std::array<std::string, 64> cells;
  int slot = 0;
  for (std::size_t i = 0; i < lines.size() && slot < 8; ++i) {
    if (!isEepromRecord(lines[i])) continue;
    if (recordLines) recordLines->push_back(i);
    for (int m = 0; m < 8; ++m) cells[8 * slot + m] = lines[i].substr(9 + 4 * m, 2);
    ++slot;
  }
  return cells;
}

inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One checksum pair read the forgiving way: digits up to the first other character, none is 0.
inline int pairValue(char hi, char lo) {
  int h = hexDigit(hi);
  if (h < 0) return 0;
  int l = hexDigit(lo);
  return l < 0 ? h : 16 * h + l;
}

// The checksum of ":" and 40 characters, added up pair by pair.
inline std::string checksumOf(std::string_view body) {
  unsigned sum = 0;
  for (std::size_t at = 1; at + 1 < body.size() && at < 41; at += 2)
    sum += static_cast<unsigned>(pairValue(body[at], body[at + 1]));
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", (256u - sum % 256u) % 256u);
  return buf;
}

inline std::string hex2(int v) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

inline void writeBytes(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("cannot write " + path + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

inline bool readBytes(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) fail("cannot read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// While it lives, every read of the file layer returns at most `cap` bytes (0: no limit), as a
// pipe or a slow device may, so that line ends and records fall across the border of two reads.
class CappedReads {
 public:
  explicit CappedReads(std::size_t cap) : saved_(vx::fileCalls().read) {
    if (cap == 0) return;
    vx::fileCalls().read = [cap](int fd, void* data, std::size_t size) {
      return ::read(fd, data, std::min(size, cap));
    };
  }
  ~CappedReads() { vx::fileCalls().read = saved_; }
  CappedReads(const CappedReads&) = delete;
  CappedReads& operator=(const CappedReads&) = delete;

 private:
  std::function<ssize_t(int, void*, std::size_t)> saved_;
};

// A small number that depends on every byte of the input, for choices the input should not
// have to spell out.
inline std::size_t mix(std::string_view bytes, std::size_t range) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h % range;
}

inline std::string& privateDirectory() {
  static std::string dir;
  return dir;
}

// Makes a fresh temporary directory the current one, so the image code's fixed file names stay
// out of the caller's tree. libFuzzer opens the paths it was given after this, so relative paths
// on the command line are made absolute first, and artifacts default to the caller's directory
// rather than to a directory that is removed at exit.
inline void enterPrivateDirectory(int* argc, char*** argv) {
  namespace fs = std::filesystem;
  const fs::path caller = fs::current_path();
  static std::vector<std::string> storage;
  static std::vector<char*> args;
  bool hasArtifactPrefix = false;
  storage.reserve(static_cast<std::size_t>(*argc) + 1);
  for (int i = 0; i < *argc; ++i) {
    std::string a = (*argv)[i];
    auto absolute = [&](std::string_view value) { return (caller / fs::path(value)).string(); };
    if (i > 0 && !a.empty() && a[0] != '-') {
      a = absolute(a);
    } else {
      for (std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path=", "-dict="}) {
        if (a.rfind(flag, 0) == 0 && a.size() > flag.size() && a[flag.size()] != '/') {
          // path's operator/ keeps a trailing slash, so a prefix naming a directory stays one.
          a = std::string(flag) + absolute(std::string_view(a).substr(flag.size()));
        }
      }
      if (a.rfind("-artifact_prefix=", 0) == 0) hasArtifactPrefix = true;
    }
    storage.push_back(a);
  }
  if (!hasArtifactPrefix) storage.push_back("-artifact_prefix=" + caller.string() + "/");
  for (auto& s : storage) args.push_back(s.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(storage.size());
  *argv = args.data();

  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? tmp : (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  std::string templ = base + "/vx-fuzz-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) fail("mkdtemp in " + base + ": " + std::strerror(errno));
  privateDirectory() = templ;
  if (::chdir(templ.c_str()) != 0) fail("chdir " + templ + ": " + std::strerror(errno));
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(privateDirectory(), ignored);
  });
}

// The reading by address, kept as plain as the DOS rules above. Lines end at CR LF, CR or LF;
// Ctrl-Z ends the file. A record is a line of ":" and hex digit pairs whose count agrees; type 01
// without data ends the records, 02 and 04 set the upper address (all three at load address 0000);
// EEPROM cell i is the low byte at 4200h + 2i.
struct ModelLine {
  std::size_t offset;
  std::string text;
};

inline std::vector<ModelLine> addressLines(std::string_view bytes) {
  std::vector<ModelLine> lines;
  std::size_t start = 0, i = 0;
  for (; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1A') break;
    if (c != '\r' && c != '\n') continue;
    lines.push_back({start, std::string(bytes.substr(start, i - start))});
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < i) lines.push_back({start, std::string(bytes.substr(start, i - start))});
  return lines;
}

struct AddressModel {
  std::array<std::string, 64> cells;
  std::array<std::vector<std::size_t>, 64> places;  // offsets of each cell's digits
  std::vector<std::size_t> records;                 // offsets of the records with EEPROM bytes
  std::vector<std::size_t> lengths;
  bool conflict = false;
};

inline int hexDigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline AddressModel addressModel(std::string_view bytes) {
  AddressModel m;
  long base = 0;
  bool ended = false;
  for (const ModelLine& line : addressLines(bytes)) {
    const std::string& t = line.text;
    if (t.empty() || t[0] != ':' || t.size() < 11 || t.size() % 2 == 0) continue;
    std::vector<int> b;
    bool hex = true;
    for (std::size_t i = 1; i < t.size(); i += 2) {
      const int hi = hexDigitOf(t[i]), lo = hexDigitOf(t[i + 1]);
      hex = hex && hi >= 0 && lo >= 0;
      b.push_back(16 * hi + lo);
    }
    if (!hex || b.size() != static_cast<std::size_t>(b[0]) + 5 || ended) continue;
    const long address = 256L * b[1] + b[2];
    if (b[3] == 1 && b[0] == 0 && address == 0) ended = true;
    if ((b[3] == 2 || b[3] == 4) && b[0] == 2 && address == 0)
      base = (256L * b[4] + b[5]) << (b[3] == 2 ? 4 : 16);
    if (b[3] != 0) continue;
    bool carries = false;
    for (int k = 0; k < b[0]; ++k) {
      const long a = base + address + k - 0x4200;
      if (a < 0 || a >= 128) continue;
      carries = true;
      if (a % 2 == 1) continue;
      std::string& cell = m.cells[static_cast<std::size_t>(a / 2)];
      const std::size_t at = line.offset + 9 + 2 * static_cast<std::size_t>(k);
      if (cell.empty()) {
        cell = t.substr(9 + 2 * static_cast<std::size_t>(k), 2);
      } else if (hexDigitOf(cell[0]) * 16 + hexDigitOf(cell[1]) !=
                 b[4 + static_cast<std::size_t>(k)]) {
        m.conflict = true;
        continue;
      }
      m.places[static_cast<std::size_t>(a / 2)].push_back(at);
    }
    if (carries) {
      m.records.push_back(line.offset);
      m.lengths.push_back(t.size());
    }
  }
  return m;
}

// A raw EEPROM dump: exactly 64 bytes that do not begin with ":".
inline bool isRawDump(std::string_view bytes) {
  return bytes.size() == 64 && bytes[0] != ':';
}

}  // namespace vxfuzz
