// The Windows file layer's seam: the system calls of the save as a table, and the signal shield.
#pragma once

#include <functional>

namespace vx {

// Every Windows call the file layer makes that can fail on its own, as a table. The process uses
// the real calls; tests swap single entries to make a write, a flush or a move fail (the seam).
// A failing entry returns 0 (createFile: the invalid handle) and sets the last error. HANDLE,
// DWORD and BOOL are spelt out so that this header does not bring in <windows.h>.
struct FileCalls {
  std::function<void*(const wchar_t* path, unsigned long access, unsigned long share,
                      unsigned long disposition, unsigned long attributes)>
      createFile;
  std::function<int(void* file, void* data, unsigned long size, unsigned long* got)> readFile;
  std::function<int(void* file, const void* data, unsigned long size, unsigned long* put)>
      writeFile;
  std::function<int(void* file)> flushFileBuffers;
  // Closes the C runtime's descriptor that owns the file's handle: 0 on success, as _close.
  std::function<int(int fd)> close;
  std::function<int(const wchar_t* path)> deleteFile;
  std::function<int(const wchar_t* from, const wchar_t* to, unsigned long flags)> moveFileEx;
  std::function<int(const wchar_t* link, const wchar_t* existing)> createHardLink;
  // GetFileInformationByHandle; `information` is a BY_HANDLE_FILE_INFORMATION.
  std::function<int(void* file, void* information)> fileInformation;
  // The open file removed once its last handle is closed (FileDispositionInfo).
  std::function<int(void* file)> deleteWhenClosed;
  // The open file given the name `to` (FileRenameInfo), over an existing `to` when `replace`.
  std::function<int(void* file, const wchar_t* to, bool replace)> renameOpenFile;
};

// Nothing to hold back on Windows: Ctrl-C and the close button only note the event, and the run
// ends at its next wait for a key, which comes after the save.
class SignalShield {
 public:
  SignalShield();
  ~SignalShield();
  SignalShield(const SignalShield&) = delete;
  SignalShield& operator=(const SignalShield&) = delete;
  static bool signalWaiting() { return false; }
};

}  // namespace vx
