// The data-EEPROM parameter block: cell map, DTMF code table and the cells' text forms.
#include "editor/parameter_block.h"

#include "text/number_text.h"

namespace vx {

namespace {
// Index is the DTMF code.
constexpr std::string_view kSymbols = "D1234567890*#ABC";

// Covers the device ID, unused, activation and reply cells; 17 and 20 are left out because they
// hold modes.
bool isKeyCell(int i) {
  return (i >= 5 && i <= 16) || i == 18 || i == 19;
}

}  // namespace

std::string symbolForCode(int code) {
  if (code < 0 || code > 15) return {};
  return std::string(1, kSymbols[static_cast<std::size_t>(code)]);
}

std::int16_t codeForSymbol(std::string_view symbol) {
  // Empty or unknown symbols, lower-case letters included, give 0, which is also the code of "D".
  if (symbol.empty()) return 0;
  auto pos = kSymbols.find(symbol.front());
  return pos == std::string_view::npos ? 0 : static_cast<std::int16_t>(pos);
}

// Must run once per load: "0A" becomes "A", then code 10 becomes "0", which a second pass would
// turn into "D".
void normaliseForDisplay(ParameterBlock& block) {
  for (int i = 1; i < kEepromCells; ++i) {
    std::string& c = block.cells[i];
    if (!c.empty() && c.front() == '0') c = c.substr(c.size() - 1);
  }
  for (int i = 1; i < kEepromCells; ++i)
    if (isKeyCell(i)) block.cells[i] = symbolForCode(parseHex(block.cells[i]));
}

void commitValues(ParameterBlock& block, const EditedValues& v) {
  auto& c = block.cells;
  c[cell::kMinutes] = toHexPair(v.minutes);
  c[cell::kSeconds] = toHexPair(v.seconds);
  for (int ch = 0; ch < 5; ++ch) {
    // The fixed "0" makes a pair only for codes up to 15; the timers can exceed that, so they use
    // toHexPair.
    c[cell::kMode[ch]] = "0" + toHex(v.mode[ch]);
    c[cell::kActivation[ch]] = "0" + toHex(v.activation[ch]);
    c[cell::kReply[ch]] = "0" + toHex(v.reply[ch]);
  }
  for (int k = 0; k < 2; ++k) {
    c[cell::kDeviceId[k]] = "0" + toHex(v.deviceId[k]);
    c[cell::kUnused[k]] = "00";
  }
}

}  // namespace vx
