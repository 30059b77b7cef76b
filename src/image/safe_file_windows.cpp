// The Windows file layer: checked system calls, streaming reads and writes, and the one-step
// replace, with file names in UTF-16 so that any path works.
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "image/eeprom_cells.h"
#include "image/safe_file.h"
#include "text/text_windows.h"

namespace vx {

namespace {

[[noreturn]] void throwWindowsFailure(DWORD error) {
  throw SystemFailure(windowsMessage(error));
}

void* handleOf(int fd) {
  return reinterpret_cast<void*>(_get_osfhandle(fd));
}

// The descriptor of the C runtime that owns `file`, so that the rest of the image layer works
// with descriptors (and fstat) as on POSIX.
int descriptorFor(void* file, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    throwSystemFailure(EMFILE);
  }
  return fd;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory == ".") return name;
  const char last = directory.back();
  return last == '\\' || last == '/' ? directory + name : directory + "\\" + name;
}

// `name` in the folder of the file `path`.
std::string siblingOf(const std::string& path, const std::string& name) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

// The step that just failed, with the system's message.
ReplaceStep failedStep() {
  const DWORD error = GetLastError();
  return {false, error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS,
          windowsMessage(error)};
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

FileCalls realFileCalls() {
  return FileCalls{
      [](const wchar_t* path, unsigned long access, unsigned long share, unsigned long disposition,
         unsigned long attributes) -> void* {
        return CreateFileW(path, access, share, nullptr, disposition, attributes, nullptr);
      },
      [](void* file, void* data, unsigned long size, unsigned long* got) {
        return static_cast<int>(ReadFile(file, data, size, got, nullptr));
      },
      [](void* file, const void* data, unsigned long size, unsigned long* put) {
        return static_cast<int>(WriteFile(file, data, size, put, nullptr));
      },
      [](void* file) { return static_cast<int>(FlushFileBuffers(file)); },
      [](int fd) { return _close(fd); },
      [](const wchar_t* path) { return static_cast<int>(DeleteFileW(path)); },
      [](const wchar_t* from, const wchar_t* to, unsigned long flags) {
        return static_cast<int>(MoveFileExW(from, to, flags));
      },
      [](const wchar_t* link, const wchar_t* existing) {
        return static_cast<int>(CreateHardLinkW(link, existing, nullptr));
      },
      [](void* file, void* information) {
        return static_cast<int>(GetFileInformationByHandle(
            file, static_cast<BY_HANDLE_FILE_INFORMATION*>(information)));
      },
      [](void* file) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        return static_cast<int>(SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                           sizeof disposition));
      },
      [](void* file, const wchar_t* to, bool replace) {
        // The structure ends in the name; it is allocated with room for all of it.
        const std::size_t length = std::wcslen(to);
        const std::size_t size = sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t);
        std::vector<unsigned char> buffer(size);
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        rename->ReplaceIfExists = replace ? TRUE : FALSE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
        std::memcpy(rename->FileName, to, (length + 1) * sizeof(wchar_t));
        return static_cast<int>(
            SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(size)));
      },
  };
}

void FileDescriptor::close() {
  if (fd_ < 0) return;
  if (fileCalls().close(release()) != 0) throwSystemFailure(errno);
}

// Only a name that is really not there is missing: an image that another program holds open
// without sharing is there, and the open that reads it says why it cannot be read.
bool fileExists(const std::string& name) {
  if (GetFileAttributesW(toUtf16(name).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
         error != ERROR_INVALID_NAME && error != ERROR_BAD_NETPATH;
}

FileDescriptor openRegularFile(const std::string& path, const std::string& name,
                               struct stat& status) {
  const std::wstring wide = toUtf16(path);
  // Others may go on reading the image, and the save may replace it, while it is open here.
  void* file = fileCalls().createFile(wide.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A directory opens only with backup semantics; say what POSIX says of it.
    if (error == ERROR_ACCESS_DENIED && isDirectory(wide)) throwSystemFailure(EISDIR);
    throwWindowsFailure(error);
  }
  // A device (NUL, CON, a serial port) or a pipe opens as a file does, but would hang the read or
  // never end, and replacing it would put a plain file in its place.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    throw SystemFailure(name + " is not a regular file");
  }
  FileDescriptor opened(descriptorFor(file, _O_RDONLY));
  if (::fstat(opened.get(), &status) != 0) throwSystemFailure(errno);
  return opened;
}

std::size_t readSome(int fd, char* data, std::size_t size) {
  unsigned long got = 0;
  const auto asked = static_cast<unsigned long>(std::min<std::size_t>(size, 1u << 30));
  if (fileCalls().readFile(handleOf(fd), data, asked, &got) == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    throwWindowsFailure(error);
  }
  return got;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    unsigned long put = 0;
    const auto size = static_cast<unsigned long>(std::min<std::size_t>(data.size(), 1u << 30));
    if (fileCalls().writeFile(handleOf(fd), data.data(), size, &put) == 0)
      throwWindowsFailure(GetLastError());
    // A file that takes nothing has no room left; looping would never end.
    if (put == 0) throwWindowsFailure(ERROR_DISK_FULL);
    data.remove_prefix(put);
  }
}

void freePageMemory(char* p) {
  _aligned_free(p);
}

char* allocatePageMemory(std::size_t size) {
  void* p = _aligned_malloc(size, 4096);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<char*>(p);
}

SignalShield::SignalShield() = default;
SignalShield::~SignalShield() = default;

// Links are left to the system: the image is replaced under the name it was given.
ImageLocation locateImage(const std::string& name) {
  if (GetFileAttributesW(toUtf16(name).c_str()) == INVALID_FILE_ATTRIBUTES)
    throwWindowsFailure(GetLastError());
  return splitPath(name);
}

ImageLocation splitPath(const std::string& name) {
  ImageLocation where;
  where.path = name;
  const std::size_t slash = name.find_last_of("/\\");
  if (slash == std::string::npos) {
    where.directory = ".";
    where.base = name;
  } else {
    // "C:\" keeps its backslash; "C:" alone would name the drive's current folder instead.
    where.directory = name.substr(0, slash == 0 || name[slash - 1] == ':' ? slash + 1 : slash);
    where.base = name.substr(slash + 1);
  }
  return where;
}

// A new file takes the folder's inherited permissions (see ReplacementFile): no owner to lose.
std::string ownerRefusal(const std::string& /*name*/) {
  return {};
}

// Owners and set-id bits are not the file layer's to carry over here.
struct stat ownStatus(const struct stat& like) {
  return like;
}

namespace {

FileStamp stampOfHandle(void* file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (fileCalls().fileInformation(file, &information) == 0) throwWindowsFailure(GetLastError());
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  FileStamp stamp;
  stamp.device = information.dwVolumeSerialNumber;
  stamp.file = join(information.nFileIndexHigh, information.nFileIndexLow);
  stamp.size = join(information.nFileSizeHigh, information.nFileSizeLow);
  stamp.modified = static_cast<std::int64_t>(
      join(information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime));
  stamp.changed = static_cast<std::int64_t>(
      join(information.ftCreationTime.dwHighDateTime, information.ftCreationTime.dwLowDateTime));
  stamp.known = true;
  return stamp;
}

bool readOnly(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// What a file at `path` that cannot be opened or replaced is called in the message: a
// directory or a read-only file there is its own cause; otherwise the folder refuses.
std::string refusalOf(const std::string& path, const std::string& shown, const std::string& folder,
                      DWORD error) {
  const std::wstring wide = toUtf16(path);
  if (isDirectory(wide)) return shown + ": " + std::strerror(EISDIR);
  if (error == ERROR_ACCESS_DENIED && !readOnly(wide)) return folder + ": " + windowsMessage(error);
  return shown + ": " + windowsMessage(error);
}

}  // namespace

std::string otherKindOf(const std::string& path) {
  const std::wstring wide = toUtf16(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    throw NamedFailure(path + ": " + windowsMessage(error));
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "symbolic link";
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "directory";
  // A device name (NUL, CON, COM1) has attributes too; only its type tells it from a file.
  void* file = fileCalls().createFile(wide.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return {};
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  if (type == FILE_TYPE_PIPE) return "FIFO";
  return type == FILE_TYPE_DISK ? std::string() : std::string("device");
}

FileStamp stampOf(int fd) {
  return stampOfHandle(handleOf(fd));
}

FileStamp stampOfPath(const std::string& path) {
  // No access asked for: another program's share modes do not keep this open out.
  void* file = fileCalls().createFile(
      toUtf16(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS);
  if (file == INVALID_HANDLE_VALUE) return {};
  FileStamp stamp;
  try {
    stamp = stampOfHandle(file);
  } catch (const SystemFailure&) {
  }
  CloseHandle(file);
  return stamp;
}

SaveLock::SaveLock(const std::string& directory, const std::string& name, const std::string& shown,
                   const std::vector<KeptFile>& keep, int waitMilliseconds)
    : directoryName_(directory), name_(name), keep_(keep) {
  const std::string path = joinPath(directory, name);
  const std::wstring wide = toUtf16(path);
  waitForLock([&] { return attemptLock(path, wide); }, shown, waitMilliseconds);
}

LockAttempt SaveLock::attemptLock(const std::string& path, const std::wstring& wide) {
  // Shared for reading only: while this is open no other save (nor any other program) can write,
  // remove or rename the temporary file, and a save that died left one that opens. Readers may
  // open it, so that once it is the image nobody's read of it fails for a sharing violation.
  void* file = fileCalls().createFile(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
      throwWindowsFailure(error);
    if (error == ERROR_SHARING_VIOLATION) return {LockAttempt::busy, {}};
    // A file that is being removed refuses the open for a moment; anything else is final.
    const std::string refusal = refusalOf(path, name_, directoryName_, error);
    if (isDirectory(wide) || readOnly(wide) ||
        GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
      throw NamedFailure(refusal);
    return {LockAttempt::busy, refusal};
  }
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  held_ = FileDescriptor(descriptorFor(file, _O_RDWR));
  if (!existed) {
    // A save that has just renamed its file into place holds it open until it is flushed: the
    // lock is still its own, and our rename would fail for a sharing violation.
    const std::string inUse = keptFileInUse();
    if (inUse.empty()) return {};
    fileCalls().deleteWhenClosed(handleOf(held_.get()));
    fileCalls().close(held_.release());
    return {LockAttempt::busy, inUse};
  }
  // Another spelling of a name (ACTUAL.HEX, a second hard link) can be the same file.
  const FileStamp there = stampOf(held_.get());
  for (const KeptFile& kept : keep_) {
    if (stampOfPath(kept.path).sameFile(there)) {
      fileCalls().close(held_.release());
      throw NamedFailure(kept.shown + " is " + name_ + ", the name of the temporary file");
    }
  }
  // Left by a save that died (or anyone's old file): removed, and the next round makes our own.
  if (fileCalls().deleteWhenClosed(handleOf(held_.get())) == 0) {
    const DWORD error = GetLastError();
    fileCalls().close(held_.release());
    throw NamedFailure(refusalOf(path, name_, directoryName_, error));
  }
  fileCalls().close(held_.release());
  return {LockAttempt::again, {}};
}

std::string SaveLock::keptFileInUse() const {
  const FileStamp ours = stampOf(held_.get());
  for (const KeptFile& kept : keep_) {
    // The temporary file itself under another spelling is refused by the replacement.
    if (!kept.replaced || stampOfPath(kept.path).sameFile(ours)) continue;
    // Shared with nobody: a file open anywhere, even shared for removal, cannot be renamed over.
    void* file = fileCalls().createFile(toUtf16(kept.path).c_str(), DELETE, 0, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      continue;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return kept.shown + ": " + windowsMessage(error);
  }
  return {};
}

// No folder handle to hold: the folder is the one named when the lock was taken.
bool SaveLock::holdsImage(const ImageLocation& where) const {
  return where.base == imageBase_ && where.directory == directoryName_;
}

FileDescriptor SaveLock::openHeldImage(const std::string& shown, struct stat& status) const {
  return openRegularFile(joinPath(directoryName_, imageBase_), shown, status);
}

// A name in a folder holds at most 255 UTF-16 units.
void SaveLock::requireNameFits(const std::string& name) const {
  if (toUtf16(name).size() > 255) throw NamedFailure(name + ": " + std::strerror(ENAMETOOLONG));
}

FileStamp SaveLock::heldImageStamp() const {
  return stampOfPath(joinPath(directoryName_, imageBase_));
}

// The file held open, shared for reading only, cannot be taken away.
void SaveLock::confirmHeld() const {}

SaveLock::~SaveLock() {
  // Still ours when no replacement file took it over: the empty file made here goes again.
  if (held_.isOpen()) {
    fileCalls().deleteWhenClosed(handleOf(held_.get()));
    fileCalls().close(held_.release());
  }
}

// The permission bits and owner of `like` have no counterpart worth copying here: the new file
// gets the directory's inherited permissions, as any file made there would.
ReplacementFile::ReplacementFile(SaveLock& lock, const struct stat& /*like*/,
                                 const std::string& name)
    : lock_(lock), name_(joinPath(lock.directory(), lock.name())) {
  // The lock's file is the only one it holds (replacementsPerLock).
  if (!name.empty() && name != lock.name()) throwSystemFailure(EINVAL);
  file_ = std::move(lock.held_);
  created_ = file_.isOpen();
  if (!created_) throwSystemFailure(EBADF);
  try {
    refuseKeptFiles();
  } catch (...) {
    discard();
    throw;
  }
}

void ReplacementFile::discard() {
  if (!created_ || settled_) return;
  settled_ = true;
  // Cleanup on a path that already reports its own failure; nothing more to say if this fails.
  if (file_.isOpen()) {
    fileCalls().deleteWhenClosed(handleOf(file_.get()));
    fileCalls().close(file_.release());
  } else {
    fileCalls().deleteFile(toUtf16(name_).c_str());
  }
}

void ReplacementFile::flush() {
  if (flushed_) return;
  if (fileCalls().flushFileBuffers(handleOf(file_.get())) == 0) throwWindowsFailure(GetLastError());
  flushed_ = true;
}

// Each file is flushed on its own.
void ReplacementFile::writeOutTogether(const SaveLock& /*lock*/) {}

bool namesIgnoreCase() {
  return true;
}

std::size_t replacementsPerLock() {
  return 1;
}

void ReplacementFile::renameOver(const std::string& target) {
  // Renamed while still open, shared for reading only: no other program can come in between.
  if (fileCalls().renameOpenFile(handleOf(file_.get()), toUtf16(siblingOf(name_, target)).c_str(),
                                 true) == 0) {
    const DWORD error = GetLastError();
    // The image's own refusal (another program holds it open): the caller names the image.
    if (isDirectory(toUtf16(siblingOf(name_, target)))) throwSystemFailure(EISDIR);
    throwWindowsFailure(error);
  }
  settled_ = true;
}

void ReplacementFile::flushDirectory(const std::string& shown) {
  // The file now under the image's name: its new name reaches the disk with its metadata.
  const bool flushed = fileCalls().flushFileBuffers(handleOf(file_.get())) != 0;
  const DWORD error = GetLastError();
  const int closed = fileCalls().close(file_.release());
  if (!flushed || closed != 0)
    throw SavedButFailure(shown + " is saved, but it could not be flushed to the disk: " +
                          (flushed ? std::string(std::strerror(errno)) : windowsMessage(error)));
}

bool ReplacementFile::backupExisted(const std::string& target, const std::string& backup) {
  const std::string backupPath = siblingOf(name_, backup);
  if (isDirectory(toUtf16(backupPath))) throw NamedFailure(backup + ": " + std::strerror(EISDIR));
  if (readOnly(toUtf16(backupPath)))
    throw NamedFailure(backup + ": " + windowsMessage(ERROR_ACCESS_DENIED));
  // An image that another program holds open without letting it be removed cannot be replaced,
  // and a second name of it could not be removed again: found out before one is made.
  void* image = fileCalls().createFile(toUtf16(siblingOf(name_, target)).c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (image == INVALID_HANDLE_VALUE) throwWindowsFailure(GetLastError());
  CloseHandle(image);
  return stampOfPath(backupPath).known;
}

ReplaceStep ReplacementFile::linkExclusively(const std::string& target, const std::string& link) {
  if (fileCalls().createHardLink(toUtf16(siblingOf(name_, link)).c_str(),
                                 toUtf16(siblingOf(name_, target)).c_str()) != 0)
    return {};
  return failedStep();
}

ReplaceStep ReplacementFile::moveOver(const std::string& from, const std::string& to) {
  if (fileCalls().moveFileEx(toUtf16(siblingOf(name_, from)).c_str(),
                             toUtf16(siblingOf(name_, to)).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
    return {};
  return failedStep();
}

ReplaceStep ReplacementFile::removeName(const std::string& name) {
  if (fileCalls().deleteFile(toUtf16(siblingOf(name_, name)).c_str()) != 0) return {};
  return failedStep();
}

bool ReplacementFile::sameEntry(const std::string& first, const std::string& second) {
  return stampOfPath(siblingOf(name_, first)).sameFile(stampOfPath(siblingOf(name_, second)));
}

// The file now under the image's name is still open: flushed and closed before the failure is
// told, which says more than a failed flush would.
void ReplacementFile::settleBeforeFailure(const std::string& target) {
  try {
    flushDirectory(target);
  } catch (const SavedButFailure&) {
  }
}

void ReplacementFile::publish(const std::string& target, NameFlush names) {
  flush();
  confirmBeforeRename();
  // Without the replace flag the rename never takes the place of a file that appeared meanwhile.
  if (fileCalls().renameOpenFile(handleOf(file_.get()), toUtf16(siblingOf(name_, target)).c_str(),
                                 false) == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) throwSystemFailure(EEXIST);
    throwWindowsFailure(error);
  }
  settled_ = true;
  if (names == NameFlush::now) flushDirectory(target);
}

}  // namespace vx
