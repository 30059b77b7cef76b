// Opening the settings of --apply on Windows: a regular file, or standard input for "-".
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "editor/settings_input.h"

namespace vx {

FileDescriptor openSettingsInput(const std::string& path) {
  if (path != kStandardInputName) return openForReading(path);
  const int fd = _dup(0);
  if (fd < 0) throwSystemFailure(errno);
  FileDescriptor input(fd);
  // A console waits for typing that may never come; a file or a pipe ends.
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_CHAR)
    throw SystemFailure("a console or a device, not a file or a pipe");
  return input;
}

}  // namespace vx
