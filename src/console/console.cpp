// The text console every part of the editor draws on: the screen model plus its terminal.
#include "console/console.h"

namespace vx {

std::string Console::waitAndReadKey() {
  for (;;) {
    std::string k = readKey();
    if (!k.empty()) return k;
    waitForKey(60.0);
  }
}

}  // namespace vx
