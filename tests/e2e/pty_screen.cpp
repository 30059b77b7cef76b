// A program run in a pseudo-terminal whose far side is a real terminal emulator (libvterm), so
// tests can type keys and read the screen back cell by cell, colours included.
#include "e2e/pty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "text/unicode_text.h"

namespace vx::e2e {

namespace {

std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The default test comes first because a default colour also carries a concrete value and would
// otherwise be reported as an index or RGB.
Colour colourOf(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return Colour::indexed(c.indexed.idx);
  return {Colour::kRgb, -1, c.rgb.red, c.rgb.green, c.rgb.blue};
}

std::filesystem::path makeWorkDir() {
  // mkdtemp overwrites the X characters in place, so it needs the string's own writable buffer,
  // and `pattern` then holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "vostrelix-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw failure("mkdtemp");
  return pattern;
}

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Colour& colour) {
  switch (colour.kind) {
    case Colour::kDefault:
      return out << "default";
    case Colour::kIndexed:
      return out << "index " << colour.index;
    case Colour::kRgb:
      return out << "rgb(" << int{colour.red} << ',' << int{colour.green} << ',' << int{colour.blue}
                 << ')';
  }
  return out;
}

// Flattens the modes into one string, the four flag words and then each control character in hex,
// so two snapshots can be compared with ==.
std::string sttyText(const termios& modes) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%x:%x:%x:%x", modes.c_iflag, modes.c_oflag, modes.c_cflag,
                modes.c_lflag);
  std::string text = buffer;
  for (const cc_t c : modes.c_cc) {
    std::snprintf(buffer, sizeof buffer, ":%x", c);
    text += buffer;
  }
  return text;
}

PtyScreen::PtyScreen(PtyOptions options)
    : workDir_(makeWorkDir()), rows_(options.rows), columns_(options.columns) {
  if (options.withImage)
    std::filesystem::copy_file(
        std::filesystem::path(VOSTRELIX_SOURCE_DIR) / "examples" / "DTMF-ZEL.HEX",
        workDir_ / "DTMF-ZEL.HEX");

  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, &PtyScreen::answer, this);
  screen_ = vterm_obtain_screen(vterm_);
  // Like xterm: full-screen programs get a screen of their own and leave the normal one alone.
  vterm_screen_enable_altscreen(screen_, 1);
  // libvterm keeps the pointer to this table, not a copy, so it must outlive the constructor. One
  // table serves all screens, as `self` says which object a call is for.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
      if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<PtyScreen*>(self)->cursorVisible_ = value->boolean != 0;
      return 1;
    };
    c.bell = [](void* self) {
      ++static_cast<PtyScreen*>(self)->bells_;
      return 1;
    };
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // Reset comes after the callbacks are set, so the cursor visibility it establishes already
  // reaches cursorVisible_.
  vterm_screen_reset(screen_, 1);

  // Everything the child needs is made before fork: afterwards it only calls exec-safe things.
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + workDir_.string(),
                                          "TERM=" + options.term, "LANG=" + options.locale,
                                          "LC_ALL=" + options.locale};
  // The child's environment is built from scratch, not inherited. Only these sanitizer settings
  // pass through, and only when set.
  for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(passed))
      environment.push_back(std::string(passed) + "=" + value);
  for (const auto& [name, value] : options.env) environment.push_back(name + "=" + value);
  // envp, like argv below, points into the strings themselves, so neither vector of strings may
  // change between here and execve.
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The launcher's words come before the program: launcher {A, B} and program P give argv A B P,
  // and A is what execve starts. Without a launcher it is P itself.
  std::vector<std::string> arguments = options.launcher;
  arguments.push_back(options.program);
  arguments.insert(arguments.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = workDir_.string();

  int slave = -1;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  char name[256] = {};
  // The size is given at opening, so the program finds the right dimensions from its first query
  // on.
  if (::openpty(&master_, &slave, name, nullptr, &size) != 0) throw failure("openpty");
  slaveName_ = name;
  // The program must not hold its own terminal's far side open, or closing it hangs up nothing.
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  termios initial{};
  ::tcgetattr(slave, &initial);
  // Taken before the fork, so these are the modes as they were before the program could change
  // them; modes() gives the same format for comparison.
  initialModes_ = sttyText(initial);
  int errPipe[2] = {-1, -1};
  // Close-on-exec removes both original pipe ends from the program. The copy that dup2 puts on
  // descriptor 2 does not inherit the flag and stays open.
  if (options.captureStderr && ::pipe2(errPipe, O_CLOEXEC) != 0) throw failure("pipe");

  pid_ = ::fork();
  if (pid_ < 0) throw failure("fork");
  if (pid_ == 0) {
    // A clean start, as from a terminal window: whatever ran the tests may ignore or block some.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // exec resets caught signals but keeps ignored ones, hence the explicit loop. The calls for
    // SIGKILL and SIGSTOP simply fail. The requested ignores must follow it, or it would undo
    // them.
    for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
    for (const int number : options.ignoredSignals) ::signal(number, SIG_IGN);
    ::login_tty(slave);
    // login_tty has just pointed descriptors 0, 1 and 2 at the terminal, so this redirection and
    // the stderr one must come after it.
    if (options.stdinFromNull) {
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
    }
    if (errPipe[1] >= 0) ::dup2(errPipe[1], STDERR_FILENO);
    // execve returns only on failure. The child then leaves with 127, the shell's code for a
    // command not found, through _exit, which skips the exit handlers and stdio buffers copied
    // from the parent.
    if (::chdir(dir.c_str()) == 0) ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  // The parent must drop its write end, or the pipe would never report end of file to feed().
  if (errPipe[1] >= 0) {
    ::close(errPipe[1]);
    stderrPipe_ = errPipe[0];
    setNonBlocking(stderrPipe_);
  }
  setNonBlocking(master_);
  // A pidfd becomes readable when the process ends, so pump() can wait for output and exit in a
  // single poll.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) throw failure("pidfd_open");
}

PtyScreen::~PtyScreen() {
  // No status means the child has not been reaped: kill it and collect it so no zombie remains.
  // Once reaped, its pid may belong to another process and must not be signalled.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (const int fd : {master_, stderrPipe_, pidfd_})
    if (fd >= 0) ::close(fd);
  vterm_free(vterm_);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(workDir_, ignored);
}

// Called by libvterm while feed() is inside vterm_input_write, when the program's output asks the
// terminal something. It writes directly, since send() may pump and so re-enter the parser. After
// hangUp() the answer is dropped.
void PtyScreen::answer(const char* bytes, std::size_t length, void* self) {
  const int master = static_cast<PtyScreen*>(self)->master_;
  if (master >= 0 && ::write(master, bytes, length) < 0) {
    // The program has gone; nobody is left to hear the terminal's answer.
  }
}

// Writes may be partial, so the loop goes on with the rest. Pumping while the input is full also
// drains output, so a program blocked on writing can get back to reading.
void PtyScreen::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        pump(Duration(10));  // let the program read while its input is full
        continue;
      }
      throw failure("writing to the terminal");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t PtyScreen::unreadInput() const {
  // Opened afresh for each call, because a lasting descriptor on this side would keep the master
  // from ever reporting the end of output. O_NOCTTY keeps it from becoming the test's controlling
  // terminal.
  const int slave = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) throw failure("opening " + slaveName_);
  int waiting = 0;
  const int asked = ::ioctl(slave, FIONREAD, &waiting);
  ::close(slave);
  if (asked != 0) throw failure("FIONREAD");
  return static_cast<std::size_t>(waiting);
}

// Reads until the descriptor is empty, which relies on it being non-blocking. Master bytes drive
// the emulator and, through its callbacks, the cursor, bell and answer state; stderr bytes are
// only collected.
void PtyScreen::feed(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (fd == master_) {
        bytesReceived_ += static_cast<std::size_t>(n);
        vterm_input_write(vterm_, buffer, static_cast<std::size_t>(n));
      } else {
        stderr_.append(buffer, static_cast<std::size_t>(n));
      }
      continue;
    }
    // Nothing more for now; the next poll reports the descriptor again if data is left.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // End of output: EIO on the master once no one has the terminal open, 0 on a pipe. The
    // master stays open: its modes can still be asked for.
    if (fd == master_) {
      outputEnded_ = true;
    } else {
      ::close(stderrPipe_);
      stderrPipe_ = -1;
    }
    return;
  }
}

// Waits up to `timeout` for output or the program's end and takes in what came; false when
// nothing is left that could still change.
bool PtyScreen::pump(Duration timeout) {
  std::vector<pollfd> fds;
  // Sources that have ended are left out. The pidfd comes last, so output ready in the same round
  // is taken in before the exit is recorded.
  for (const int fd : {outputEnded_ ? -1 : master_, stderrPipe_, status_ ? -1 : pidfd_})
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  if (fds.empty()) return false;
  if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) < 0 && errno != EINTR)
    throw failure("poll");
  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    if (p.fd == pidfd_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    } else {
      feed(p.fd);
    }
  }
  // Also true after a plain timeout: it means only that something was still open to wait for.
  return true;
}

bool PtyScreen::waitUntil(const std::function<bool()>& done, Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    // Rounded up, so a remainder below one unit still waits: 0.3 of a unit becomes 1, not 0.
    const auto left = std::chrono::ceil<Duration>(deadline - std::chrono::steady_clock::now());
    // The condition is checked once more on giving up, since the last pump may have fulfilled it.
    if (left <= Duration::zero() || !pump(left)) return done();
  }
}

// Column 0 means anywhere in the row; otherwise the text must start exactly at that 1-based
// column. With "é" and "x" in the first two cells, column 3 gives a prefix of 3 bytes, and the
// comparison starts at byte 3.
bool PtyScreen::showsAt(int row, std::string_view text, int column) const {
  const std::string line = rowText(row);
  if (column == 0) return line.find(text) != std::string::npos;
  // Columns count cells, not bytes: step over the cells before `column`.
  std::string prefix;
  for (int c = 1; c < column; ++c) vx::appendUtf8(prefix, cell(row, c).ch);
  return line.compare(prefix.size(), text.size(), text) == 0;
}

bool PtyScreen::waitForText(int row, std::string_view text, int column, Duration timeout) {
  return waitUntil([&] { return showsAt(row, text, column); }, timeout);
}

ScreenCell PtyScreen::cell(int row, int column) const {
  VTermScreenCell c{};
  // Rows and columns count from 1 here and from 0 in libvterm.
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
  ScreenCell out;
  // A cell never written holds 0 and reads as a space, so rowText() keeps its columns aligned.
  // Only the first code point is taken; combining marks are left out.
  out.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  out.fg = colourOf(c.fg, true);
  out.bg = colourOf(c.bg, false);
  out.bold = c.attrs.bold != 0;
  return out;
}

std::string PtyScreen::rowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) vx::appendUtf8(text, cell(row, column).ch);
  return text;
}

std::string PtyScreen::screenText() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) {
    std::string line = rowText(row);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line is
    // erased and row 3 prints as "3|".
    line.erase(line.find_last_not_of(' ') + 1);
    text += std::to_string(row) + "|" + line + "\n";
  }
  return text;
}

int PtyScreen::cursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.row + 1;
}

int PtyScreen::cursorColumn() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.col + 1;
}

void PtyScreen::resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  // The emulator is resized before the program is told, so the redraw lands on a screen of the new
  // size.
  vterm_set_size(vterm_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The kernel sends SIGWINCH to the program, as a terminal window does.
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) throw failure("TIOCSWINSZ");
}

void PtyScreen::signal(int number) {
  if (::kill(pid_, number) != 0) throw failure("kill");
}

void PtyScreen::hangUp() {
  ::close(master_);
  // The -1 keeps the destructor from closing the descriptor again and makes answer() and modes()
  // see that the terminal is gone.
  master_ = -1;
  outputEnded_ = true;
}

// Returns the raw wait status, or nothing if the program is still running at the timeout.
std::optional<int> PtyScreen::waitExit(Duration timeout) {
  waitUntil([&] { return status_.has_value(); }, timeout);
  // The exit may be noticed after the last read, so what is still buffered in the terminal is
  // drained here.
  if (status_ && master_ >= 0 && !outputEnded_) feed(master_);  // what it wrote last
  // Waits for end of file on stderr, which comes only when every holder of the write end has
  // closed it, children of the program included. This wait has a full timeout of its own.
  if (status_ && stderrPipe_ >= 0) waitUntil([&] { return stderrPipe_ < 0; }, timeout);
  return status_;
}

std::string PtyScreen::modes() const {
  termios now{};
  // On Linux the master answers with the modes of the terminal's program side.
  if (master_ < 0 || ::tcgetattr(master_, &now) != 0) throw failure("tcgetattr");
  return sttyText(now);
}

// A file that cannot be opened gives an empty string, not an error.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string exampleImage() {
  return fileText(std::filesystem::path(VOSTRELIX_SOURCE_DIR) / "examples" / "DTMF-ZEL.HEX");
}

// False for a program still running or killed by a signal; only a normal exit with exactly this
// code counts.
bool exitedWith(std::optional<int> status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

}  // namespace vx::e2e
