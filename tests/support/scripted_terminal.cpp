// The terminal tests run against: a key script on a virtual clock, with every sound recorded.
#include "support/scripted_terminal.h"

#include <algorithm>

namespace vx {

// Keys may share a time, but an earlier one after a later one throws, because readKey and
// waitForKey look only at the front of the queue.
void ScriptedTerminal::keyAt(double at, std::string key) {
  if (!queue_.empty() && at < queue_.back().at)
    throw std::logic_error("keys must be scripted in time order");
  queue_.push_back({at, std::move(key)});
}

// Each key is due now or with the last queued key, whichever is later. With the clock at 36000 and
// a key queued for 36005, these also arrive at 36005, so the order holds.
void ScriptedTerminal::keys(std::initializer_list<std::string> ks) {
  for (const auto& k : ks) keyAt(std::max(now_, queue_.empty() ? now_ : queue_.back().at), k);
}

void ScriptedTerminal::type(std::string_view text) {
  for (char c : text) keys({std::string(1, c)});
}

void ScriptedTerminal::at(double at, Probe probe) {
  // Inserting before the first later probe keeps the list sorted, and probes for the same time run
  // in the order they were added.
  auto pos =
      std::find_if(probes_.begin(), probes_.end(), [at](const Timed& t) { return t.at > at; });
  probes_.insert(pos, {at, std::move(probe)});
}

void ScriptedTerminal::present(const TextScreen& screen) {
  ++presents_;
  // Only the address is kept, so the screen must outlive later probes and pauses.
  last_ = &screen;
  fireProbes();
}

void ScriptedTerminal::fireProbes() {
  while (last_ != nullptr && !probes_.empty() && probes_.front().at <= now_) {
    // The probe leaves the list before it runs, so it may add probes itself.
    Probe p = std::move(probes_.front().probe);
    probes_.pop_front();
    p(*last_);
  }
}

std::string ScriptedTerminal::readKey() {
  if (queue_.empty() || queue_.front().at > now_) return {};
  std::string k = std::move(queue_.front().key);
  queue_.pop_front();
  lastKey_ = now_;
  return k;
}

double ScriptedTerminal::nextEvent(double limit) const {
  // An overdue probe gives the present time, as the clock must not run backwards.
  if (!probes_.empty()) limit = std::min(limit, std::max(now_, probes_.front().at));
  return limit;
}

void ScriptedTerminal::waitForKey(double seconds) {
  if (!queue_.empty() && queue_.front().at <= now_) return;
  double target = nextEvent(now_ + std::max(seconds, 0.0));
  if (!queue_.empty()) {
    // Idle time counts from the last key read, so many short waits add up to the limit. Pending
    // probes hold the failure off.
    target = std::min(target, queue_.front().at);
  } else if (probes_.empty() && target - lastKey_ > idleLimit_) {
    throw ScriptExhausted("the program waits for a key the script does not send");
  }
  now_ = target;
}

void ScriptedTerminal::pause(double seconds) {
  const double start = now_;
  const double end = now_ + seconds;
  // Keys already waiting do not count; the first one to arrive during the pause ends it.
  auto arriving = std::find_if(queue_.begin(), queue_.end(),
                               [start](const Scheduled& s) { return s.at > start; });
  double target = end;
  if (arriving != queue_.end()) target = std::min(target, arriving->at);
  // The screen stands still during a pause, so probes inside it see it as it is.
  while (!probes_.empty() && probes_.front().at <= target) {
    now_ = std::max(now_, probes_.front().at);
    fireProbes();
  }
  now_ = target;
  // With a key due at 36002, pause(5) begun at 36000 is recorded as lasting 2 seconds. The key
  // stays queued.
  pauses_.push_back({start, seconds, now_ - start, last_ ? *last_ : TextScreen{}});
}

void ScriptedTerminal::discardKeys() {
  while (!queue_.empty() && queue_.front().at <= now_) queue_.pop_front();
}

void ScriptedTerminal::waitForTone() {
  now_ = std::max(now_, toneEnd_);
}

void ScriptedTerminal::beep() {
  waitForTone();
  beeps_.push_back(now_);
}

void ScriptedTerminal::tone(double hertz, double ticks) {
  waitForTone();
  tones_.push_back({now_, hertz, ticks});
  // The clock does not move for the tone itself; the next tone or beep waits for this end.
  toneEnd_ = now_ + ticks / kTicksPerSecond;
}

}  // namespace vx
