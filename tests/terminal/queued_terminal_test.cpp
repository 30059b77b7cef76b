// The shared waits of the real terminal faces, on a face whose waits and keys are scripted.
#include "terminal/queued_terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One return of waitOnce: what it reports, the keys that arrive for the next pump, and how long
// the process was stopped meanwhile.
struct Step {
  std::string wake;  // "input", "signal" or "timeout"
  std::vector<std::string> arrive;
  Clock::duration stopped{};
};

class ScriptedFace final : public QueuedTerminal {
 public:
  explicit ScriptedFace(std::vector<Step> steps) : QueuedTerminal(0), steps_(std::move(steps)) {}

  void present(const TextScreen& /*screen*/) override {}
  float timeOfDay() override { return 0; }

  void queue(const std::string& k) { keys_.push_back(k); }
  // Arrives for the next pump without a wait: it came in after the last frame was drawn.
  void arriveNow(const std::string& k) { arrived_.push_back(k); }
  void stoppedBefore(Clock::duration d) { noteStopped(d); }

  std::vector<Clock::time_point> deadlines;
  int rings = 0;
  int rests = 0;

 private:
  void serviceEvents() override {}
  bool tooSmall() const override { return false; }
  void drawNotice() override {}
  void draw(const TextScreen& /*screen*/) override {}
  void pump() override {
    for (auto& k : arrived_) keys_.push_back(k);
    arrived_.clear();
  }
  Wake waitOnce(std::optional<Clock::time_point> deadline) override {
    EXPECT_TRUE(deadline.has_value());
    if (deadline) deadlines.push_back(*deadline);
    if (next_ == steps_.size()) {
      ADD_FAILURE() << "waited once more than the script has steps";
      return Wake::kTimeout;
    }
    const Step& step = steps_[next_++];
    arrived_ = step.arrive;
    if (step.stopped != Clock::duration::zero()) noteStopped(step.stopped);
    return step.wake == "input"    ? Wake::kInput
           : step.wake == "signal" ? Wake::kSignal
                                   : Wake::kTimeout;
  }
  void ring() override { ++rings; }
  void rest(Clock::duration atMost) override {
    ++rests;
    std::this_thread::sleep_for(atMost);
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::vector<std::string> arrived_;
};

TEST(QueuedTerminal, PauseRunsOnAfterAStopForTheTimeStopped) {
  ScriptedFace face({{"signal", {}, 40s}, {"signal", {}, 2s}, {"timeout", {}}});
  face.stoppedBefore(7s);  // a stop before the pause is not the pause's
  const auto before = Clock::now();
  face.pause(5);
  const auto after = Clock::now();
  ASSERT_EQ(face.deadlines.size(), 3u);
  EXPECT_GE(face.deadlines[0], before + 5s);
  EXPECT_LE(face.deadlines[0], after + 5s);
  EXPECT_EQ(face.deadlines[1] - face.deadlines[0], 40s);
  EXPECT_EQ(face.deadlines[2] - face.deadlines[0], 42s);
}

TEST(QueuedTerminal, PauseEndsOnANewKeyOnlyAndLeavesItUnread) {
  // Keys already waiting do not end it, nor does a wake that brings nothing.
  ScriptedFace face({{"input", {}}, {"signal", {}}, {"input", {"b"}}});
  face.queue("a");
  face.pause(5);
  EXPECT_EQ(face.deadlines.size(), 3u);
  EXPECT_EQ(face.readKey(), "a");
  EXPECT_EQ(face.readKey(), "b");
  EXPECT_EQ(face.readKey(), "");
}

TEST(QueuedTerminal, PauseEndsAtOnceOnAKeyThatCameAfterTheMessageWasDrawn) {
  ScriptedFace face({});
  face.queue("a");
  face.arriveNow("b");
  face.pause(5);
  EXPECT_TRUE(face.deadlines.empty()) << "waited for a key that had come";
  EXPECT_EQ(face.readKey(), "a");
  EXPECT_EQ(face.readKey(), "b");
}

TEST(QueuedTerminal, ToneJoinsTheSoundingOneAndBeepWaitsForItsEnd) {
  ScriptedFace face({});
  face.tone(440, 0.91);  // 50 ms
  face.tone(880, 0.91);
  EXPECT_EQ(face.rings, 1);
  EXPECT_EQ(face.rests, 0);
  const auto before = Clock::now();
  face.beep();
  EXPECT_EQ(face.rings, 2);
  EXPECT_GE(face.rests, 1);
  EXPECT_GE(Clock::now() - before, 40ms);
  face.tone(440, 0.91);  // the beep is no tone: this one sounds at once
  EXPECT_EQ(face.rings, 3);
}

}  // namespace
}  // namespace vx
