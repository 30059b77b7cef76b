// What the shared code needs to know of Windows: the console's code page and the UTF-16 command
// line, whose arguments the C runtime's argv would give in the local code page, losing any
// character of a path that the code page lacks.
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "terminal/host.h"
#include "text/cp437.h"
#include "text/text_windows.h"

namespace vx {

bool outputIsUtf8() {
  // A pipe or a file gets UTF-8 like everything else the program writes; a console reads its
  // output in its own code page.
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) return true;
  return GetConsoleOutputCP() == CP_UTF8;
}

std::optional<std::string> glyphInOutputCharset(unsigned char byte) {
  if (outputIsUtf8()) return cp437::glyphUtf8(byte);
  // Every glyph of the code page is one UTF-16 unit; no best fit, so a missing one shows as such.
  const auto wide = static_cast<wchar_t>(cp437::toUnicode(byte));
  char bytes[8];
  BOOL usedDefault = FALSE;
  const int length = WideCharToMultiByte(GetConsoleOutputCP(), WC_NO_BEST_FIT_CHARS, &wide, 1,
                                         bytes, sizeof bytes, nullptr, &usedDefault);
  if (length <= 0 || usedDefault) return std::nullopt;
  return std::string(bytes, static_cast<std::size_t>(length));
}

bool standardInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

// The C runtime writes an unbuffered stream to a console a byte at a time, and the console cannot
// make a character of the bytes of separate writes: each piece goes out whole, and at once. In
// text mode the runtime would also read the bytes in the local code page; binary mode hands them
// to the console as they are (which still starts a new line at a line feed).
void writeWholePieces(DWORD handle, std::FILE* stream, std::ostream& out) {
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(handle), &mode) == 0) return;
  _setmode(_fileno(stream), _O_BINARY);
  std::setvbuf(stream, nullptr, _IOFBF, 4096);
  out << std::unitbuf;
}

}  // namespace

ConsoleOutputAsUtf8::ConsoleOutputAsUtf8() {
  previous_ = GetConsoleOutputCP();  // 0 without a console
  if (previous_ == 0) return;
  if (previous_ != CP_UTF8) changed_ = SetConsoleOutputCP(CP_UTF8) != 0;
  writeWholePieces(STD_OUTPUT_HANDLE, stdout, std::cout);
  writeWholePieces(STD_ERROR_HANDLE, stderr, std::cerr);
}

ConsoleOutputAsUtf8::~ConsoleOutputAsUtf8() {
  // What is still buffered is UTF-8 too.
  std::fflush(stdout);
  std::fflush(stderr);
  if (changed_) SetConsoleOutputCP(previous_);
}

std::vector<std::string> commandArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace vx
