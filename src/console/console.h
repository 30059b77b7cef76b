// The text console every part of the editor draws on: the screen model plus its terminal.
#pragma once

#include <string>

#include "screen/text_screen.h"
#include "terminal/terminal.h"

namespace vx {

class Console : public TextScreen {
 public:
  explicit Console(Terminal& terminal) : terminal_(terminal) {}

  std::string readKey() { return terminal_.readKey(); }
  void waitForKey(double seconds) {
    present();
    terminal_.waitForKey(seconds);
  }
  void pause(double seconds) {
    present();
    terminal_.pause(seconds);
  }
  void discardKeys() { terminal_.discardKeys(); }
  void beep() {
    present();
    terminal_.beep();
  }
  void tone(double hertz, double ticks) { terminal_.tone(hertz, ticks); }
  float timeOfDay() { return terminal_.timeOfDay(); }
  void present() { terminal_.present(*this); }

  // Blocks until one key is pressed and returns it.
  std::string waitAndReadKey();

 private:
  Terminal& terminal_;
};

}  // namespace vx
