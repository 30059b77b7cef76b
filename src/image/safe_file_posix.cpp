// The POSIX file layer: checked system calls, streaming reads and writes, and the atomic replace.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "image/eeprom_cells.h"
#include "image/safe_file.h"

namespace vx {

namespace {

// Retries a call that the arrival of a signal interrupted.
template <typename Call>
auto retryInterrupted(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

void requireRegularFile(const struct stat& status, const std::string& name) {
  if (S_ISDIR(status.st_mode)) throwSystemFailure(EISDIR);
  if (!S_ISREG(status.st_mode)) throw SystemFailure(name + " is not a regular file");
}

std::string userName(uid_t uid) {
  const passwd* user = ::getpwuid(uid);
  return user != nullptr ? user->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
  const group* found = ::getgrgid(gid);
  return found != nullptr ? found->gr_name : std::to_string(gid);
}

// Names only what cannot be kept: the owner, the group, or both.
std::string ownerMessage(const struct stat& image, bool ownerLost, bool groupLost) {
  const std::string owner = "owner (" + userName(image.st_uid) + ")";
  const std::string group = "group (" + groupName(image.st_gid) + ")";
  const std::string lost =
      ownerLost && groupLost ? owner + " and " + group : (ownerLost ? owner : group);
  return "The image's " + lost + " cannot be kept: not saved";
}

FileStamp stampOfStatus(const struct stat& status) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(status.st_dev);
  stamp.file = static_cast<std::uint64_t>(status.st_ino);
  stamp.size = static_cast<std::uint64_t>(status.st_size);
  stamp.modified =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  stamp.changed =
      static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  stamp.known = true;
  return stamp;
}

bool inGroup(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The new file `fd` given the owner, group and permission bits of `like`, or refused when it
// cannot have that owner and group.
void giveOwnerAndMode(int fd, const struct stat& like) {
  // The owner first: a change of owner clears set-id bits, which the mode then restores.
  if (fileCalls().fchown(fd, like.st_uid, like.st_gid) != 0) {
    if (errno != EPERM) throwSystemFailure(errno);
    // Not allowed to give the file away; the group alone may still be ours to set.
    if (fileCalls().fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0 && errno != EPERM) {
      throwSystemFailure(errno);
    }
  }
  // What the file really has decides, not what fchown said: some file systems fake owners.
  // Someone else's image would silently become ours; writing into it in place instead would
  // give up the atomic replace that keeps it whole, so it is left as it is.
  struct stat made {};
  if (fileCalls().fstat(fd, &made) != 0) throwSystemFailure(errno);
  if (made.st_uid != like.st_uid || made.st_gid != like.st_gid) {
    throw SystemFailure(ownerMessage(like, made.st_uid != like.st_uid, made.st_gid != like.st_gid));
  }
  // Exactly the image's bits, whatever the umask took away at creation. A file system that
  // cannot hold modes (FAT) refuses with EPERM; the file keeps the bits it was created with.
  if (fileCalls().fchmod(fd, like.st_mode & 07777) != 0 && errno != EPERM) {
    throwSystemFailure(errno);
  }
}

// The lock file's name beside the temporary file, where flock cannot lock.
constexpr const char* kLockFileEnding = ".lock";

// What a lock file holds: the process that owns it and its host.
std::string lockOwner(pid_t pid) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::to_string(pid) + " " + host + "\n";
}

// fstatat of `name` in `dir` into `status`: true when it is there, false when it is not; any
// other failure is the save's, with its reason, `shown` naming it.
bool lookAt(int dir, const std::string& name, const std::string& shown, struct stat& status,
            int flags) {
  if (fileCalls().fstatat(dir, name.c_str(), &status, flags) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw NamedFailure(shown + ": " + std::strerror(errno));
}

// `path` in `dir` opened for reading, refused unless it is a regular file (openRegularFile).
FileDescriptor openRegularIn(int dir, const std::string& path, const std::string& name,
                             struct stat& status) {
  // A failure here is left to the open, which reports it with its own message.
  if (::fstatat(dir, path.c_str(), &status, 0) == 0) requireRegularFile(status, name);
  // Not waiting for a writer, should a FIFO have taken the file's place since; on a regular file
  // the flag changes nothing.
  int fd = retryInterrupted([&] {
    return fileCalls().openat(dir, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  });
  if (fd < 0) throwSystemFailure(errno);
  FileDescriptor file(fd);
  if (fileCalls().fstat(fd, &status) != 0) throwSystemFailure(errno);
  requireRegularFile(status, name);
  return file;
}

// The step that just failed, with errno's message.
ReplaceStep failedStep() {
  return {false, errno == EEXIST, std::strerror(errno)};
}

}  // namespace

FileCalls realFileCalls() {
  return FileCalls{
      [](int dir, const char* name, int flags, mode_t mode) {
        return ::openat(dir, name, flags, mode);
      },
      [](int fd, void* data, std::size_t size) { return ::read(fd, data, size); },
      [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
      [](int fd) { return ::fsync(fd); },
      [](int fd) { return ::close(fd); },
      [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
      [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
      [](int dir, const char* name, int flags) { return ::unlinkat(dir, name, flags); },
      [](int fromDir, const char* from, int toDir, const char* to) {
        return ::renameat(fromDir, from, toDir, to);
      },
      [](int fd, struct stat* status) { return ::fstat(fd, status); },
      [](int fromDir, const char* from, int toDir, const char* to) {
        return ::linkat(fromDir, from, toDir, to, 0);
      },
      [](int dir, const char* name, struct stat* status, int flags) {
        return ::fstatat(dir, name, status, flags);
      },
      [](int fd, int operation) { return ::flock(fd, operation); },
  };
}

void FileDescriptor::close() {
  if (fd_ < 0) return;
  int fd = release();
  // On Linux the descriptor is gone even when close reports EINTR; the data were flushed before.
  if (fileCalls().close(fd) != 0 && errno != EINTR) throwSystemFailure(errno);
}

bool fileExists(const std::string& name) {
  // Nothing is opened: a FIFO would hold the open until someone writes to it, and opening a
  // device may do things; the open that reads the image refuses them. A file that is there but
  // cannot be looked at (a failing disk, a folder without search permission) is left for that
  // open too, which gives the system's reason; only a missing one is "not found".
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

FileDescriptor openRegularFile(const std::string& path, const std::string& name,
                               struct stat& status) {
  return openRegularIn(AT_FDCWD, path, name, status);
}

std::size_t readSome(int fd, char* data, std::size_t size) {
  ssize_t got = retryInterrupted([&] { return fileCalls().read(fd, data, size); });
  if (got < 0) throwSystemFailure(errno);
  return static_cast<std::size_t>(got);
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t put = retryInterrupted([&] { return fileCalls().write(fd, data.data(), data.size()); });
    if (put < 0) throwSystemFailure(errno);
    // A regular file that takes nothing has no room left; looping would never end.
    if (put == 0) throwSystemFailure(ENOSPC);
    data.remove_prefix(static_cast<std::size_t>(put));
  }
}

void freePageMemory(char* p) {
  std::free(p);
}

char* allocatePageMemory(std::size_t size) {
  void* p = std::aligned_alloc(4096, size);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<char*>(p);
}

SignalShield::SignalShield() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
  sigprocmask(SIG_BLOCK, &held, &previousMask_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &previousFileSize_);
}

bool SignalShield::signalWaiting() {
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    if (sigismember(&waiting, signal) == 1) return true;
  return false;
}

SignalShield::~SignalShield() {
  sigaction(SIGXFSZ, &previousFileSize_, nullptr);
  sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
}

ImageLocation locateImage(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) throwSystemFailure(errno);
  ImageLocation where;
  where.path = name;
  if (S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (resolved == nullptr) throwSystemFailure(errno);
    where.path = resolved;
    std::free(resolved);
  }
  return splitPath(where.path);
}

ImageLocation splitPath(const std::string& name) {
  ImageLocation where;
  where.path = name;
  std::size_t slash = where.path.rfind('/');
  if (slash == std::string::npos) {
    where.directory = ".";
    where.base = where.path;
  } else {
    where.directory = slash == 0 ? "/" : where.path.substr(0, slash);
    where.base = where.path.substr(slash + 1);
  }
  return where;
}

std::string ownerRefusal(const std::string& name) {
  struct stat image {};
  // What cannot be looked at is reported by the load or the save with its own message.
  if (::stat(name.c_str(), &image) != 0) return {};
  // Root may give the new file any owner; anyone else only their own uid and their groups.
  if (::geteuid() == 0 || (image.st_uid == ::geteuid() && inGroup(image.st_gid))) return {};
  return ownerMessage(image, image.st_uid != ::geteuid(), !inGroup(image.st_gid));
}

struct stat ownStatus(const struct stat& like) {
  struct stat own = like;
  own.st_uid = ::geteuid();
  own.st_gid = ::getegid();
  own.st_mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  return own;
}

std::string otherKindOf(const std::string& path) {
  struct stat status {};
  if (!lookAt(AT_FDCWD, path, path, status, AT_SYMLINK_NOFOLLOW) || S_ISREG(status.st_mode))
    return {};
  if (S_ISDIR(status.st_mode)) return "directory";
  if (S_ISLNK(status.st_mode)) return "symbolic link";
  if (S_ISFIFO(status.st_mode)) return "FIFO";
  if (S_ISSOCK(status.st_mode)) return "socket";
  return "device";
}

FileStamp stampOf(int fd) {
  struct stat status {};
  if (fileCalls().fstat(fd, &status) != 0) throwSystemFailure(errno);
  return stampOfStatus(status);
}

FileStamp stampOfPath(const std::string& path) {
  struct stat status {};
  if (!lookAt(AT_FDCWD, path, path, status, 0)) return {};
  return stampOfStatus(status);
}

SaveLock::SaveLock(const std::string& directory, const std::string& name, const std::string& shown,
                   const std::vector<KeptFile>& keep, int waitMilliseconds)
    : directoryName_(directory), name_(name), keep_(keep), shown_(shown) {
  const int dir = retryInterrupted([&] {
    return fileCalls().openat(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  });
  if (dir < 0) throw NamedFailure(directory + ": " + std::strerror(errno));
  directory_ = FileDescriptor(dir);
  bool lockFileInstead = false;
  try {
    waitForLock(
        [&]() -> LockAttempt {
          if (lockFileInstead) return attemptLockFile();
          if (fileCalls().flock(dir, LOCK_EX | LOCK_NB) == 0) return {};
          if (errno == EINTR) return {LockAttempt::again, {}};
          if (errno == EWOULDBLOCK) return {LockAttempt::busy, {}};
          // A file system that cannot lock at all (NFS without its lock service, some FUSE
          // ones): a file made exclusively works everywhere.
          if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) {
            lockFileInstead = true;
            return {LockAttempt::again, {}};
          }
          throw NamedFailure(shown + " cannot be locked for the save: " + std::strerror(errno));
        },
        shown, waitMilliseconds);
    removeLeftoverSecondNames();
    refuseKeptEntry(name_);
  } catch (...) {
    releaseLockFile();
    throw;
  }
}

void SaveLock::refuseKeptEntry(const std::string& entry) const {
  const int dir = directory_.get();
  struct stat there {};
  if (!lookAt(dir, entry, entry, there, AT_SYMLINK_NOFOLLOW)) return;
  for (const KeptFile& kept : keep_) {
    struct stat file {};
    if (lookAt(AT_FDCWD, kept.path, kept.shown, file, 0) && file.st_dev == there.st_dev &&
        file.st_ino == there.st_ino)
      throw NamedFailure(kept.shown + " is " + entry + ", the name of the temporary file");
  }
}

void SaveLock::removeLeftoverSecondNames() {
  const int dir = directory_.get();
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throwSystemFailure(errno);
  DIR* entries = ::fdopendir(copy);
  if (entries == nullptr) {
    ::close(copy);
    throwSystemFailure(errno);
  }
  ::rewinddir(entries);
  std::vector<std::string> leftovers;
  const std::string stem = name_ + "~";
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view entryName(entry->d_name);
    if (!entryName.starts_with(stem)) continue;
    const std::string_view number = entryName.substr(stem.size());
    if (number.size() <= 2 && number.find_first_not_of("0123456789") == std::string_view::npos &&
        !number.starts_with('0'))
      leftovers.emplace_back(entryName);
  }
  // The temporary name too, when a run died between making it a second name and removing it.
  leftovers.push_back(name_);
  ::closedir(entries);
  for (const std::string& leftover : leftovers) {
    struct stat there {};
    if (!lookAt(dir, leftover, leftover, there, AT_SYMLINK_NOFOLLOW) || !S_ISREG(there.st_mode) ||
        there.st_nlink < 2)
      continue;
    // Only a second name of a kept file (the image as a run that died left it): never anyone's
    // file of that name, never the previous image that a run killed after its rename kept there.
    for (const KeptFile& kept : keep_) {
      // The kept file's own name (an image called actual.hex~) is never a leftover.
      if (splitPath(kept.path).base == leftover) break;
      struct stat file {};
      if (lookAt(AT_FDCWD, kept.path, kept.shown, file, 0) && file.st_dev == there.st_dev &&
          file.st_ino == there.st_ino) {
        if (fileCalls().unlinkat(dir, leftover.c_str(), 0) != 0 && errno != ENOENT)
          throw NamedFailure(leftover + ": " + std::strerror(errno));
        removedSecondNames_ = true;
        break;
      }
    }
  }
}

LockAttempt SaveLock::attemptLockFile() {
  const std::string lockName = name_ + kLockFileEnding;
  const int fd = fileCalls().openat(directory_.get(), lockName.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    lockFile_ = FileDescriptor(fd);
    lockFileStamp_ = stampOf(fd);
    writeAll(fd, lockOwner(::getpid()));
    return {};
  }
  if (errno == EINTR) return {LockAttempt::again, {}};
  if (errno != EEXIST) {
    throw NamedFailure(shown_ + " cannot be locked for the save: " + lockName + ": " +
                       std::strerror(errno));
  }
  if (removeDeadLockFile()) return {LockAttempt::again, {}};
  return {LockAttempt::busy, {}};
}

bool SaveLock::removeDeadLockFile() {
  const int dir = directory_.get();
  const std::string lockName = name_ + kLockFileEnding;
  const int fd =
      fileCalls().openat(dir, lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  // Gone meanwhile: the next try may take it. Anything else is a live save's to settle.
  if (fd < 0) return errno == ENOENT;
  FileDescriptor file(fd);
  char text[256];
  const ssize_t got = fileCalls().read(fd, text, sizeof text);
  if (got <= 0) return false;
  const std::string owner(text, static_cast<std::size_t>(got));
  const std::size_t blank = owner.find(' ');
  const long pid = std::strtol(owner.c_str(), nullptr, 10);
  // Only a process on this host can be looked at; one that is there (or not ours to signal,
  // EPERM) still holds the lock.
  if (pid <= 0 || blank == std::string::npos || owner != lockOwner(static_cast<pid_t>(pid)) ||
      ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
    return false;
  // Removed only while it is still the file read here, never one a new save made meanwhile.
  struct stat there {};
  struct stat read {};
  if (fileCalls().fstatat(dir, lockName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      fileCalls().fstat(fd, &read) == 0 && there.st_dev == read.st_dev &&
      there.st_ino == read.st_ino)
    fileCalls().unlinkat(dir, lockName.c_str(), 0);
  return true;
}

void SaveLock::confirmHeld() const {
  if (!lockFile_.isOpen()) return;
  const std::string lockName = name_ + kLockFileEnding;
  struct stat there {};
  if (fileCalls().fstatat(directory_.get(), lockName.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      static_cast<std::uint64_t>(there.st_dev) != lockFileStamp_.device ||
      static_cast<std::uint64_t>(there.st_ino) != lockFileStamp_.file)
    throw NamedFailure("the lock file " + lockName + " of the save of " + shown_ +
                       " was removed by another program: not saved");
}

bool SaveLock::holdsImage(const ImageLocation& where) const {
  struct stat locked {};
  struct stat now {};
  if (fileCalls().fstat(directory_.get(), &locked) != 0) throwSystemFailure(errno);
  if (!lookAt(AT_FDCWD, where.directory, where.directory, now, 0)) return false;
  return where.base == imageBase_ && locked.st_dev == now.st_dev && locked.st_ino == now.st_ino;
}

FileDescriptor SaveLock::openHeldImage(const std::string& shown, struct stat& status) const {
  return openRegularIn(directory_.get(), imageBase_, shown, status);
}

void SaveLock::requireNameFits(const std::string& name) const {
  errno = 0;
  const long longest = ::fpathconf(directory_.get(), _PC_NAME_MAX);
  // -1 without an error: no limit.
  if (longest < 0 && errno != 0) throwSystemFailure(errno);
  if (longest >= 0 && name.size() > static_cast<std::size_t>(longest))
    throw NamedFailure(name + ": " + std::strerror(ENAMETOOLONG));
}

FileStamp SaveLock::heldImageStamp() const {
  struct stat status {};
  if (!lookAt(directory_.get(), imageBase_, shown_, status, 0)) return {};
  return stampOfStatus(status);
}

void SaveLock::releaseLockFile() noexcept {
  if (!lockFile_.isOpen()) return;
  // Only our own: a lock file that another program put in its place is that program's.
  const std::string lockName = name_ + kLockFileEnding;
  struct stat there {};
  if (fileCalls().fstatat(directory_.get(), lockName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      static_cast<std::uint64_t>(there.st_dev) == lockFileStamp_.device &&
      static_cast<std::uint64_t>(there.st_ino) == lockFileStamp_.file)
    fileCalls().unlinkat(directory_.get(), lockName.c_str(), 0);
  fileCalls().close(lockFile_.release());
}

SaveLock::~SaveLock() {
  releaseLockFile();
}

ReplacementFile::ReplacementFile(SaveLock& lock, const struct stat& like, const std::string& name)
    : lock_(lock), name_(name.empty() ? lock.name() : name) {
  const int dir = lock_.directory_.get();
  // The lock refused its own name when it was taken, for the files it kept then.
  if (!name.empty()) lock_.refuseKeptEntry(name_);
  // A refusal of the directory names the directory, one of the old entry names that entry.
  const auto refusal = [&](int error) -> std::string {
    const bool directoryRefused = error == EACCES || error == EPERM || error == EROFS;
    return (directoryRefused ? lock_.directory() : name_) + ": " + std::strerror(error);
  };
  try {
    if (fileCalls().unlinkat(dir, name_.c_str(), 0) != 0 && errno != ENOENT) {
      throw NamedFailure(refusal(errno));
    }
    int fd = retryInterrupted([&] {
      return fileCalls().openat(dir, name_.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                like.st_mode & 0777);
    });
    if (fd < 0) {
      if (errno == EEXIST) throwSystemFailure(errno);
      throw NamedFailure(refusal(errno));
    }
    created_ = true;
    file_ = FileDescriptor(fd);
    refuseKeptFiles();

    giveOwnerAndMode(fd, like);
  } catch (...) {
    discard();
    throw;
  }
}

void ReplacementFile::discard() {
  if (!created_ || settled_) return;
  settled_ = true;
  if (file_.isOpen()) fileCalls().close(file_.release());
  // Cleanup on a path that already reports its own failure; nothing more to say if this fails.
  fileCalls().unlinkat(lock_.directory_.get(), name_.c_str(), 0);
}

void ReplacementFile::flush() {
  if (flushed_) return;
  if (retryInterrupted([&] { return fileCalls().fsync(file_.get()); }) != 0) {
    throwSystemFailure(errno);
  }
  file_.close();
  flushed_ = true;
}

void ReplacementFile::writeOutTogether(const SaveLock& lock) {
#ifdef __linux__
  // One pass of the file system writes every file out in one journal commit, where a flush of
  // each would commit once per file. It says nothing of an error on older kernels, so each file
  // is flushed after it all the same, with its own outcome.
  ::syncfs(lock.directory_.get());
#else
  (void)lock;
#endif
}

bool namesIgnoreCase() {
  return false;
}

std::size_t replacementsPerLock() {
  return std::numeric_limits<std::size_t>::max();
}

void ReplacementFile::publish(const std::string& target, NameFlush names) {
  flush();
  confirmBeforeRename();
  const int dir = lock_.directory_.get();
  // A link, unlike a rename, never takes the place of a file that appeared meanwhile.
  if (fileCalls().linkat(dir, name_.c_str(), dir, target.c_str()) != 0) {
    throwSystemFailure(errno);
  }
  settled_ = true;
  if (fileCalls().unlinkat(dir, name_.c_str(), 0) != 0) {
    throw SavedButFailure(target + " is saved, but " + name_ +
                          " could not be removed: " + std::strerror(errno));
  }
  if (names == NameFlush::now) flushDirectory(target);
}

bool ReplacementFile::backupExisted(const std::string& /*target*/, const std::string& backup) {
  struct stat old {};
  const bool hadBackup = lookAt(lock_.directory_.get(), backup, backup, old, AT_SYMLINK_NOFOLLOW);
  if (hadBackup && S_ISDIR(old.st_mode)) throw NamedFailure(backup + ": " + std::strerror(EISDIR));
  return hadBackup;
}

ReplaceStep ReplacementFile::linkExclusively(const std::string& target, const std::string& link) {
  const int dir = lock_.directory_.get();
  if (fileCalls().linkat(dir, target.c_str(), dir, link.c_str()) == 0) return {};
  return failedStep();
}

ReplaceStep ReplacementFile::moveOver(const std::string& from, const std::string& to) {
  const int dir = lock_.directory_.get();
  if (fileCalls().renameat(dir, from.c_str(), dir, to.c_str()) == 0) return {};
  return failedStep();
}

ReplaceStep ReplacementFile::removeName(const std::string& name) {
  if (fileCalls().unlinkat(lock_.directory_.get(), name.c_str(), 0) == 0) return {};
  return failedStep();
}

bool ReplacementFile::sameEntry(const std::string& first, const std::string& second) {
  const int dir = lock_.directory_.get();
  struct stat one {};
  struct stat other {};
  return fileCalls().fstatat(dir, first.c_str(), &one, AT_SYMLINK_NOFOLLOW) == 0 &&
         fileCalls().fstatat(dir, second.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The file was closed when it was flushed; the directory is left as the failed step left it.
void ReplacementFile::settleBeforeFailure(const std::string& /*target*/) {}

void ReplacementFile::renameOver(const std::string& target) {
  const int dir = lock_.directory_.get();
  if (fileCalls().renameat(dir, name_.c_str(), dir, target.c_str()) != 0) {
    throwSystemFailure(errno);
  }
  settled_ = true;
}

void ReplacementFile::flushDirectory(const std::string& shown) {
  // The new name must reach the disk too. A file system that cannot flush a directory says EINVAL.
  if (retryInterrupted([&] { return fileCalls().fsync(lock_.directory_.get()); }) != 0 &&
      errno != EINVAL) {
    throw SavedButFailure(
        shown +
        " is saved, but its directory could not be flushed to the disk: " + std::strerror(errno));
  }
}

}  // namespace vx
