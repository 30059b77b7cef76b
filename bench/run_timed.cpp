// Runs commands in turn, round after round, and prints each one's wall time and peak memory.
//
//   vx_bench_run [-r ROUNDS] [-w WARMUP] [-C DIR] [--sync] [--prepare SHELL-COMMAND]
//                --cmd NAME PROG ARG... [';' PROG ARG...] [--cmd NAME ...]
//
// A command may be several programs in a row (';' on its own between them); its time is theirs
// together. Rounds interleave the commands, so a drift of the machine touches all alike. With
// --sync, dirty data of the whole system is flushed before every run, outside the time: no run
// pays for an earlier one's writeback. --prepare runs SHELL-COMMAND through /bin/sh in DIR before
// every run and before that flush, outside the time: each run of a command that writes many files
// can start from an empty folder. Peak memory is ru_maxrss from wait4 of each program, the
// largest over its runs; a forked child starts from this program's own pages, so /bin/true
// through it shows the floor. Prints, per command:
//   NAME  median_ms=M min_ms=A max_ms=B runs=N maxrss_kib=K
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Command {
  std::string name;
  std::vector<std::vector<char*>> steps;  // each argv ends with nullptr
  std::vector<double> millis;
  long maxRssKib = 0;
};

double nowMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs one program to its end; false when it could not run or did not exit 0.
bool runStep(std::vector<char*>& argv, const char* dir, long& maxRssKib) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (dir != nullptr && ::chdir(dir) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  maxRssKib = std::max(maxRssKib, usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the preparation before a run; its memory counts in no figure, being no part of the command.
bool prepareRun(const Command& c, const char* dir, char* prepare) {
  static char shell[] = "/bin/sh", dashC[] = "-c";
  std::vector<char*> argv{shell, dashC, prepare, nullptr};
  long unused = 0;
  if (runStep(argv, dir, unused)) return true;
  std::fprintf(stderr, "vx_bench_run: %s: the preparation '%s' failed\n", c.name.c_str(), prepare);
  return false;
}

bool runCommand(Command& c, const char* dir, char* prepare, bool flushFirst, bool keep) {
  if (prepare != nullptr && !prepareRun(c, dir, prepare)) return false;
  if (flushFirst) ::sync();
  long rss = 0;
  const double start = nowMs();
  for (auto& step : c.steps)
    if (!runStep(step, dir, rss)) {
      std::fprintf(stderr, "vx_bench_run: %s: '%s' failed\n", c.name.c_str(), step[0]);
      return false;
    }
  const double took = nowMs() - start;
  if (keep) {
    c.millis.push_back(took);
    c.maxRssKib = std::max(c.maxRssKib, rss);
  }
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: vx_bench_run [-r ROUNDS] [-w WARMUP] [-C DIR] [--sync] [--prepare "
               "SHELL-COMMAND] --cmd NAME PROG ARG... [';' PROG ARG...] [--cmd NAME ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int warmup = 1;
  const char* dir = nullptr;
  bool flushFirst = false;
  char* prepare = nullptr;
  std::vector<Command> commands;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (commands.empty() && a == "-r" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (commands.empty() && a == "-w" && i + 1 < argc) {
      warmup = std::atoi(argv[++i]);
    } else if (commands.empty() && a == "-C" && i + 1 < argc) {
      dir = argv[++i];
    } else if (commands.empty() && a == "--sync") {
      flushFirst = true;
    } else if (commands.empty() && a == "--prepare" && i + 1 < argc) {
      prepare = argv[++i];
    } else if (a == "--cmd" && i + 1 < argc) {
      commands.push_back({argv[++i], {{}}, {}, 0});
    } else if (commands.empty()) {
      return usage();
    } else if (a == ";") {
      commands.back().steps.emplace_back();
    } else {
      commands.back().steps.back().push_back(argv[i]);
    }
  }
  if (commands.empty() || rounds < 1) return usage();
  for (auto& c : commands)
    for (auto& step : c.steps) {
      if (step.empty()) return usage();
      step.push_back(nullptr);
    }

  for (int round = 0; round < warmup + rounds; ++round)
    for (auto& c : commands)
      if (!runCommand(c, dir, prepare, flushFirst, round >= warmup)) return 1;

  for (auto& c : commands) {
    std::vector<double> sorted = c.millis;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    std::printf("%-14s median_ms=%.1f min_ms=%.1f max_ms=%.1f runs=%zu maxrss_kib=%ld\n",
                c.name.c_str(), median, sorted.front(), sorted.back(), n, c.maxRssKib);
  }
  return 0;
}
