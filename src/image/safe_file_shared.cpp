// The parts of the file layer that every platform shares: the table in use, descriptors, the
// output buffer, the lock's wait and the order of the replace's steps.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "image/eeprom_cells.h"
#include "image/safe_file.h"
#include "text/number_text.h"

namespace vx {

std::string readToEnd(int fd, std::size_t limit, const std::string& tooLarge) {
  std::string bytes;
  char block[16384];
  for (std::size_t got; (got = readSome(fd, block, sizeof block)) > 0;) {
    bytes.append(block, got);
    if (bytes.size() > limit) throw SystemFailure(tooLarge);
  }
  return bytes;
}

namespace {

// The block last freed, for the next allocatePageBlock of its size.
struct SpareBlock {
  char* block = nullptr;
  std::size_t size = 0;
  ~SpareBlock() {
    if (block != nullptr) freePageMemory(block);
  }
};
thread_local SpareBlock spare;

}  // namespace

PageBlock allocatePageBlock(std::size_t size) {
  if (spare.block != nullptr && spare.size == size) {
    char* block = spare.block;
    spare.block = nullptr;
    return PageBlock(block, PageFree{size});
  }
  return PageBlock(allocatePageMemory(size), PageFree{size});
}

void PageFree::operator()(char* p) const {
  if (spare.block == nullptr) {
    spare.block = p;
    spare.size = size;
  } else {
    freePageMemory(p);
  }
}

std::string fileKey(const std::string& path) {
  const ImageLocation where = splitPath(path);
  const std::string base = namesIgnoreCase() ? upperCased(where.base) : where.base;
  FileStamp folder;
  try {
    folder = stampOfPath(where.directory.empty() ? "." : where.directory);
  } catch (const SystemFailure&) {
    // The save says why it cannot write there; the name stands for itself meanwhile.
  }
  if (!folder.known) {
    std::string normal = std::filesystem::path(where.directory).lexically_normal().generic_string();
    if (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
    return normal + "/" + base;
  }
  return std::to_string(folder.device) + ":" + std::to_string(folder.file) + "/" + base;
}

FileCalls& fileCalls() {
  static FileCalls calls = realFileCalls();
  return calls;
}

void throwSystemFailure(int error) {
  throw SystemFailure(std::strerror(error));
}

std::string backupKeptMessage(const std::string& saved, const std::string& backup,
                              const std::string& why, const std::string& kept, bool hadBackup) {
  std::string message =
      saved + " is saved, but " + backup + ": " + why + "; the previous image is kept as " + kept;
  if (hadBackup) message += ", the older " + backup + " is unchanged";
  return message;
}

void waitForLock(const std::function<LockAttempt()>& attemptOnce, const std::string& shown,
                 int waitMilliseconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    const LockAttempt attempt = attemptOnce();
    if (attempt.state == LockAttempt::taken) return;
    if (attempt.state == LockAttempt::again) continue;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw NamedFailure(attempt.late.empty() ? "another save of " + shown + " is under way"
                                              : attempt.late);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ReplacementFile::~ReplacementFile() {
  discard();
}

void ReplacementFile::keep() {
  flush();
  file_.close();
  settled_ = true;
}

void ReplacementFile::replace(const std::string& target, NameFlush names) {
  flush();
  confirmBeforeRename();
  renameOver(target);
  if (names == NameFlush::now) flushDirectory(target);
}

void ReplacementFile::replaceKeeping(const std::string& target, const std::string& backup) {
  flush();
  // Checked before anything is written: what the last step cannot replace fails only at the end.
  const bool hadBackup = backupExisted(target, backup);
  // Before the second name, which changes the image's status time.
  confirmBeforeRename();
  // The old image's second name: made exclusively, so it never takes the place of a file that
  // is there (the image itself may be called actual.hex~, a user may keep a file of that name).
  std::string link;
  for (int n = 0;; ++n) {
    link = lock_.name() + "~" + (n == 0 ? std::string() : std::to_string(n));
    const ReplaceStep made = linkExclusively(target, link);
    if (made.done) break;
    if (!made.exists) throw NamedFailure(backup + ": " + made.why);
    if (n == 99) {
      throw NamedFailure(backup + " cannot be kept: " + lock_.name() + "~ to " + lock_.name() +
                         "~99 are all taken");
    }
  }
  try {
    renameOver(target);
  } catch (...) {
    removeName(link);
    throw;
  }
  // The new image is in place; only now does the old backup go. Should that fail, the second
  // name is the only copy of the image as it was before this save: it stays, and is named.
  if (const ReplaceStep moved = moveOver(link, backup); !moved.done) {
    settleBeforeFailure(target);
    throw SavedButFailure(backupKeptMessage(target, backup, moved.why, link, hadBackup));
  }
  // Between two names of one file (an old backup that was already a second name of the image)
  // the rename may do nothing and leave both: the second name, still that file, goes by hand.
  if (sameEntry(link, backup)) {
    if (const ReplaceStep removed = removeName(link); !removed.done) {
      settleBeforeFailure(target);
      throw SavedButFailure(target + " is saved, but " + link +
                            " could not be removed: " + removed.why);
    }
  }
  flushDirectory(target);
}

void ReplacementFile::confirmBeforeRename() const {
  lock_.confirmHeld();
  if (beforeRename_) beforeRename_();
}

void ReplacementFile::refuseKeptFiles() const {
  const FileStamp made = stampOf(file_.get());
  for (const KeptFile& kept : lock_.keep_) {
    if (stampOfPath(kept.path).sameFile(made))
      throw NamedFailure(kept.shown + " is " + lock_.name() + ", the name of the temporary file");
  }
}

FileDescriptor openForReading(const std::string& name) {
  struct stat status {};
  return openRegularFile(name, name, status);
}

FileOpener openerOf(const std::string& name) {
  return [name](struct stat& status) { return openRegularFile(name, name, status); };
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) fileCalls().close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  // Only reached on a path that already has its own outcome; a failed close adds nothing to it.
  if (fd_ >= 0) fileCalls().close(fd_);
}

int FileDescriptor::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

OutputBuffer::OutputBuffer(int fd) : fd_(fd), data_(allocatePageBlock(kBlock)) {}

void OutputBuffer::putLarge(std::string_view data) {
  flush();
  if (data.size() >= kBlock) {
    writeAll(fd_, data);
    return;
  }
  std::memcpy(data_.get(), data.data(), data.size());
  used_ = data.size();
}

void OutputBuffer::flush() {
  std::size_t used = used_;
  used_ = 0;
  writeAll(fd_, std::string_view(data_.get(), used));
}

}  // namespace vx
