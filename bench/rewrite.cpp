// One whole editor run as a process, on DTMF-ZEL.HEX in the current directory, without a terminal.
//
//   vx_bench_rewrite            the editor's own main flow: read the image, the eighteen prompts,
//                               rebuild the records, safe replace through actual.hex
//   vx_bench_rewrite --phases   the same steps one by one, with the time each takes
//
// The console is scripted: "0" at the first prompt, then Enter at every prompt. Timing and memory
// of the whole process are taken by whoever starts it. Exits 0 once saved; otherwise prints the
// screen to standard error and exits 1.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "editor/credit.h"
#include "editor/image_messages.h"
#include "editor/main_flow.h"
#include "editor/parameter_block.h"
#include "editor/prompt_chain.h"
#include "editor/save_screen.h"
#include "image/image_writer.h"
#include "image/safe_file.h"
#include "support/scripted_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

bool saved(const vx::Console& console) {
  if (console.rowText(20).find("done!") != std::string::npos) return true;
  for (int row = 1; row <= vx::TextScreen::kRows; ++row)
    std::fprintf(stderr, "%2d|%s\n", row, console.rowText(row).c_str());
  return false;
}

// The main flow's steps in its order, timed. The file layer's calls are the editor's own; its
// flushes and the rename are wrapped only to read the clock around them.
int phases(vx::Console& console) {
  double fileFlushMs = 0, renameMs = 0, directoryFlushMs = 0;
  int flushes = 0;
  vx::FileCalls& calls = vx::fileCalls();
  const auto realFsync = calls.fsync;
  const auto realRename = calls.renameat;
  calls.fsync = [&](int fd) {
    const auto start = Clock::now();
    const int result = realFsync(fd);
    (flushes++ == 0 ? fileFlushMs : directoryFlushMs) += msBetween(start, Clock::now());
    return result;
  };
  calls.renameat = [&](int fromDir, const char* from, int toDir, const char* to) {
    const auto start = Clock::now();
    const int result = realRename(fromDir, from, toDir, to);
    renameMs += msBetween(start, Clock::now());
    return result;
  };

  const std::string& credit = vx::ourCredit().line;
  vx::ParameterBlock block;
  const auto t0 = Clock::now();
  console.moveTo(3, 1);
  if (!vx::readImage(console, vx::kImageFileName, vx::kVersionTag, block.cells, credit)) {
    std::fprintf(stderr, "vx_bench_rewrite: the image was not loaded\n");
    return 1;
  }
  vx::normaliseForDisplay(block);
  const auto t1 = Clock::now();
  int currentRow = 3;
  vx::EditedValues values;
  if (vx::runPromptChain(console, block, currentRow, values) != vx::ChainResult::kCompleted) {
    std::fprintf(stderr, "vx_bench_rewrite: the prompts did not complete\n");
    return 1;
  }
  vx::commitValues(block, values);
  const auto t2 = Clock::now();
  vx::saveImage(console, vx::kImageFileName, block.cells, currentRow, credit);
  const auto t3 = Clock::now();
  if (!saved(console)) return 1;
  const double saveMs = msBetween(t2, t3);
  std::printf(
      "read %.1f ms | prompts %.2f ms | save %.1f ms = copy and rebuild %.1f + flush of the file "
      "%.1f + rename %.1f + flush of the directory %.1f\n",
      msBetween(t0, t1), msBetween(t1, t2), saveMs,
      saveMs - fileFlushMs - renameMs - directoryFlushMs, fileFlushMs, renameMs, directoryFlushMs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vx::ScriptedTerminal term;
  vx::Console console(term);
  term.type("0");
  term.type(std::string(18, static_cast<char>(vx::key::kEnter)));
  try {
    if (argc == 2 && std::strcmp(argv[1], "--phases") == 0) return phases(console);
    vx::runEditor(console);
  } catch (const vx::ScriptExhausted&) {
    // More keys asked for than the script has; the screen says why.
  } catch (const vx::SystemFailure& failure) {
    std::fprintf(stderr, "vx_bench_rewrite: %s\n", failure.what());
    return 1;
  }
  return saved(console) ? 0 : 1;
}
