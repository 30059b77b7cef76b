// The terminal as line mode needs it: whether the output is one, and the input in the state that
// lets a typed line be an answer, put back as it was on every way out.
#pragma once

#include <string_view>

namespace vx {

// Whether standard output is a terminal (a console), where someone reads the run as it goes.
bool standardOutputIsTerminal();

// While it lives, a terminal on standard input reads whole lines with echo, CR and LF each as a
// line end (delivered as they are, so that CR LF is one), Backspace applied, the signal keys on,
// and writes a line end as CR LF. The state it found comes back when it goes, when a signal ends
// the run, and while the run is stopped (Ctrl-Z); after `fg` the state is set again and the
// pending prompt shown again. Does nothing where standard input is no terminal.
class LineTty {
 public:
  LineTty();
  ~LineTty();
  LineTty(const LineTty&) = delete;
  LineTty& operator=(const LineTty&) = delete;

  // The prompt that waits for its answer, shown again after the run is continued.
  static void setPendingPrompt(std::string_view text);
  // After an answer typed with CR: whether an LF comes with it, whose echo then ends the line
  // (the CR's own echo only returns the cursor).
  static bool lineFeedFollows();

 private:
  [[maybe_unused]] bool active_ = false;
};

}  // namespace vx
