// The terminal as line mode needs it: whether the output is one, and the input in the state that
// lets a typed line be an answer, put back as it was on every way out.
#pragma once

namespace vx {

// Whether standard output is a terminal (a console), where someone reads the run as it goes.
bool standardOutputIsTerminal();

// While it lives, a terminal on standard input reads whole lines with echo, CR and LF as line
// ends, Backspace applied and the signal keys on, and writes a line end as CR LF. The state it
// found comes back when it goes, when a signal ends the run, and while the run is stopped
// (Ctrl-Z); after `fg` the state is set again and `onContinue` is called, so the pending prompt
// can be shown again. Does nothing where standard input is no terminal.
class LineTty {
 public:
  using Callback = void (*)();
  explicit LineTty(Callback onContinue = nullptr);
  ~LineTty();
  LineTty(const LineTty&) = delete;
  LineTty& operator=(const LineTty&) = delete;
};

}  // namespace vx
