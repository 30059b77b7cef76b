// The parts of the file layer that every platform shares: the table in use, descriptors and the
// output buffer.
#include <cstring>

#include "image/eeprom_cells.h"
#include "image/safe_file.h"

namespace vx {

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
