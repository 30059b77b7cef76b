// The data-EEPROM parameter block: cell map, DTMF code table and the cells' text forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image/eeprom_cells.h"

namespace vx {

struct ParameterBlock {
  EepromCells cells;
};

// Where the prompt chain's values live in the block.
namespace cell {
inline constexpr int kVersion = 0;
inline constexpr int kMinutes = 1;
inline constexpr int kMode[5] = {2, 3, 4, 17, 20};
inline constexpr int kDeviceId[2] = {5, 6};
inline constexpr int kUnused[2] = {7, 8};
inline constexpr int kActivation[5] = {9, 10, 11, 12, 18};
inline constexpr int kReply[5] = {13, 14, 15, 16, 19};
inline constexpr int kSeconds = 21;
}  // namespace cell

struct EditedValues {
  std::int16_t mode[5] = {};
  std::int16_t minutes = 0;
  std::int16_t seconds = 0;
  std::int16_t deviceId[2] = {};
  std::int16_t activation[5] = {};
  std::int16_t reply[5] = {};
  bool operator==(const EditedValues&) const = default;
};

// The keypad character of a DTMF code; empty outside 0..15.
std::string symbolForCode(int code);
// The DTMF code of the key symbol that `symbol` begins with.
std::int16_t codeForSymbol(std::string_view symbol);

// Cells 1-63 lose a leading "0"; the key-code cells become key symbols.
void normaliseForDisplay(ParameterBlock& block);
// Cells 1-21 become two upper-case hex digits of the edited values; 7 and 8 become "00".
void commitValues(ParameterBlock& block, const EditedValues& values);

}  // namespace vx
