// A progress bar on standard error for a long run over many units, kept off pipes and short runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace vx {

// One line on a terminal, redrawn in place with a carriage return:
//   [################                        ] 517/1000 units
// The counts are padded to the total's width, so the line keeps one length while it grows; it
// is never wider than 79 columns, so that a console 80 wide does not wrap it (a wrapped line
// could not be redrawn by a carriage return).
//
// Nothing is ever written where `isTerminal` is false (a pipe or a file keeps only the program's
// own messages), nor for a total of 0, nor before `kDelay` has passed since the bar was made: a
// run that ends within a moment shows nothing. After the first draw it is redrawn at most once
// per `kInterval`, so that a fast run does not spend its time drawing; a count that has not
// changed is not drawn again.
//
// To erase it, the bar writes a carriage return, blanks over the line and a carriage return, which
// every terminal and the Windows console take alike; whatever comes next starts at column 0 of a
// clean line. Each draw and each erase is one write, flushed.
class ProgressBar {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kDelay{500};
  static constexpr std::chrono::milliseconds kInterval{100};
  static constexpr std::size_t kMaxWidth = 79;

  // `err` is the raw standard error (a stream that escapes control characters would show the
  // carriage return as text); `clock` the time, the steady clock unless a test gives its own.
  ProgressBar(std::size_t total, std::ostream& err, bool isTerminal, Clock clock = {});
  // Erases the bar if it is shown: a run that ends by an exception leaves a clean line too.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `done` units of the total are finished (more than the total counts as the total).
  void advance(std::size_t done);
  // Erases the bar before another message goes to the same terminal; the next advance() draws
  // it again at once, wherever the interval stands, so that it stays beneath the messages.
  void clear();
  // The run is over, whole or part-way: the bar is erased and never drawn again.
  void finish();

 private:
  std::string line(std::size_t done) const;

  std::size_t total_;
  std::ostream& err_;
  bool active_;
  Clock clock_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawnAt_{};
  std::size_t shownLength_ = 0;  // the columns of the bar on the terminal; 0 when none is shown
  std::size_t shownDone_ = 0;
  bool everDrawn_ = false;
};

}  // namespace vx
