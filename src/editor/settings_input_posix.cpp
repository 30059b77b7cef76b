// Opening the settings of --apply on POSIX: a regular file or a pipe, standard input for "-".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "editor/settings_input.h"

namespace vx {

namespace {

// Why a file of this kind cannot be read to its end; nothing for a regular file or a pipe.
void refuseKind(const struct stat& status, int fd) {
  if (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode)) return;
  if (S_ISDIR(status.st_mode)) throwSystemFailure(EISDIR);
  if (fd >= 0 && ::isatty(fd) == 1) throw SystemFailure("a terminal, not a file or a pipe");
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
    throw SystemFailure("a device, not a file or a pipe");
  throw SystemFailure("neither a file nor a pipe");
}

}  // namespace

FileDescriptor openSettingsInput(const std::string& path) {
  struct stat status {};
  if (path == kStandardInputName) {
    if (::fstat(STDIN_FILENO, &status) != 0) throwSystemFailure(errno);
    refuseKind(status, STDIN_FILENO);
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throwSystemFailure(errno);
    return FileDescriptor(fd);
  }
  // A device is refused before it is opened: opening some acts on them. A failure here is left
  // to the open, which reports it with its own message.
  if (::stat(path.c_str(), &status) == 0) refuseKind(status, -1);
  // A FIFO without a writer would hold the open; without one it reads as empty instead.
  int fd;
  do {
    fd =
        fileCalls().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwSystemFailure(errno);
  FileDescriptor file(fd);
  if (fileCalls().fstat(fd, &status) != 0) throwSystemFailure(errno);
  refuseKind(status, fd);
  // A pipe's writer may be slower than the reads: they wait for it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throwSystemFailure(errno);
  return file;
}

}  // namespace vx
