// What tells one file from another, and a file from itself after another program changed it.
#pragma once

#include <cstdint>

namespace vx {

// The file system's own identity of a file (device and inode; on Windows the volume serial and
// the file ID) with its size and time stamps. Names are not compared: a name can be spelt many
// ways (case, links), an identity only one.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds (Windows: 100 ns units)
  std::int64_t changed = 0;   // the status change (Windows: the creation time)
  bool known = false;         // false until a file has been looked at

  bool sameFile(const FileStamp& other) const {
    return known && other.known && device == other.device && file == other.file;
  }
  // The same file with the same size and modification time: its content not written since,
  // whatever changed its status (a name added or removed).
  bool contentUnchangedSince(const FileStamp& other) const {
    return sameFile(other) && size == other.size && modified == other.modified;
  }
  // The same file, and nothing written to it since.
  bool unchangedSince(const FileStamp& other) const {
    return sameFile(other) && size == other.size && modified == other.modified &&
           changed == other.changed;
  }
};

}  // namespace vx
