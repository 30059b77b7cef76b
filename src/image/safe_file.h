// The image subsystem's file layer: checked system calls, streaming I/O and the atomic replace.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/eeprom_cells.h"
#include "image/file_stamp.h"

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

// A failure whose message already names what it concerns ("DTMF-ZEL.HEX~: Is a directory",
// "another save of img.hex is under way"): shown as it stands, no image name put in front.
class NamedFailure : public SystemFailure {
 public:
  using SystemFailure::SystemFailure;
};
// A failure after the new image took the old one's place: the image holds the new content, and
// the message says so ("img.hex is saved, but ...").
class SavedButFailure : public NamedFailure {
 public:
  using NamedFailure::NamedFailure;
};

// The SavedButFailure's message when the previous image, under its second name `kept`, could not
// take the old backup's place (`why`): "img.hex is saved, but img.hex~: Input/output error; the
// previous image is kept as actual.hex~, the older img.hex~ is unchanged".
std::string backupKeptMessage(const std::string& saved, const std::string& backup,
                              const std::string& why, const std::string& kept, bool hadBackup);

// The identity, size and time stamps of an open file. Throws SystemFailure.
FileStamp stampOf(int fd);
// The stamp of the file `path` names (links followed); not known when it cannot be looked at.
FileStamp stampOfPath(const std::string& path);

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
// True when the file opens for reading; nothing is read.
bool fileExists(const std::string& name);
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

// How long a save waits for another one in the same directory before it gives up.
inline constexpr int kSaveWaitMilliseconds = 3000;

// One save at a time in a directory: the temporary file `name` there, and the backup's names,
// belong to the save that holds this lock, which other saves wait for (kSaveWaitMilliseconds)
// before they give up with "another save of <shown> is under way" (NamedFailure). A save that
// died holds no lock, so what it left behind is removed by the next one; a live save's file is
// never touched. POSIX: flock on the directory. Windows: the temporary file itself, open with no
// sharing, which no other program can then open, remove or rename.
// An existing entry `name` that is one of the files in `keep` (the image, an output; compared by
// identity, never by name) is refused: "<kept shown> is <name>, the name of the temporary file".
struct KeptFile {
  std::string path;   // as the system finds it
  std::string shown;  // as the user gave it
};
class SaveLock {
 public:
  SaveLock(const std::string& directory, const std::string& name, const std::string& shown,
           const std::vector<KeptFile>& keep);
  ~SaveLock();
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

  const std::string& directory() const { return directoryName_; }
  const std::string& name() const { return name_; }

 private:
  friend class ReplacementFile;
  std::string directoryName_;
  std::string name_;
  std::vector<KeptFile> keep_;
  FileDescriptor directory_;  // POSIX: the locked directory
  FileDescriptor held_;       // Windows: the temporary file, open with no sharing
  bool existed_ = false;      // Windows: the temporary name was there before
};

// A new file in the locked directory under the lock's name, meant to replace a file there in one
// atomic rename. Creation first removes an existing entry of that name as a name (a link is
// removed, never followed; a directory cannot be and fails with "actual.hex: Is a directory"),
// then creates the file exclusively without following links, with the permission bits of `like`
// (where the file system can hold them) and its owner and group. When the new file cannot have
// that owner and group (the image belongs to someone else), it is removed again and
// SystemFailure says so. A directory that refuses the new file is named in the message.
// A file the lock keeps that is the new file itself (an output named ACTUAL.HEX where names are
// not case-sensitive) is refused as the lock refuses it, and the new file removed again.
// Unless renamed or kept, the destructor removes it again.
//
// After the rename the image is new whatever follows; a failure then is a SavedButFailure.
class ReplacementFile {
 public:
  ReplacementFile(SaveLock& lock, const struct stat& like);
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
  // As replace, and the old `target` is kept as `backup`: first a second name of it is made
  // exclusively under a name of our own (never one that exists: the image or a user's file), the
  // new file takes the image's place, and only then is that name renamed over an old `backup`.
  // A failure before the image is replaced leaves the image and the old `backup` exactly as they
  // were, with no name left behind; a failure of the last step is a SavedButFailure that leaves
  // the old `backup` and the previous image under its second name, which the message gives.
  void replaceKeeping(const std::string& target, const std::string& backup);
  // Flushes and closes the file and gives it the name `target`, which must not exist yet (a
  // hard link, then the temporary name removed). Throws SystemFailure with EEXIST's message when
  // it does; the new file is removed and `target` untouched.
  void publish(const std::string& target);

 private:
  // Throws when one of the lock's kept files is the new file (compared by identity).
  void refuseKeptFiles() const;
  void renameOver(const std::string& target);
  // `shown` is the saved file's name for a SavedButFailure.
  void flushDirectory(const std::string& shown);
  void finish();
  // Closes and removes the new file unless it was renamed or kept.
  void discard();

  SaveLock& lock_;
  FileDescriptor file_;
  std::string name_;
  bool created_ = false;
  bool settled_ = false;
};

}  // namespace vx
