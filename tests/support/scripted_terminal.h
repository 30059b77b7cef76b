// The terminal tests run against: a key script on a virtual clock, with every sound recorded.
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/terminal.h"

namespace vx {

// Thrown when the program waits for a key that the script will never send.
class ScriptExhausted : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class ScriptedTerminal : public Terminal {
 public:
  struct Tone {
    double start;
    double hertz;
    double ticks;
  };
  struct Pause {
    double start;
    double requested;
    double lasted;
    TextScreen screen;  // as presented when the pause began
  };
  using Probe = std::function<void(const TextScreen&)>;

  // 10:00 in the morning, far from the midnight wrap.
  explicit ScriptedTerminal(double start = 36000.0) : now_(start), lastKey_(start) {}

  // A key that arrives at the virtual time `at`; keys must be queued in time order.
  void keyAt(double at, std::string key);
  // Keys that are already waiting.
  void keys(std::initializer_list<std::string> ks);
  // Each byte of `text` as a key that is already waiting.
  void type(std::string_view text);
  // Runs `probe` on the screen as presented at the virtual time `at`; the clock stops there.
  void at(double at, Probe probe);

  double now() const { return now_; }
  std::size_t keysLeft() const { return queue_.size(); }
  const std::vector<Tone>& tones() const { return tones_; }
  const std::vector<double>& beeps() const { return beeps_; }
  const std::vector<Pause>& pauses() const { return pauses_; }
  int presents() const { return presents_; }
  // How long the program may wait with nothing left in the script before the test fails.
  void setIdleLimit(double seconds) { idleLimit_ = seconds; }

  void present(const TextScreen& screen) override;
  std::string readKey() override;
  void waitForKey(double seconds) override;
  void pause(double seconds) override;
  void discardKeys() override;
  void beep() override;
  void tone(double hertz, double ticks) override;
  float timeOfDay() override { return static_cast<float>(now_); }

 private:
  struct Scheduled {
    double at;
    std::string key;
  };
  struct Timed {
    double at;
    Probe probe;
  };
  double nextEvent(double limit) const;
  void waitForTone();

  double now_;
  double lastKey_;
  double idleLimit_ = 3600.0;
  double toneEnd_ = 0.0;
  std::deque<Scheduled> queue_;
  std::deque<Timed> probes_;
  std::vector<Tone> tones_;
  std::vector<double> beeps_;
  std::vector<Pause> pauses_;
  int presents_ = 0;
  const TextScreen* last_ = nullptr;
  void fireProbes();
};

}  // namespace vx
