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
// The stamp of the file `path` names (links followed); not known when it is not there. POSIX:
// any other failure to look at it throws NamedFailure with its reason.
FileStamp stampOfPath(const std::string& path);

// What `path` is when it is there but is not a regular file: "directory", "device", "FIFO",
// "socket" or "symbolic link" (a link is not followed). Empty for a regular file and for no file.
// Throws NamedFailure with the reason when it cannot be looked at.
std::string otherKindOf(const std::string& path);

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
// One way to open a file for reading, as openRegularFile opens it: through its path, or in the
// directory a save has locked, so that a reader opening it several times finds the same file.
using FileOpener = std::function<FileDescriptor(struct stat&)>;
// openRegularFile of `name` under its own name, each time it is called.
FileOpener openerOf(const std::string& name);
// Whether `name` is there, looked at without opening it: anything but a regular file, or a file
// that cannot be looked at for another reason than its absence, counts as there. Not through the
// seam: a test that makes opening the image fail still finds that it exists.
bool fileExists(const std::string& name);
// Up to `size` bytes, EINTR retried; 0 at the end of the file. Throws SystemFailure.
std::size_t readSome(int fd, char* data, std::size_t size);
// Every byte from `fd` to its end, for files small enough to hold whole; once more than `limit`
// bytes have come, throws SystemFailure with `tooLarge`. Throws SystemFailure when reading fails.
std::string readToEnd(int fd, std::size_t limit, const std::string& tooLarge);
// All of `data`: short writes are continued and EINTR retried. Throws SystemFailure.
void writeAll(int fd, std::string_view data);

// A block that starts on a page boundary: the kernel copies to and from such memory several times
// faster than to a block that starts a few bytes in, as plain new[] gives it.
struct PageFree {
  std::size_t size = 0;
  void operator()(char* p) const;
};
using PageBlock = std::unique_ptr<char[], PageFree>;
// `size` is a multiple of 4096. The block last freed is given again: a run over many small images
// would otherwise map and unmap a fresh one for each. Throws std::bad_alloc.
PageBlock allocatePageBlock(std::size_t size);
// The platform's aligned allocation under allocatePageBlock. Throws std::bad_alloc.
char* allocatePageMemory(std::size_t size);
void freePageMemory(char* p);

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

// A key that two names of one file to be share, whether or not it exists yet: the identity of
// its folder (the folder's name, lexically normal, when it cannot be looked at) and its last
// part, compared as the platform compares names (without regard to case on Windows). So
// "units/a.hex", "./units/a.hex" and "link-to-units/a.hex" have one key.
std::string fileKey(const std::string& path);
// Whether the platform's file names are the same in upper and lower case.
bool namesIgnoreCase();

// The save's refusal, before anything is written, when a replacement of the image `name` (a
// link's target) could not keep the image's owner and group: someone else's image that the
// caller may write would become the caller's. Empty when the replacement can keep them.
std::string ownerRefusal(const std::string& name);

// `like` as a new file of the caller's own should have it, whoever owns the original: owner and
// group the caller's, and no set-id bits, which would then mean another owner's rights.
struct stat ownStatus(const struct stat& like);

// How long a save waits for another one in the same directory before it gives up.
inline constexpr int kSaveWaitMilliseconds = 3000;

// One try at the lock: taken; busy (held by another save), with the message to give instead of
// "another save ... is under way" should the wait end now; or tried again at once.
struct LockAttempt {
  enum { taken, busy, again } state = taken;
  std::string late;
};
// Tries `attemptOnce` until it takes the lock, every 10 ms while it is busy, for at most
// `waitMilliseconds`; then throws NamedFailure: the busy attempt's `late` message, or "another
// save of <shown> is under way".
void waitForLock(const std::function<LockAttempt()>& attemptOnce, const std::string& shown,
                 int waitMilliseconds);

// One save at a time in a directory: the temporary file `name` there, and the backup's names,
// belong to the save that holds this lock, which other saves wait for (kSaveWaitMilliseconds)
// before they give up with "another save of <shown> is under way" (NamedFailure). A save that
// died holds no lock, so what it left behind is removed by the next one; a live save's file is
// never touched.
// POSIX: flock on the directory; where the file system cannot lock (ENOLCK, EOPNOTSUPP, ENOSYS),
// the lock file `name`.lock made exclusively beside it, holding the process ID and host that own
// it, removed again by its owner, or by the next save on that host once that process is gone; any
// other failure of the lock refuses the save with its reason. Second names of a kept file that a
// run which died left (`name`, `name`~, `name`~1 to ~99) are removed first.
// Windows: the temporary file itself, open shared for reading only, which no other program can
// then write, remove or rename; and the kept files it replaces free to be, since the save before
// holds the file it renamed into place until it is flushed. One that stays held past the wait (a
// program reading it without sharing) refuses the save with the system's sharing message.
//
// An existing entry `name` that is one of the files in `keep` (the image, an output; compared by
// identity, never by name) is refused: "<kept shown> is <name>, the name of the temporary file".
// A look at a name that fails for any reason but its absence refuses the save with that reason.
struct KeptFile {
  std::string path;       // as the system finds it
  std::string shown;      // as the user gave it
  bool replaced = false;  // the save renames its new file over this one
};
class SaveLock {
 public:
  SaveLock(const std::string& directory, const std::string& name, const std::string& shown,
           const std::vector<KeptFile>& keep, int waitMilliseconds = kSaveWaitMilliseconds);
  ~SaveLock();
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

  const std::string& directory() const { return directoryName_; }
  const std::string& name() const { return name_; }
  // Throws NamedFailure when the lock is no longer this save's own (its lock file was removed or
  // replaced by another program). Called just before the new file takes a name.
  void confirmHeld() const;

  // The image this lock is for: `base` in the locked directory, the place resolved once. From
  // then on the save opens it there, never through its path again.
  void holdImage(const std::string& base) { imageBase_ = base; }
  const std::string& imageBase() const { return imageBase_; }
  // Whether taking the lock removed second names of a kept file, which changes that file's status
  // time (not its content or its modification time).
  bool removedSecondNames() const { return removedSecondNames_; }
  // The output the next file made under this lock replaces (one of many outputs of a directory
  // in a row): kept from then on instead of the one before.
  void keepInstead(const std::string& output) { keep_.back() = {output, output, true}; }
  // Holds `other` (the lock of another directory the save reads from) as long as this one.
  void alsoHold(std::unique_ptr<SaveLock> other) { alsoHeld_ = std::move(other); }
  // Throws NamedFailure ("<name>: File name too long") when the locked directory cannot hold an
  // entry called `name`: found out before anything is written, not at the last step.
  void requireNameFits(const std::string& name) const;
  // Whether `where` (a path resolved now) is still the image in the locked directory.
  bool holdsImage(const ImageLocation& where) const;
  // The image opened for reading in the locked directory, as openRegularFile opens it (`shown`
  // names it in a refusal). Throws SystemFailure.
  FileDescriptor openHeldImage(const std::string& shown, struct stat& status) const;
  // openHeldImage as an opener; the lock must outlive it.
  FileOpener heldImageOpener(const std::string& shown) const {
    return [this, shown](struct stat& status) { return openHeldImage(shown, status); };
  }
  // The stamp of the image in the locked directory; not known when it is not there.
  FileStamp heldImageStamp() const;

 private:
  friend class ReplacementFile;
  // POSIX: one try at the lock file, and the removal of one left by a process that is gone.
  LockAttempt attemptLockFile();
  bool removeDeadLockFile();
  void releaseLockFile() noexcept;
  // POSIX: refuses an existing entry `entry` in the locked directory that is one of the kept files.
  void refuseKeptEntry(const std::string& entry) const;
  // POSIX: `name`, `name`~ and `name`~1 to ~99 that are second names of a kept file, left by a
  // run that died, removed.
  void removeLeftoverSecondNames();
  // Windows: one try at opening the temporary file `path` (`wide` in UTF-16), shared for reading.
  LockAttempt attemptLock(const std::string& path, const std::wstring& wide);
  // Windows: the refusal ("<shown>: <the sharing message>") for the first kept file to be
  // replaced that is open anywhere, as a save holds the file it renamed into place until it is
  // flushed; empty when none is.
  std::string keptFileInUse() const;
  std::string directoryName_;
  std::string name_;
  std::vector<KeptFile> keep_;
  std::string shown_;
  std::string imageBase_;
  bool removedSecondNames_ = false;
  std::unique_ptr<SaveLock> alsoHeld_;
  FileDescriptor directory_;  // POSIX: the locked directory
  FileDescriptor lockFile_;   // POSIX: the lock file, where flock cannot lock
  FileStamp lockFileStamp_;
  FileDescriptor held_;   // Windows: the temporary file, shared for reading only
  bool existed_ = false;  // Windows: the temporary name was there before
};

// What one small step of the replace did: done, or the system's reason (`why`) it was not,
// `exists` when the name it was to make is taken.
struct ReplaceStep {
  bool done = true;
  bool exists = false;
  std::string why;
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
//
// The order of the steps is written once for every platform; each platform supplies the small
// steps on names in the locked directory (make a second name exclusively, move over, remove, the
// same-file test) and the refusals it can find out before anything is written.
class ReplacementFile {
 public:
  // Whether the directory's entries are flushed by the step that names the file, or once by the
  // caller (flushNames) for many files renamed under one lock.
  enum class NameFlush { now, later };

  // Under the lock's name, or under `name` in the locked directory (POSIX only: a file of a
  // batch), an existing entry of that name first refused as the lock refuses its own when it is
  // one of the kept files.
  ReplacementFile(SaveLock& lock, const struct stat& like, const std::string& name = {});
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  int fd() const { return file_.get(); }
  // `check` runs once the content is on the disk, just before the new file takes its name; what
  // it throws stops the save as a failure before the rename.
  void checkBeforeRename(std::function<void()> check) { beforeRename_ = std::move(check); }
  // Flushes the content to the disk and closes the file, which then stays under its name.
  void keep();
  // Flushes the content to the disk; the steps below then do not flush it again.
  void flush();
  // Starts writing out the files made under `lock`, which the system can do in one go: the flush
  // of each file that follows then costs little.
  static void writeOutTogether(const SaveLock& lock);
  // Flushes and closes the file, renames it over `target` (a name in the same directory) in one
  // atomic step, and flushes the directory. Throws SystemFailure; a failure before the rename
  // leaves `target` untouched and removes the new file.
  void replace(const std::string& target, NameFlush names = NameFlush::now);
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
  void publish(const std::string& target, NameFlush names = NameFlush::now);
  // The directory's new names flushed to the disk, after replace or publish with NameFlush::later;
  // `shown` names the saved file in the SavedButFailure.
  void flushNames(const std::string& shown) { flushDirectory(shown); }

 private:
  // Throws when one of the lock's kept files is the new file (compared by identity).
  void refuseKeptFiles() const;
  void renameOver(const std::string& target);
  // Whether an old `backup` is there; throws NamedFailure for one that the last step could not
  // replace (a directory; on Windows also a read-only file, or an image held open).
  bool backupExisted(const std::string& target, const std::string& backup);
  // `link` made as a second name of `target`, never over an existing name.
  ReplaceStep linkExclusively(const std::string& target, const std::string& link);
  // `from` renamed over `to`, in one step.
  ReplaceStep moveOver(const std::string& from, const std::string& to);
  ReplaceStep removeName(const std::string& name);
  // Whether the two names (links not followed) are one file.
  bool sameEntry(const std::string& first, const std::string& second);
  // Before a SavedButFailure: what the platform still has to settle (Windows: the open file).
  void settleBeforeFailure(const std::string& target);
  // `shown` is the saved file's name for a SavedButFailure.
  void flushDirectory(const std::string& shown);
  // Closes and removes the new file unless it was renamed or kept.
  void discard();

  // The lock still ours and the caller's check passed: the last step before a name is taken.
  void confirmBeforeRename() const;

  SaveLock& lock_;
  std::function<void()> beforeRename_;
  FileDescriptor file_;
  std::string name_;
  bool created_ = false;
  bool settled_ = false;
  bool flushed_ = false;
};

// How many files one lock can see renamed into place: on Windows the lock is the temporary file
// itself, so one; on POSIX any number.
std::size_t replacementsPerLock();

}  // namespace vx
