// The one small interface between the editor and whatever shows its screen and gives it keys.
#pragma once

#include <string>

#include "screen/text_screen.h"

namespace vx {

// Keys in the DOS form: one byte, or byte 0 followed by the scan code.
namespace key {
inline constexpr char kEnter = 13;
inline constexpr char kEscape = 27;
inline constexpr char kBackspace = 8;
inline constexpr char kTab = 9;
inline const std::string kLeft{"\0K", 2};
inline const std::string kRight{"\0M", 2};
inline const std::string kUp{"\0H", 2};
inline const std::string kDown{"\0P", 2};
inline const std::string kHome{"\0G", 2};
inline const std::string kEnd{"\0O", 2};
inline const std::string kDelete{"\0S", 2};
inline const std::string kF1{"\0;", 2};
}  // namespace key

// Clock ticks of the PC timer, the unit of tone lengths.
inline constexpr double kTicksPerSecond = 18.2;

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Makes the screen visible as it now stands.
  virtual void present(const TextScreen& screen) = 0;
  // Returns "" when no key is waiting; never blocks.
  virtual std::string readKey() = 0;
  // Waits at most `seconds`, returning early when a key is waiting; the key stays unread.
  virtual void waitForKey(double seconds) = 0;
  // Waits `seconds` or until a key is pressed during the wait. Keys that were already waiting
  // do not end it, and the key that does stays unread.
  virtual void pause(double seconds) = 0;
  // Drops every key typed so far.
  virtual void discardKeys() = 0;
  // A tone or beep asked for while an earlier tone sounds first waits for it to end.
  virtual void beep() = 0;
  virtual void tone(double hertz, double ticks) = 0;
  // Seconds, single precision. Monotonic: it starts at the time of day and never wraps.
  virtual float timeOfDay() = 0;
};

}  // namespace vx
