// The image subsystem's file layer: checked system calls, streaming I/O and the atomic replace.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The platform's own part: its table of system calls (the seam tests fail calls through) and
// its SignalShield; the build picks the platform's folder.
#include "file_calls.h"

namespace vx {

// The real system calls.
FileCalls realFileCalls();
// The table in use; starts as realFileCalls().
FileCalls& fileCalls();

// Throws SystemFailure with the system's message for `error` (strerror).
[[noreturn]] void throwSystemFailure(int error);

// An open file descriptor, closed when it goes out of scope.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  int release();
  // Closes now and reports a failed close. Afterwards the descriptor is closed either way.
  void close();

 private:
  int fd_ = -1;
};

// Opens `path` for reading (following links) and fills `status`. A FIFO or a device would hang
// the open or the read, or never end: anything but a regular file is refused before it is opened
// and again once it is open, a directory with EISDIR, anything else with "<name> is not a regular
// file", `name` being the image's name as the user gave it. Throws SystemFailure.
FileDescriptor openRegularFile(const std::string& path, const std::string& name,
                               struct stat& status);
// openRegularFile of `name` under its own name.
FileDescriptor openForReading(const std::string& name);
// Up to `size` bytes, EINTR retried; 0 at the end of the file. Throws SystemFailure.
std::size_t readSome(int fd, char* data, std::size_t size);
// All of `data`: short writes are continued and EINTR retried. Throws SystemFailure.
void writeAll(int fd, std::string_view data);

// A block that starts on a page boundary: the kernel copies to and from such memory several times
// faster than to a block that starts a few bytes in, as plain new[] gives it.
struct PageFree {
  void operator()(char* p) const;
};
using PageBlock = std::unique_ptr<char[], PageFree>;
// `size` is a multiple of 4096. Throws std::bad_alloc.
PageBlock allocatePageBlock(std::size_t size);

// Collects small pieces and writes them in large blocks with writeAll.
class OutputBuffer {
 public:
  explicit OutputBuffer(int fd);
  // Inline: it runs for every line of the image.
  void put(std::string_view data) {
    if (data.size() <= kBlock - used_) {
      std::memcpy(data_.get() + used_, data.data(), data.size());
      used_ += data.size();
    } else {
      putLarge(data);
    }
  }
  void flush();

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  void putLarge(std::string_view data);
  int fd_;
  PageBlock data_;
  std::size_t used_ = 0;
};

// The file that a name really stands for: the name itself, or for a symbolic link the fully
// resolved target (realpath). `directory` and `base` split `path` at its last slash.
struct ImageLocation {
  std::string path;
  std::string directory;
  std::string base;
};
// Throws SystemFailure when the name or a link's target cannot be found.
ImageLocation locateImage(const std::string& name);
// `name` split at its last slash as it stands, whether or not it exists ("." without a slash).
ImageLocation splitPath(const std::string& name);

// The save's refusal, before anything is written, when a replacement of the image `name` (a
// link's target) could not keep the image's owner and group: someone else's image that the
// caller may write would become the caller's. Empty when the replacement can keep them.
std::string ownerRefusal(const std::string& name);

// `like` as a new file of the caller's own should have it, whoever owns the original: owner and
// group the caller's, and no set-id bits, which would then mean another owner's rights.
struct stat ownStatus(const struct stat& like);

// A new file in `directory` under `name`, meant to replace a file there in one atomic rename.
// Creation first removes an existing entry `name` as a name (a link is removed, never followed;
// a directory cannot be and fails with EISDIR), then creates the file exclusively without
// following links, with the permission bits of `like` (where the file system can hold them) and
// its owner and group. When the new file cannot have that owner and group (the image belongs to
// someone else), it is removed again and SystemFailure says so.
// Unless renamed or kept, the destructor removes it again.
class ReplacementFile {
 public:
  ReplacementFile(const std::string& directory, const std::string& name, const struct stat& like);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  int fd() const { return file_.get(); }
  // Flushes the content to the disk and closes the file, which then stays under its name.
  void keep();
  // Flushes and closes the file, renames it over `target` (a name in the same directory) in one
  // atomic step, and flushes the directory. Throws SystemFailure; a failure before the rename
  // leaves `target` untouched and removes the new file.
  void replace(const std::string& target);
  // As replace, and first the old `target` gets the second name `backup` (a hard link made under
  // the new file's name with "~" added, then renamed over an old `backup`), so that the old image
  // is kept whole once the new file takes its place; a failure before leaves the old `backup`.
  void replaceKeeping(const std::string& target, const std::string& backup);
  // Flushes and closes the file and gives it the name `target`, which must not exist yet (a
  // hard link, then the temporary name removed). Throws SystemFailure with EEXIST's message when
  // it does; the new file is removed and `target` untouched.
  void publish(const std::string& target);

 private:
  void renameOver(const std::string& target);
  void flushDirectory();
  void finish();
  // Closes and removes the new file unless it was renamed or kept.
  void discard();

  FileDescriptor directory_;
  FileDescriptor file_;
  std::string name_;
  bool created_ = false;
  bool settled_ = false;
};

}  // namespace vx
