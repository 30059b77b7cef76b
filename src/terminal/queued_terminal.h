// What both real terminal faces share: their own queue of keys, the waits on it, the bell's
// timing, the screen last shown with its too-small notice, and the time of day.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "screen/text_screen.h"
#include "terminal/terminal.h"

namespace vx {

class QueuedTerminal : public Terminal {
 public:
  std::string readKey() override;
  void waitForKey(double seconds) override;
  void pause(double seconds) override;
  void discardKeys() override;
  void beep() override;
  void tone(double hertz, double ticks) override;
  // The local time of day at the start, run on by the steady clock.
  float timeOfDay() override;

 protected:
  using Clock = std::chrono::steady_clock;
  enum class Wake { kInput, kSignal, kTimeout };

  static constexpr int kShownRows = 24;  // row 25 exists in the model only

  explicit QueuedTerminal(double startTimeOfDay) : startTimeOfDay_(startTimeOfDay) {}

  // The two lines of the notice on a terminal of `columns` x `rows`.
  static std::array<std::string, 2> tooSmallNotice(int columns, int rows);
  // Puts `screen` on the terminal: all of it after a full redraw was asked for, else what
  // changed since the last frame.
  virtual void draw(const TextScreen& screen) = 0;
  bool needsDraw(const TextScreen& screen) const {
    return fullRedraw_ || screen.generation() != shownGeneration_;
  }

  // Deals with whatever arrived from outside the keyboard since the last call; never blocks.
  virtual void serviceEvents() = 0;
  // Whether the screen cannot be shown; the notice that says so.
  virtual bool tooSmall() const = 0;
  virtual void drawNotice() = 0;
  // Moves every key that has arrived into `keys_`; never blocks.
  virtual void pump() = 0;
  // One wait for input or an outside event, up to `deadline` when there is one.
  virtual Wake waitOnce(std::optional<Clock::time_point> deadline) = 0;
  // Sounds the bell once.
  virtual void ring() = 0;
  // Waits `atMost`, or less when an outside event comes first, and deals with that event.
  virtual void rest(Clock::duration atMost) = 0;

  // Time the process was stopped from outside, which a pause does not count as seen.
  void noteStopped(Clock::duration stopped) { stopped_ += stopped; }
  // While the screen is too small the run stands still: keys typed blind are dropped, all but
  // Escape, which still aborts the run; without it a user who cannot enlarge the window could
  // only kill the program. Returns with the screen drawn again, or with that Escape waiting.
  void holdWhileTooSmall();
  // Within that hold a face leaves the screen alone when the terminal grows: the hold draws it
  // once the keys typed blind are gone, so that no key typed after the redraw is dropped.
  bool holding() const { return holding_; }

  std::deque<std::string> keys_;
  const TextScreen* shown_ = nullptr;  // the screen last presented
  std::uint64_t shownGeneration_ = 0;  // its generation as last drawn
  bool fullRedraw_ = true;
  const Clock::time_point started_ = Clock::now();

 private:
  // The whole last screen drawn again once there is room.
  void redrawShown();
  // Drops the keys queued after the first `keep`, all but an Escape among them, which stays
  // queued; returns whether there was one.
  bool dropAllButEscape(std::size_t keep);
  void waitForTone();

  bool leavingSmall_ = false;  // Escape at the notice: the run ends without a redraw
  bool holding_ = false;

  const double startTimeOfDay_;
  Clock::duration stopped_{};
  Clock::time_point toneEnd_{};
};

}  // namespace vx
