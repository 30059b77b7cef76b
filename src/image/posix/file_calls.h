// The POSIX file layer's seam: the system calls of the save as a table, and the signal shield.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <functional>

namespace vx {

// Every system call the file layer makes that can fail on its own, as a table. The process uses
// the real calls; tests swap single entries to make a write, a flush or a rename fail (the seam).
struct FileCalls {
  std::function<int(int dir, const char* name, int flags, mode_t mode)> openat;
  std::function<ssize_t(int fd, void* data, std::size_t size)> read;
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(int fd, uid_t owner, gid_t group)> fchown;
  std::function<int(int fd, mode_t mode)> fchmod;
  std::function<int(int dir, const char* name, int flags)> unlinkat;
  std::function<int(int fromDir, const char* from, int toDir, const char* to)> renameat;
  std::function<int(int fd, struct stat* status)> fstat;
  std::function<int(int fromDir, const char* from, int toDir, const char* to)> linkat;
  std::function<int(int dir, const char* name, struct stat* status, int flags)> fstatat;
  std::function<int(int fd, int operation)> flock;
};

// While it lives: SIGINT, SIGTERM, SIGHUP and SIGQUIT are held back (blocked, so one that arrives
// is delivered after the destructor has restored the mask) and SIGXFSZ is ignored, so that a
// file-size limit shows as the error EFBIG instead of killing the process.
class SignalShield {
 public:
  SignalShield();
  ~SignalShield();
  SignalShield(const SignalShield&) = delete;
  SignalShield& operator=(const SignalShield&) = delete;
  // Whether one of the signals held back has arrived, so that a long run can stop at its next
  // safe point rather than only at its end.
  static bool signalWaiting();

 private:
  sigset_t previousMask_;
  struct sigaction previousFileSize_;
};

}  // namespace vx
