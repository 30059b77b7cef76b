// Entry point: checks the command line and runs the editor on the user's terminal.
#include <cstdio>
#include <cstring>

#include "console/real_terminal.h"
#include "editor/main_flow.h"

namespace {

constexpr const char* kUsage = "usage: vostrelix [--help | --version]";

void printHelp() {
  std::printf(
      "vostrelix - configuration editor for the five-channel DTMF remote switch\n"
      "\n"
      "Run it without arguments in the directory that holds DTMF-ZEL.HEX (the name is\n"
      "fixed). It shows each stored parameter and asks for a new value:\n"
      "  Enter or Tab     keep the shown value, or accept what was typed\n"
      "  Backspace, Left  delete the last character typed\n"
      "  Escape           abort; the file is left exactly as it was\n"
      "After the last prompt the data-EEPROM records are rebuilt with fresh checksums\n"
      "and DTMF-ZEL.HEX is replaced in one step; every other line stays as it was.\n"
      "\n"
      "  --help     show this text\n"
      "  --version  show the release\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    printHelp();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vostrelix %s (r1.8 images)\n", VOSTRELIX_VERSION);
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "%s (the file name is fixed: DTMF-ZEL.HEX in the current directory)\n",
                 kUsage);
    return 2;
  }
  try {
    return vx::runOnRealTerminal([](vx::Console& console) { vx::runEditor(console); });
  } catch (const vx::TerminalUnavailable& e) {
    std::fprintf(stderr, "vostrelix: %s\n", e.what());
    return 1;
  }
}
