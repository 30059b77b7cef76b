// Terminal figures of the real binary: idle CPU, key and Escape latency, start-up, bytes, memory.
//
// Each runs the built vostrelix in a pseudo-terminal read back by libvterm (the end-to-end
// harness), and the same measurement on a trivial program beside it, in the same run, so that
// the harness's own share is visible. Prints figures only; nothing here passes or fails.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/pty_screen.h"

namespace {

using vx::e2e::Colour;
using vx::e2e::PtyOptions;
using vx::e2e::PtyScreen;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The count is even, so spreadOf takes the mean of the two middle samples as the median.
constexpr int kSamples = 20;
constexpr double kIdleSeconds = 5.0;
// The blinking glyph at row 3, column 42 is one of these two at any moment. They mark the first
// prompt as drawn and show the idle run that the blink goes on.
constexpr char32_t kSolid = U'\u25A0';
constexpr char32_t kShaded = U'\u2591';

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
  double median = 0, worst = 0, best = 0;
};

// Takes its samples by value, so sorting leaves the caller's order alone. There must be at least
// one sample. With 20 of them the median is the mean of v[9] and v[10] after sorting; with 5 it
// would be v[2]. The result is filled in the order of Spread's fields: median, worst, best.
Spread spreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return {n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back(), v.front()};
}

// Does not return: std::exit ends the whole run with status 1, so callers go on without a check of
// their own. Given a pty, it also prints the screen as last seen, which tells a missing prompt
// from a wrong one.
void fail(const std::string& what, const PtyScreen* pty = nullptr) {
  std::fprintf(stderr, "vx_bench_terminal: %s\n", what.c_str());
  if (pty != nullptr) std::fprintf(stderr, "%s", pty->screenText().c_str());
  std::exit(1);
}

// Keeps reading the program's output for `ms` without waiting on anything in it.
void idleFor(PtyScreen& pty, double ms, const std::function<void()>& each = {}) {
  // The condition is never met, so output from the program cannot end the wait early, and its
  // bytes are still taken in and counted meanwhile. The optional callback runs at each look at the
  // condition, not at a fixed rate.
  pty.waitUntil(
      [&] {
        if (each) each();
        return false;
      },
      milliseconds(static_cast<long>(ms)));
}

// A spread of pauses between samples, so keys land at every phase of the blinking glyph.
double pauseBefore(int sample) {
  // Pauses run from 20 ms to below 420 ms. 37 shares no factor with 400, so the samples do not
  // fall on the same few values: sample 10 waits 390 ms, sample 11 wraps round (407 % 400 = 7) and
  // waits 27 ms.
  return 20.0 + (sample * 37) % 400;
}

// ---- the two programs ---------------------------------------------------------------------------

struct Subject {
  const char* name;
  PtyOptions options;
  // Must hold only once a key sent now would be handled; awaitReady polls it before any
  // measurement starts.
  std::function<bool(const PtyScreen&)> ready;  // waiting for a key, first screen drawn
};

// Accepts either phase of the blink, since a look may fall in both.
bool glyphAt(const PtyScreen& pty, int row, int column) {
  const char32_t c = pty.cell(row, column).ch;
  return c == kSolid || c == kShaded;
}

// Ready needs the label and the glyph together: the label alone could be seen while the rest of
// the prompt is still being drawn.
Subject editor() {
  return {"vostrelix", PtyOptions{},
          [](const PtyScreen& p) { return p.showsAt(3, "CH#1 mode", 1) && glyphAt(p, 3, 42); }};
}

// The anchor writes "ready" after it has switched the terminal to raw mode, so once the word is on
// screen a key reaches it at once, without waiting for Enter, and the terminal adds no echo of its
// own.
Subject echoAnchor() {
  PtyOptions o;
  o.program = VX_BENCH_ECHO;
  return {"echo anchor", o, [](const PtyScreen& p) { return p.showsAt(1, "ready", 1); }};
}

void awaitReady(PtyScreen& pty, const Subject& s) {
  if (!pty.waitUntil([&] { return s.ready(pty); })) fail(std::string(s.name) + " not ready", &pty);
}

// ---- /proc --------------------------------------------------------------------------------------

struct ProcessTime {
  long ticks = 0;          // utime + stime, /proc/PID/stat
  long long runNs = 0;     // time on a CPU, /proc/PID/schedstat
  long long switches = 0;  // voluntary + involuntary context switches, /proc/PID/status
};

// Takes one snapshot of counters that only grow; idleFigures subtracts two of them. The process
// must still exist when this is called.
ProcessTime processTime(pid_t pid) {
  ProcessTime t;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream statFile(base + "/stat");
  // The stat line is read whole and cut after its last ')', because the command name in brackets
  // may itself hold a bracket.
  std::string stat((std::istreambuf_iterator<char>(statFile)), {});
  // Fields after the command name, which may hold blanks: state is field 3, utime 14, stime 15.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  // The list starts at field 3, so field n sits at index n - 3: utime (14) at 11 and stime (15) at
  // 12.
  if (fields.size() > 12) t.ticks = std::stol(fields[11]) + std::stol(fields[12]);
  std::ifstream sched(base + "/schedstat");
  // Stays 0 if the kernel offers no schedstat file.
  sched >> t.runNs;
  std::ifstream status(base + "/status");
  // The voluntary and the nonvoluntary line both contain "ctxt_switches:", so the loop adds the
  // two together.
  for (std::string line; std::getline(status, line);)
    if (line.find("ctxt_switches:") != std::string::npos)
      t.switches += std::stoll(line.substr(line.find(':') + 1));
  return t;
}

// ---- idle CPU and idle bytes --------------------------------------------------------------------

void idleFigures(const Subject& s) {
  PtyScreen pty(s.options);
  awaitReady(pty, s);
  idleFor(pty, 1000);  // past start-up
  // The anchor draws nothing in this cell until a key comes, so its count should stay 0, while the
  // editor's shows that the blinking was really going on during the measurement.
  int changes = 0;
  char32_t last = pty.cell(3, 42).ch;
  // The first snapshot is taken after the settling second, so start-up work is in neither the CPU
  // time nor the byte count.
  const ProcessTime before = processTime(pty.pid());
  const std::size_t bytesBefore = pty.bytesReceived();
  const auto start = Clock::now();
  // Counts a change only when two successive looks differ; a glyph that went and came back between
  // them is missed.
  idleFor(pty, kIdleSeconds * 1000, [&] {
    const char32_t now = pty.cell(3, 42).ch;
    if (now != last) ++changes;
    last = now;
  });
  const double seconds = msSince(start) / 1000;
  const ProcessTime after = processTime(pty.pid());
  // Length of one tick in seconds. At 100 ticks a second it is 0.01, so 3 ticks over 5 s give 100
  // * 3 * 0.01 / 5 = 0.6 %. One tick is then already 0.2 %, too coarse for a small load, which is
  // why the nanosecond figure from schedstat is printed beside it.
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::printf(
      "  %-12s %.2f s: CPU %.3f %% of a core (/proc/PID/stat utime+stime: %ld ticks of %.0f ms); "
      "%.4f %% (schedstat: %.2f ms on a CPU); %lld context switches; %.1f bytes/s to the "
      "terminal; glyph changed %d times\n",
      s.name, seconds, 100.0 * static_cast<double>(after.ticks - before.ticks) * tick / seconds,
      after.ticks - before.ticks, tick * 1000,
      100.0 * static_cast<double>(after.runNs - before.runNs) / 1e9 / seconds,
      static_cast<double>(after.runNs - before.runNs) / 1e6, after.switches - before.switches,
      static_cast<double>(pty.bytesReceived() - bytesBefore) / seconds, changes);
}

// ---- key echo and Escape ------------------------------------------------------------------------

void keyEchoFigures(const Subject& s) {
  // One process serves all the samples, so start-up is paid once and each key meets a program that
  // has been idling.
  PtyScreen pty(s.options);
  awaitReady(pty, s);
  std::vector<double> took;
  for (int i = 0; i < kSamples; ++i) {
    idleFor(pty, pauseBefore(i));
    // The clock starts before the send and stops when the harness sees the character in its cell,
    // so the figure includes the way through the pseudo-terminal and the harness's own reading.
    const auto sent = Clock::now();
    pty.send("0");
    if (!pty.waitForText(3, "0", 42)) fail("no echo", &pty);
    took.push_back(msSince(sent));
    // Takes the typed digit back, outside the time. Without it the next sample's wait would find
    // the old "0" and report almost no latency. The check asks only that the digit is gone, since
    // what replaces it differs: the anchor leaves a blank.
    pty.send("\x7f");
    if (!pty.waitUntil([&] { return pty.cell(3, 42).ch != U'0'; })) fail("no erase", &pty);
  }
  const Spread d = spreadOf(took);
  std::printf("  %-12s median %.2f ms, worst %.2f ms, best %.2f ms (%d keys)\n", s.name, d.median,
              d.worst, d.best, kSamples);
}

// Escape ends the program, so unlike keyEchoFigures every sample needs a fresh process, brought to
// its first prompt before the clock starts.
void escapeFigures(const Subject& s) {
  std::vector<double> took;
  for (int i = 0; i < kSamples; ++i) {
    PtyScreen pty(s.options);
    awaitReady(pty, s);
    idleFor(pty, pauseBefore(i));
    const auto sent = Clock::now();
    pty.send("\x1b");
    if (!pty.waitForText(5, "Program aborted by user!", 1)) fail("no abort message", &pty);
    // Recorded before waiting for the exit, so the figure covers the message only and not the
    // program's closing down.
    took.push_back(msSince(sent));
    if (!pty.waitExit()) fail("did not end after Escape", &pty);
  }
  const Spread d = spreadOf(took);
  std::printf("  %-12s median %.2f ms, worst %.2f ms, best %.2f ms (%d runs)\n", s.name, d.median,
              d.worst, d.best, kSamples);
}

// ---- start-up -----------------------------------------------------------------------------------

void startFigures(const char* name, const PtyOptions& options,
                  const std::function<bool(const PtyScreen&)>& drawn) {
  std::vector<double> took;
  for (int i = 0; i < kSamples; ++i) {
    // Started before the PtyScreen is made, so creating the terminal and the process counts too.
    // Ending the program happens when pty goes out of scope, after the sample is taken.
    const auto start = Clock::now();
    PtyScreen pty(options);
    if (!pty.waitUntil([&] { return drawn(pty); })) fail(std::string(name) + ": nothing", &pty);
    took.push_back(msSince(start));
  }
  const Spread d = spreadOf(took);
  std::printf("  %-26s median %.2f ms, worst %.2f ms, best %.2f ms (%d starts)\n", name, d.median,
              d.worst, d.best, kSamples);
}

// ---- bytes of a whole run, and the final screen once --------------------------------------------

struct PromptAt {
  int row;
  const char* text;
};

// The eighteen prompts of the example image, in the order it asks them (all its modes ask both
// timers).
const std::vector<PromptAt>& allPrompts() {
  // Rows 14 to 18 are used twice, first for the activation prompts and then for the reply prompts,
  // so a row alone does not identify a prompt and the order of this list matters.
  static const std::vector<PromptAt> prompts = {{3, "CH#1 mode"},
                                                {4, "CH#2 mode"},
                                                {5, "CH#3 mode"},
                                                {6, "CH#4 mode"},
                                                {7, "discharge in minutes"},
                                                {9, "CH#5 mode"},
                                                {10, "discharge in seconds"},
                                                {12, "Assign DEVICE ID"},
                                                {14, "CH#1: activation"},
                                                {15, "CH#2: activation"},
                                                {16, "CH#3: activation"},
                                                {17, "CH#4: activation"},
                                                {18, "CH#5: activation"},
                                                {14, "DTMF for REPLY"},
                                                {15, "DTMF for REPLY"},
                                                {16, "DTMF for REPLY"},
                                                {17, "DTMF for REPLY"},
                                                {18, "DTMF for REPLY"}};
  return prompts;
}

// Enter at each prompt once it is on screen, as a user who keeps every value; then the end.
void allEnterRun(PtyScreen& pty) {
  // Waiting for each prompt's own text before its Enter keeps keys and prompts in step, and a
  // failure names the prompt that did not come.
  for (const PromptAt& p : allPrompts()) {
    if (!pty.waitForText(p.row, p.text)) fail(std::string("no prompt ") + p.text, &pty);
    pty.send("\r");
  }
  const auto status = pty.waitExit();
  // Covers both a program that did not end in time and one that ended with an error.
  if (!status || *status != 0) fail("the all-Enter run did not end with status 0", &pty);
  if (!pty.showsAt(20, "done!")) fail("the all-Enter run did not save", &pty);
}

// Gives the parameters without the escape or the final "m", so the caller can join two of them.
// Index 1 gives "31" or "41", index 9 gives "91" or "101" (90 + 9 - 8), index 200 gives "38;5;200"
// or "48;5;200".
std::string sgrColour(const Colour& c, bool foreground) {
  if (c.kind == Colour::kDefault) return foreground ? "39" : "49";
  if (c.kind == Colour::kIndexed && c.index < 8)
    return std::to_string((foreground ? 30 : 40) + c.index);
  if (c.kind == Colour::kIndexed && c.index < 16)
    return std::to_string((foreground ? 90 : 100) + c.index - 8);
  if (c.kind == Colour::kIndexed) return (foreground ? "38;5;" : "48;5;") + std::to_string(c.index);
  return (foreground ? "38;2;" : "48;2;") + std::to_string(c.red) + ";" + std::to_string(c.green) +
         ";" + std::to_string(c.blue);
}

// Bytes the character takes in UTF-8; the glyph U+25A0 takes 3.
std::size_t utf8Length(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// What drawing the screen as it stands once would take: a clear, then every row in full with an
// SGR wherever the colours change and CR LF between rows.
std::size_t screenOnceBytes(const PtyScreen& pty, std::size_t clearBytes, int rows) {
  // Nothing is drawn; the bytes are only added up.
  std::size_t bytes = clearBytes;
  Colour fg, bg;
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const auto cell = pty.cell(row, column);
      if (!(cell.fg == fg) || !(cell.bg == bg)) {
        // Both colours are counted even if one changed: "\033[39;49m" is 8 bytes.
        bytes +=
            std::string("\033[" + sgrColour(cell.fg, true) + ";" + sgrColour(cell.bg, false) + "m")
                .size();
        fg = cell.fg;
        bg = cell.bg;
      }
      bytes += utf8Length(cell.ch);
    }
    // No line end after the last row, so 25 rows add 24 * 2 = 48 bytes.
    if (row < rows) bytes += 2;
  }
  return bytes;
}

// Measures the clear sequence by running tput in the same kind of terminal, as its length depends
// on the terminal type.
std::size_t clearBytes() {
  PtyOptions o;
  o.program = "/usr/bin/tput";
  o.args = {"clear"};
  PtyScreen pty(o);
  pty.waitExit();
  return pty.bytesReceived();
}

void byteFigures() {
  const std::size_t clear = clearBytes();
  PtyScreen pty;
  const Subject s = editor();
  awaitReady(pty, s);
  idleFor(pty, 100);  // the rest of the first frame, well before the glyph's first change
  // Read before the first Enter, so it holds only what the editor sent unasked.
  const std::size_t firstFrame = pty.bytesReceived();
  allEnterRun(pty);
  std::printf("  whole all-Enter run        %zu bytes, start to exit (first frame: %zu bytes)\n",
              pty.bytesReceived(), firstFrame);
  std::printf(
      "  anchor: final screen once  %zu bytes ('tput clear', %zu bytes as measured, then the 25 "
      "rows as they stand at the end, in full, an SGR at each change of colours, CR LF between)\n",
      screenOnceBytes(pty, clear, 25), clear);
}

// ---- peak memory of an interactive run ----------------------------------------------------------

// The program under GNU time in the harness's terminal; time forks it from its own small self,
// so the figure is the program's.
PtyOptions underTime(const std::string& report, const std::string& program,
                     std::vector<std::string> args) {
  // "%M" is the peak resident size in KiB. "-o" sends it to the report file, as it would otherwise
  // land on the terminal among the program's output. What follows the program's name is passed on
  // to it.
  PtyOptions o;
  o.program = "/usr/bin/time";
  o.args = {"-f", "%M", "-o", report, program};
  o.args.insert(o.args.end(), args.begin(), args.end());
  return o;
}

long readKib(const std::string& report) {
  std::ifstream in(report);
  // Stays -1 when the report is absent or empty, so a failed measurement shows as such.
  long kib = -1;
  in >> kib;
  // Removed after each reading, so the next run cannot be credited with an old figure.
  std::remove(report.c_str());
  return kib;
}

std::string reportFile() {
  // A writable array, because mkstemp replaces the X's in place. Only the name is needed, so the
  // descriptor is closed at once.
  char name[] = "/tmp/vostrelix-bench-rss-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) fail("mkstemp");
  ::close(fd);
  return name;
}

void memoryFigures() {
  const std::string report = reportFile();
  {
    // GNU time writes its report after the program has ended, so each run is waited for, and its
    // terminal closed, before the report is read.
    PtyScreen pty(underTime(report, VOSTRELIX_BINARY, {}));
    // The subject serves only for its ready test and name here; its options are not used, as the
    // program runs under time.
    awaitReady(pty, editor());
    allEnterRun(pty);
  }
  const long editorKib = readKib(report);
  {
    PtyScreen pty(underTime(report, VX_BENCH_ECHO, {}));
    awaitReady(pty, echoAnchor());
    pty.send("\x1b");
    pty.waitExit();
  }
  const long echoKib = readKib(report);
  {
    PtyScreen pty(underTime(report, "/usr/bin/tput", {"clear"}));
    pty.waitExit();
  }
  const long tputKib = readKib(report);
  std::printf("  vostrelix    %ld KiB (start, 18 Enters, save, end)\n", editorKib);
  std::printf("  echo anchor  %ld KiB\n  tput clear   %ld KiB\n", echoKib, tputKib);
}

}  // namespace

int main() {
  // Line buffering shows each figure as soon as it is done, even into a pipe or file. It has to be
  // set before the first output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Subject ed = editor();
  const Subject echo = echoAnchor();
  std::printf("80 x 25, TERM=xterm-256color, C.UTF-8, ESCDELAY not set (the editor's own delay)\n");

  std::printf("idle at the first prompt, glyph blinking (goal <= 0.5 %% of a core)\n");
  idleFigures(ed);
  idleFigures(echo);

  std::printf("typed key -> its echo on screen, row 3 column 42 (goal <= 10 ms)\n");
  keyEchoFigures(ed);
  keyEchoFigures(echo);
  std::printf("Escape -> \"Program aborted by user!\" on row 5 (goal <= 60 ms)\n");
  escapeFigures(ed);
  escapeFigures(echo);

  std::printf("start -> first prompt drawn (goal <= 15 ms; the harness's start included)\n");
  startFigures("vostrelix: row 3 CH#1 mode", ed.options, ed.ready);
  // Any first byte counts here, a lower bar than the editor's, which must have drawn its whole
  // first prompt.
  startFigures("echo anchor: first output", echo.options,
               [](const PtyScreen& p) { return p.bytesReceived() > 0; });
  PtyOptions tput;
  tput.program = "/usr/bin/tput";
  tput.args = {"clear"};
  startFigures("tput clear: first output", tput,
               [](const PtyScreen& p) { return p.bytesReceived() > 0; });

  std::printf("bytes written to the terminal (idle bytes/s: see the idle figures)\n");
  byteFigures();
  std::printf("peak resident memory, GNU time %%M in the same terminal\n");
  memoryFigures();
  return 0;
}
