// Holds a file open as another Windows program would (an editor, a flasher), for the save tests.
//
// vx_hold_open FILE SHARE MILLISECONDS: opens FILE for reading and writing with the share mode
// SHARE (the FILE_SHARE_* bits as a number), prints "held" once it has it, keeps it open for
// MILLISECONDS and exits 0; exits 1 with the system's error number when it cannot open it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const DWORD share = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  CloseHandle(file);
  return 0;
}
