// Entry point: reads the command line and runs the editor (full screen or lines), a scripted run
// or the summary.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "console/real_console.h"
#include "editor/image_summary.h"
#include "editor/line_run.h"
#include "editor/main_flow.h"
#include "editor/scripted_run.h"
#include "terminal/host.h"
#include "text/unicode_text.h"

namespace {

constexpr const char* kUsage =
    "usage: vostrelix [--plain] [--backup] [IMAGE]\n"
    "       vostrelix (--set NAME=VALUE ... | --apply SETTINGS.json) [--output NEW [--force]]\n"
    "                 [--backup] [IMAGE]\n"
    "       vostrelix --show [--json] [IMAGE]\n"
    "       vostrelix --help | --version";
// One line, so that a script's log shows the whole complaint.
constexpr const char* kShortUsage =
    "usage: vostrelix [--plain] [--backup] [--set NAME=VALUE... | --apply FILE] "
    "[--output NEW [--force]] [IMAGE] | --show [--json] [IMAGE] | --help | --version";

void printHelp() {
  std::printf(
      "vostrelix - parameter editor for the five-channel DTMF remote switch\n"
      "\n"
      "%s\n"
      "\n"
      "Options:\n"
      "  --set NAME=VALUE    change one setting without a terminal; may be repeated\n"
      "                      vostrelix --set ch3.key=7 --set minutes=45 DTMF-ZEL.HEX\n"
      "  --apply FILE        change the settings of a JSON object (--set given too wins)\n"
      "                      vostrelix --apply unit12.json DTMF-ZEL.HEX\n"
      "  --output NEW        with --set or --apply: write the result to NEW, IMAGE unchanged\n"
      "                      vostrelix --set device-id=12 --output unit12.hex DTMF-ZEL.HEX\n"
      "  --force             with --output: replace an existing NEW\n"
      "                      vostrelix --apply unit12.json --output unit12.hex --force\n"
      "  --plain             ask the prompts as lines: one line each, the answer typed on it\n"
      "                      vostrelix --plain < answers.txt\n"
      "  --backup            keep the old image as IMAGE~ when it is replaced\n"
      "                      vostrelix --backup --set ch1.mode=toggle\n"
      "  --show              print a read-only summary of IMAGE\n"
      "                      vostrelix --show firmware/DTMF-ZEL.HEX\n"
      "  --json              with --show: the summary as one JSON object\n"
      "                      vostrelix --show --json > settings.json\n"
      "  --help              show this text\n"
      "                      vostrelix --help\n"
      "  --version           show the program's version\n"
      "                      vostrelix --version\n"
      "\n"
      "Line mode, with --plain or by itself where the terminal cannot take the full\n"
      "screen (TERM=dumb, an unknown TERM, an old Windows console; one line says\n"
      "why): the same prompts, checks and messages, a line each, in plain text, for\n"
      "screen readers and serial consoles. An empty line keeps the shown value; a\n"
      "line of Escape or q alone aborts. A pipe as standard input needs --plain; its\n"
      "lines are the answers. Exit status 0 when saved or aborted, 1 when the answers\n"
      "run out, the image is missing or wrong, or the save fails (nothing written), 3\n"
      "when the image is saved but a step after the replacement failed.\n"
      "\n"
      "Settings: ch1.mode ... ch5.mode (timer or toggle, 1 or 0); minutes (1 to 109, channels\n"
      "1 to 4, any byte 0 to 255 while no channel 1 to 4 is a timer); seconds (1 to 60,\n"
      "channel 5, likewise); device-id (two of 0-9 A-D # *); ch1.key ... ch5.key (one of\n"
      "0-9 A-D, each channel its own; * and # too, which the prompts keep when stored but\n"
      "do not take when typed); ch1.reply ... ch5.reply (one of 0-9 A-D # *). Letters in\n"
      "either case. Every check of the prompts applies to the whole resulting\n"
      "configuration; a change prints one line (ch3.key 3 -> 7), a set that changes\n"
      "nothing leaves the file untouched. --apply takes UTF-8 or UTF-16 with its\n"
      "byte-order mark, and the output of --show --json as it is.\n"
      "\n"
      "Images: the maker's layout (eight :1042 records, CR LF) is rebuilt as below. Any\n"
      "other Intel HEX layout is read by address (cell i = low byte at 4200h + 2i; any\n"
      "record length, address, case and line end: gpasm, srec_cat, a chip read back);\n"
      "a file of exactly 64 bytes not beginning with \":\" is a raw EEPROM dump. Those,\n"
      "and every --set or --apply, keep the file's own form: only the digits of changed\n"
      "cells and the checksums of their records change. --output NEW.bin writes the 64\n"
      "EEPROM bytes alone. Refused: a wrong checksum on EEPROM bytes, cells 0-21 not all\n"
      "present, two records disagreeing on a cell, the word-addressed INHX16 form.\n"
      "\n"
      "Without options: edit IMAGE (default DTMF-ZEL.HEX in the current directory) at the\n"
      "eighteen prompts. Keys:\n"
      "  Enter, Tab        keep the shown value, or accept what was typed\n"
      "  Backspace, Left   delete the last character typed\n"
      "  Escape            abort; the file is left exactly as it was\n"
      "After the last prompt the data-EEPROM records are rebuilt with fresh checksums and\n"
      "the image is replaced in one step through the temporary file actual.hex beside it;\n"
      "on a failure the image stays as it was.\n"

      "\n"
      "Exit status: 0 when an editing run ends (saved, aborted, or a missing or wrong file\n"
      "reported on screen), when a scripted run saves or has nothing to change, and when\n"
      "--show reads an image of this release; 1 when the terminal cannot be used, when a\n"
      "scripted run is refused (every reason on standard error, nothing written) or --show\n"
      "cannot read the image; 2 for a wrong argument; 3 when a scripted run or line mode\n"
      "saved but a step after the replacement failed (\"IMAGE is saved, but ...\").\n",
      kUsage);
}

int usageError(const std::string& why) {
  std::fprintf(stderr, "%s (%s)\n", kShortUsage, why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const vx::ConsoleOutputAsUtf8 utf8Output;
  CLI::App app("vostrelix");
  app.set_help_flag();
  // Options are "--" ones everywhere; a name that starts with "/" is a path, on Windows too.
  app.allow_windows_style_options(false);
  bool help = false, version = false, show = false, json = false, plain = false;
  std::vector<std::string> sets;
  vx::ScriptedRequest request;
  request.image = vx::kImageFileName;
  app.add_flag("--help", help);
  app.add_flag("--version", version);
  app.add_flag("--show", show);
  app.add_flag("--json", json);
  app.add_flag("--plain", plain);
  app.add_option("--set", sets)->allow_extra_args(false);
  app.add_option("--apply", request.settingsFile);
  app.add_option("--output", request.output);
  app.add_flag("--force", request.force);
  app.add_flag("--backup", request.keepBackup);
  app.add_option("IMAGE", request.image);
  // The arguments as UTF-8, which is what the file layer takes names in on every system.
  std::vector<std::string> arguments = vx::commandArguments(argc, argv);
  std::vector<char*> utf8Argv = {argv[0]};
  for (std::string& a : arguments) utf8Argv.push_back(a.data());
  try {
    app.parse(static_cast<int>(utf8Argv.size()), utf8Argv.data());
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }

  const bool scripted = !sets.empty() || !request.settingsFile.empty();
  if (help || version) {
    if (arguments.size() != 1) return usageError("--help and --version stand alone");
    if (help) {
      printHelp();
    } else {
      std::printf("vostrelix %s (for r1.8 images)\n", VOSTRELIX_VERSION);
    }
    return 0;
  }
  if (json && !show) return usageError("--json goes with --show");
  if (show && (scripted || !request.output.empty() || request.force || request.keepBackup))
    return usageError("--show only reads the image");
  if (!request.output.empty() && !scripted)
    return usageError("--output goes with --set or --apply");
  if (request.force && request.output.empty()) return usageError("--force goes with --output");
  if (plain && (show || scripted || !request.output.empty()))
    return usageError("--plain asks the prompts; it takes only --backup and IMAGE");
  if (request.keepBackup && !request.output.empty())
    return usageError("--backup keeps an image that is replaced; --output replaces none");
  for (const std::string& s : sets) {
    const std::size_t equals = s.find('=');
    if (equals == std::string::npos || equals == 0)
      return usageError("--set takes NAME=VALUE, not " + s);
    request.settings.emplace_back(s.substr(0, equals), s.substr(equals + 1));
  }

  if (show) {
    std::setlocale(LC_ALL, "");
    const vx::TextEmphasis e = vx::textEmphasisFor(STDOUT_FILENO);
    // The image's name goes to standard error in the messages; standard output carries the
    // terminal's own emphasis and stays as it is.
    vx::ControlEscapingStream err(std::cerr);
    return vx::showImage(request.image, std::cout, err, {e.bold, e.warning, e.reset}, json);
  }
  if (scripted) return vx::runScripted(request, std::cout, std::cerr);
  const vx::SaveOptions options{request.keepBackup};
  if (plain) return vx::runLineModeOnStandardStreams(request.image, options);
  try {
    return vx::runOnRealTerminal(
        [&](vx::Console& console) { vx::runEditor(console, request.image, options); });
  } catch (const vx::TerminalUnavailable& e) {
    std::fprintf(stderr, "vostrelix: %s%s\n", e.what(),
                 e.linesWork() ? "; asking the prompts as lines (line mode)" : "");
    if (e.linesWork()) return vx::runLineModeOnStandardStreams(request.image, options);
    return 1;
  }
}
