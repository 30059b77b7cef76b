// Entry point: reads the command line and runs the editor on the user's terminal.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "console/real_terminal.h"
#include "editor/image_summary.h"
#include "editor/main_flow.h"

namespace {

constexpr const char* kUsage =
    "usage: vostrelix [--show [FILE] | --help | --version] (the editor's file name is fixed: "
    "DTMF-ZEL.HEX in the current directory)";

void printHelp() {
  std::printf(
      "vostrelix - parameter editor for the five-channel DTMF remote switch\n"
      "\n"
      "usage: vostrelix\n"
      "       vostrelix --show [FILE]\n"
      "       vostrelix --help | --version\n"
      "\n"
      "Without arguments: edit DTMF-ZEL.HEX in the current directory (the name is fixed).\n"
      "Keys:\n"
      "  Enter, Tab        keep the shown value, or accept what was typed\n"
      "  Backspace, Left   delete the last character typed\n"
      "  Escape            abort; the file is left exactly as it was\n"
      "After the last prompt the data-EEPROM records are rebuilt with fresh checksums and\n"
      "the image is replaced in one step through the temporary file actual.hex; on a failure\n"
      "the image stays as it was.\n"
      "\n"
      "Options:\n"
      "  --show [FILE]  print a read-only summary of FILE (default DTMF-ZEL.HEX)\n"
      "  --help         show this text\n"
      "  --version      show the program's version\n"
      "\n"
      "Exit status: 0 when a run ends (saved, aborted, or a missing or wrong file\n"
      "reported on screen) and when --show reads an image of this release; 1 when the\n"
      "terminal cannot be used or --show cannot read the image; 2 for a wrong argument.\n");
}

int usageError() {
  std::fprintf(stderr, "%s\n", kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view option = argv[1];
    if (option == "--help" && argc == 2) {
      printHelp();
      return 0;
    }
    if (option == "--version" && argc == 2) {
      std::printf("vostrelix %s (for r1.8 images)\n", VOSTRELIX_VERSION);
      return 0;
    }
    if (option == "--show" && argc <= 3) {
      std::setlocale(LC_ALL, "");
      const vx::TextEmphasis e = vx::textEmphasisFor(STDOUT_FILENO);
      return vx::showImage(argc == 3 ? argv[2] : vx::kImageFileName, std::cout, std::cerr,
                           {e.bold, e.warning, e.reset});
    }
    return usageError();
  }
  try {
    return vx::runOnRealTerminal([](vx::Console& console) { vx::runEditor(console); });
  } catch (const vx::TerminalUnavailable& e) {
    std::fprintf(stderr, "vostrelix: %s\n", e.what());
    return 1;
  }
}
