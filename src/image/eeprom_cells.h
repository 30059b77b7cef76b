// The 64 data-EEPROM cells as the image file carries them, and the failure the file layer raises.
#pragma once

#include <array>
#include <stdexcept>
#include <string>

namespace vx {

inline constexpr int kEepromCells = 64;
inline constexpr int kEepromRecords = 8;

// Cell i is data-EEPROM byte i, as text of at most two characters; empty where the file lacks it.
using EepromCells = std::array<std::string, kEepromCells>;

// A failure of the system that the editor does not test for itself. what() is the failure's own
// message ("Permission denied", "No space left on device"), shown as it stands.
class SystemFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vx
