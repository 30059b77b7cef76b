// A program run in a pseudo-terminal whose far side is a real terminal emulator (libvterm), so
// tests can type keys and read the screen back cell by cell, colours included.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace vx::e2e {

struct Colour {
  enum Kind { kDefault, kIndexed, kRgb };
  Kind kind = kDefault;
  int index = -1;  // palette index, for kIndexed
  std::uint8_t red = 0, green = 0, blue = 0;

  static Colour indexed(int i) { return {kIndexed, i}; }
  bool operator==(const Colour&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Colour& colour);

struct ScreenCell {
  char32_t ch = U' ';
  Colour fg;
  Colour bg;
  bool bold = false;
};

struct PtyOptions {
  int rows = 25;
  int columns = 80;
  std::string term = "xterm-256color";
  std::string locale = "C.UTF-8";
  std::vector<std::string> args;  // after the program's name
  std::string program = VOSTRELIX_BINARY;
  std::vector<std::string> launcher;       // a command that starts the program (before its path)
  bool withImage = true;                   // copy the example image into the working directory
  bool stdinFromNull = false;              // standard input not the terminal
  bool captureStderr = false;              // standard error to a pipe instead of the terminal
  std::map<std::string, std::string> env;  // added to the small environment the child gets
  std::vector<int> ignoredSignals;         // as nohup or a shell's background job would start it
};

class PtyScreen {
 public:
  using Duration = std::chrono::milliseconds;
  // Generous, because a sanitizer build starts slowly; waits end as soon as the condition holds.
  static constexpr Duration kPatience{10000};

  explicit PtyScreen(PtyOptions options = {});
  ~PtyScreen();
  PtyScreen(const PtyScreen&) = delete;
  PtyScreen& operator=(const PtyScreen&) = delete;

  const std::filesystem::path& workDir() const { return workDir_; }
  pid_t pid() const { return pid_; }

  void send(std::string_view bytes);
  // Bytes sent that the program has not read yet.
  std::size_t unreadInput() const;
  // Reads the program's output until `done` holds or the time is up; says whether it held.
  bool waitUntil(const std::function<bool()>& done, Duration timeout = kPatience);
  // Whether row `row` shows `text` starting at `column` (anywhere in the row when 0).
  bool showsAt(int row, std::string_view text, int column = 0) const;
  bool waitForText(int row, std::string_view text, int column = 0, Duration timeout = kPatience);

  // 1-based, like the editor's own rows and columns.
  ScreenCell cell(int row, int column) const;
  std::string rowText(int row) const;  // UTF-8, the full width of the terminal
  std::string screenText() const;      // every row, for failure messages
  int cursorRow() const;
  int cursorColumn() const;
  bool cursorVisible() const { return cursorVisible_; }
  int bells() const { return bells_; }
  std::size_t bytesReceived() const { return bytesReceived_; }

  void resize(int rows, int columns);
  void signal(int number);
  // Closes our side of the terminal, as when its window is closed.
  void hangUp();
  // The wait status once the program has ended (the rest of its output read), or nothing when
  // it is still running after `timeout`.
  std::optional<int> waitExit(Duration timeout = kPatience);
  const std::string& stderrText() const { return stderr_; }

  // The terminal's modes, as `stty -g` would print them: before the program started, and now.
  const std::string& initialModes() const { return initialModes_; }
  std::string modes() const;

 private:
  bool pump(Duration timeout);
  void feed(int fd);
  static void answer(const char* bytes, std::size_t length, void* self);

  std::filesystem::path workDir_;
  int master_ = -1;
  std::string slaveName_;
  bool outputEnded_ = false;
  int stderrPipe_ = -1;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_;
  int columns_;
  bool cursorVisible_ = true;
  int bells_ = 0;
  std::size_t bytesReceived_ = 0;
  std::string stderr_;
  std::string initialModes_;
};

// The `stty -g` form of a set of terminal modes.
std::string sttyText(const termios& modes);

// The bytes of a file, and of the example image the harness copies in.
std::string fileText(const std::filesystem::path& path);
std::string exampleImage();
// Whether a wait status from waitExit is a normal exit with `code`.
bool exitedWith(std::optional<int> status, int code);

}  // namespace vx::e2e
