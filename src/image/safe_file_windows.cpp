// The Windows file layer: checked system calls, streaming reads and writes, and the one-step
// replace, with file names in UTF-16 so that any path works.
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "image/eeprom_cells.h"
#include "image/image_reader.h"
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

// Write-through: the call returns once the new name is on the disk, as the flush of the
// directory does on POSIX.
void moveFile(const std::string& from, const std::string& to, unsigned long flags) {
  if (fileCalls().moveFileEx(toUtf16(from).c_str(), toUtf16(to).c_str(),
                             flags | MOVEFILE_WRITE_THROUGH) == 0)
    throwWindowsFailure(GetLastError());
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
  };
}

void FileDescriptor::close() {
  if (fd_ < 0) return;
  if (fileCalls().close(release()) != 0) throwSystemFailure(errno);
}

// Not through the seam: a test that makes opening the image fail still finds that it exists.
bool fileExists(const std::string& name) {
  const std::wstring path = toUtf16(name);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A directory is there; the open that reads the image refuses it.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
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

void PageFree::operator()(char* p) const {
  _aligned_free(p);
}

PageBlock allocatePageBlock(std::size_t size) {
  void* p = _aligned_malloc(size, 4096);
  if (p == nullptr) throw std::bad_alloc();
  return PageBlock(static_cast<char*>(p));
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

// The permission bits and owner of `like` have no counterpart worth copying here: the new file
// gets the directory's inherited permissions, as any file made there would.
ReplacementFile::ReplacementFile(const std::string& directory, const std::string& name,
                                 const struct stat& /*like*/)
    : name_(joinPath(directory, name)) {
  try {
    const std::wstring path = toUtf16(name_);
    if (fileCalls().deleteFile(path.c_str()) == 0) {
      const DWORD error = GetLastError();
      if (isDirectory(path)) throwSystemFailure(EISDIR);
      if (error != ERROR_FILE_NOT_FOUND) throwWindowsFailure(error);
    }
    void* file =
        fileCalls().createFile(path.c_str(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) throwWindowsFailure(GetLastError());
    created_ = true;
    file_ = FileDescriptor(descriptorFor(file, _O_WRONLY));
  } catch (...) {
    discard();
    throw;
  }
}

ReplacementFile::~ReplacementFile() {
  discard();
}

void ReplacementFile::discard() {
  if (!created_ || settled_) return;
  settled_ = true;
  if (file_.isOpen()) fileCalls().close(file_.release());
  // Cleanup on a path that already reports its own failure; nothing more to say if this fails.
  fileCalls().deleteFile(toUtf16(name_).c_str());
}

void ReplacementFile::finish() {
  if (fileCalls().flushFileBuffers(handleOf(file_.get())) == 0) throwWindowsFailure(GetLastError());
  file_.close();
}

void ReplacementFile::keep() {
  finish();
  settled_ = true;
}

void ReplacementFile::replace(const std::string& target) {
  finish();
  moveFile(name_, siblingOf(name_, target), MOVEFILE_REPLACE_EXISTING);
  settled_ = true;
}

void ReplacementFile::replaceKeeping(const std::string& target, const std::string& backup) {
  finish();
  // The second name is made under a name of our own and moved over the old backup, so a
  // failure leaves the old backup as it was.
  const std::wstring link = toUtf16(name_ + "~");
  if (fileCalls().deleteFile(link.c_str()) == 0 && GetLastError() != ERROR_FILE_NOT_FOUND)
    throwWindowsFailure(GetLastError());
  if (fileCalls().createHardLink(link.c_str(), toUtf16(siblingOf(name_, target)).c_str()) == 0)
    throwWindowsFailure(GetLastError());
  if (fileCalls().moveFileEx(link.c_str(), toUtf16(siblingOf(name_, backup)).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    const DWORD error = GetLastError();
    fileCalls().deleteFile(link.c_str());
    throwWindowsFailure(error);
  }
  moveFile(name_, siblingOf(name_, target), MOVEFILE_REPLACE_EXISTING);
  settled_ = true;
}

void ReplacementFile::publish(const std::string& target) {
  finish();
  // Without the replace flag the move never takes the place of a file that appeared meanwhile.
  if (fileCalls().moveFileEx(toUtf16(name_).c_str(), toUtf16(siblingOf(name_, target)).c_str(),
                             MOVEFILE_WRITE_THROUGH) == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) throwSystemFailure(EEXIST);
    throwWindowsFailure(error);
  }
  settled_ = true;
}

}  // namespace vx
