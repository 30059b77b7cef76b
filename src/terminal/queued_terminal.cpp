// The key queue, the waits, the bell's timing and the shown screen of the real terminal faces.
#include "terminal/queued_terminal.h"

#include <algorithm>
#include <utility>

namespace vx {

namespace {

std::chrono::steady_clock::duration durationOf(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

std::string QueuedTerminal::readKey() {
  serviceEvents();
  holdWhileTooSmall();
  pump();
  if (keys_.empty()) return {};
  std::string k = std::move(keys_.front());
  keys_.pop_front();
  return k;
}

void QueuedTerminal::waitForKey(double seconds) {
  const auto deadline = Clock::now() + durationOf(seconds);
  for (;;) {
    serviceEvents();
    holdWhileTooSmall();
    pump();
    if (!keys_.empty() || waitOnce(deadline) == Wake::kTimeout) return;
  }
}

// Time stopped from outside (Ctrl-Z) is not time the pause was seen: once continued it runs on
// for the rest. The keys that were waiting are those read before the screen with the message
// was drawn (every face reads what has arrived just before it draws): a key that comes in after
// that was pressed with the message in view, and ends the pause even before its first wait.
void QueuedTerminal::pause(double seconds) {
  const auto end = Clock::now() + durationOf(seconds);
  const Clock::duration stoppedBefore = stopped_;
  const std::size_t waiting = keys_.size();
  serviceEvents();
  for (;;) {
    holdWhileTooSmall();
    pump();
    if (keys_.size() > waiting) return;
    if (waitOnce(end + (stopped_ - stoppedBefore)) == Wake::kTimeout) return;
  }
}

float QueuedTerminal::timeOfDay() {
  const std::chrono::duration<double> since = Clock::now() - started_;
  return static_cast<float>(startTimeOfDay_ + since.count());
}

std::array<std::string, 2> QueuedTerminal::tooSmallNotice(int columns, int rows) {
  return {"Terminal too small: " + std::to_string(columns) + " x " + std::to_string(rows),
          "Vostrelix needs 80 x 24 or more."};
}

void QueuedTerminal::redrawShown() {
  fullRedraw_ = true;
  if (shown_ != nullptr) draw(*shown_);
}

void QueuedTerminal::discardKeys() {
  serviceEvents();
  pump();
  keys_.clear();
}

void QueuedTerminal::holdWhileTooSmall() {
  if (!tooSmall() || leavingSmall_) return;
  holding_ = true;
  const std::size_t keep = keys_.size();
  while (tooSmall()) {
    drawNotice();
    waitOnce(std::nullopt);
    pump();
    if (dropAllButEscape(keep)) {
      holding_ = false;
      leavingSmall_ = true;
      return;
    }
  }
  holding_ = false;
  redrawShown();
}

bool QueuedTerminal::dropAllButEscape(std::size_t keep) {
  const bool escape = std::find(keys_.begin() + static_cast<std::ptrdiff_t>(keep), keys_.end(),
                                std::string(1, key::kEscape)) != keys_.end();
  keys_.resize(keep);
  if (escape) keys_.emplace_back(1, key::kEscape);
  return escape;
}

// Tones have no pitch on a terminal: each is the bell. A tone asked for while the last one still
// sounds joins it instead of waiting its turn, so a long paste of refused keys cannot hold the
// editor up for a bell each; the alert before a complaint still waits for the tone to end.
void QueuedTerminal::waitForTone() {
  for (;;) {
    const auto left = toneEnd_ - Clock::now();
    if (left <= Clock::duration::zero()) return;
    rest(left);
  }
}

void QueuedTerminal::beep() {
  waitForTone();
  ring();
}

void QueuedTerminal::tone(double /*hertz*/, double ticks) {
  const auto now = Clock::now();
  if (now < toneEnd_) return;
  ring();
  toneEnd_ = now + durationOf(ticks / kTicksPerSecond);
}

}  // namespace vx
