// Entry point: reads the command line and runs the editor (full screen or lines), a scripted run
// or the summary.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "console/real_console.h"
#include "editor/image_diff.h"
#include "editor/image_summary.h"
#include "editor/line_run.h"
#include "editor/main_flow.h"
#include "editor/release.h"
#include "editor/scripted_run.h"
#include "editor/units_run.h"
#include "terminal/host.h"
#include "text/unicode_text.h"

namespace {

constexpr const char* kUsage =
    "usage: vostrelix [--plain] [--backup] [IMAGE]\n"
    "       vostrelix (--set NAME=VALUE ... | --apply SETTINGS.json)\n"
    "                 [--output NEW [--force]] [--backup] [IMAGE]\n"
    "       vostrelix --show [--json | --csv] [IMAGE...]\n"
    "       vostrelix --units UNITS.csv [--force] [IMAGE]\n"
    "       vostrelix --diff A B [--json]\n"
    "       vostrelix --help | --version";
// One line, so that a script's log shows the whole complaint.
constexpr const char* kShortUsage =
    "usage: vostrelix [--plain] [--backup] [--set NAME=VALUE... | --apply FILE] "
    "[--output NEW [--force]] [IMAGE] | --show [--json | --csv] [IMAGE...] | --units FILE "
    "[--force] [IMAGE] | --diff A B [--json] | "
    "--help | "
    "--version";

void printHelp() {
  std::printf(
      "vostrelix - parameter editor for the five-channel DTMF remote switch\n"
      "\n"
      "%s\n"
      "\n"
      "Without options: edit IMAGE (default DTMF-ZEL.HEX in the current directory) full\n"
      "screen; the save replaces it through the temporary file actual.hex beside it.\n"
      "Keys: Enter or Tab keep or accept, Backspace or Left delete, Escape aborts.\n"
      "\n"
      "Options:\n"
      "  --plain             ask the prompts as lines, one answer a line;\n"
      "                      ? alone for a field's help, < alone to go back\n"
      "                      vostrelix --plain < answers.txt\n"
      "  --set NAME=VALUE    change one setting without a terminal; may be repeated\n"
      "                      vostrelix --set ch3.key=7 --set minutes=45 DTMF-ZEL.HEX\n"
      "  --apply FILE        change the settings of a JSON object (--set wins);\n"
      "                      FILE - reads standard input\n"
      "                      vostrelix --apply unit12.json DTMF-ZEL.HEX\n"
      "  --output NEW        with --set or --apply: write to NEW, IMAGE unchanged\n"
      "                      vostrelix --set device-id=12 --output unit12.hex\n"
      "  --units UNITS.csv   one image from IMAGE per row of the table: column file\n"
      "                      names it, the others are settings; all checked first\n"
      "                      vostrelix --units units.csv DTMF-ZEL.HEX\n"
      "  --force             with --output: replace an existing NEW;\n"
      "                      with --units: replace existing outputs\n"
      "                      vostrelix --apply unit12.json --output unit12.hex --force\n"
      "  --backup            keep the old image as IMAGE~ when it is replaced\n"
      "                      vostrelix --backup --set ch1.mode=toggle\n"
      "  --show              print a read-only summary of IMAGE, or of each IMAGE\n"
      "                      vostrelix --show firmware/DTMF-ZEL.HEX\n"
      "  --json              with --show: the summary as one JSON object;\n"
      "                      with --diff: the differences as one\n"
      "                      vostrelix --show --json > settings.json\n"
      "  --csv               with --show: one row per image, a column per setting\n"
      "                      vostrelix --show --csv units/*.hex > units.csv\n"
      "  --diff A B          print each setting A and B hold differently; each an\n"
      "                      image, a raw dump or a settings JSON; status 0 when\n"
      "                      they agree, 1 when they differ, 2 when one is unreadable\n"
      "                      vostrelix --diff unit12.hex readback.hex\n"
      "  --help              show this text\n"
      "                      vostrelix --help\n"
      "  --version           show the program's version\n"
      "                      vostrelix --version\n"
      "\n"
      "Settings: ch1.mode ... ch5.mode, minutes, seconds, device-id,\n"
      "ch1.key ... ch5.key, ch1.reply ... ch5.reply.\n"
      "\n"
      "Their values, the keys, line mode, the images that open, what the save\n"
      "guarantees and the exit statuses: see the manual page, vostrelix(1).\n",
      kUsage);
}

// Prints to standard error, leaving standard output clean for redirected data, and returns the
// status so that callers can write it as their own return statement.
int usageError(const std::string& why) {
  std::fprintf(stderr, "%s (%s)\n", kShortUsage, why.c_str());
  return 2;
}

// The command line as given.
struct Options {
  bool help = false, version = false, show = false, json = false, csv = false, plain = false;
  std::vector<std::string> images;
  std::vector<std::string> diff;
  std::string units;
  std::vector<std::string> sets;
  vx::ScriptedRequest request;
  std::size_t argumentCount = 0;
  bool scripted() const { return !sets.empty() || !request.settingsFile.empty(); }
};

// Reads the command line into `o`; the parser's complaint, nullopt when it took every argument.
std::optional<std::string> parseOptions(int argc, char** argv, Options& o) {
  CLI::App app("vostrelix");
  app.set_help_flag();
  // Options are "--" ones everywhere; a name that starts with "/" is a path, on Windows too.
  app.allow_windows_style_options(false);
  o.request.image = vx::kImageFileName;
  app.add_flag("--help", o.help);
  app.add_flag("--version", o.version);
  app.add_flag("--show", o.show);
  app.add_flag("--json", o.json);
  app.add_flag("--csv", o.csv);
  app.add_flag("--plain", o.plain);
  app.add_option("--set", o.sets)->allow_extra_args(false);
  app.add_option("--apply", o.request.settingsFile);
  app.add_option("--output", o.request.output);
  app.add_flag("--force", o.request.force);
  app.add_flag("--backup", o.request.keepBackup);
  app.add_option("--units", o.units);
  app.add_option("--diff", o.diff)->expected(2)->allow_extra_args(false);
  app.add_option("IMAGE", o.images);
  // The arguments as UTF-8, which is what the file layer takes names in on every system.
  std::vector<std::string> arguments = vx::commandArguments(argc, argv);
  o.argumentCount = arguments.size();
  std::vector<char*> utf8Argv = {argv[0]};
  for (std::string& a : arguments) utf8Argv.push_back(a.data());
  try {
    app.parse(static_cast<int>(utf8Argv.size()), utf8Argv.data());
  } catch (const CLI::ParseError& e) {
    // A name that begins with "-" reads as an option: say how to give it.
    for (const std::string& a : arguments)
      if (a.size() > 1 && a[0] == '-' && a[1] != '-')
        return std::string(e.what()) + "; a name that begins with - goes after -- or as ./" + a;
    return e.what();
  }
  // Only --show reads several images; to any other mode the rest are arguments too many.
  if (o.images.size() > 1 && !o.show)
    return CLI::ExtrasError(std::vector<std::string>(o.images.begin() + 1, o.images.end())).what();
  if (!o.images.empty()) o.request.image = o.images[0];
  return std::nullopt;
}

// Why the options do not go together, empty when they do; each --set split into the request.
std::string takeOptions(Options& o) {
  const vx::ScriptedRequest& r = o.request;
  if (!o.diff.empty() && (o.show || o.plain || o.scripted() || !r.output.empty() || r.force ||
                          r.keepBackup || !o.images.empty()))
    return "--diff compares A and B; it takes only --json";
  if (!o.units.empty() && (o.show || o.plain || o.scripted() || !r.output.empty() || r.keepBackup ||
                           o.json || !o.diff.empty()))
    return "--units writes the table's units from IMAGE; it takes only --force";
  if (o.json && !o.show && o.diff.empty()) return "--json goes with --show";
  if (o.csv && (!o.show || o.json)) return "--csv goes with --show, in place of --json";
  if (o.show && (o.scripted() || !r.output.empty() || r.force || r.keepBackup))
    return "--show only reads the image";
  if (!r.output.empty() && !o.scripted()) return "--output goes with --set or --apply";
  if (r.force && r.output.empty() && o.units.empty()) return "--force goes with --output";
  if (o.plain && (o.show || o.scripted() || !r.output.empty()))
    return "--plain asks the prompts; it takes only --backup and IMAGE";
  if (r.keepBackup && !r.output.empty())
    return "--backup keeps an image that is replaced; --output replaces none";
  for (const std::string& s : o.sets) {
    const std::size_t equals = s.find('=');
    if (equals == std::string::npos || equals == 0) return "--set takes NAME=VALUE, not " + s;
    o.request.settings.emplace_back(s.substr(0, equals), s.substr(equals + 1));
  }
  return {};
}

int showSummary(const Options& o) {
  std::setlocale(LC_ALL, "");
  const vx::TextEmphasis e = vx::textEmphasisFor(STDOUT_FILENO);
  // The image's name goes to standard error in the messages; standard output carries the
  // terminal's own emphasis and stays as it is.
  vx::ControlEscapingStream err(std::cerr);
  const std::vector<std::string> images =
      o.images.empty() ? std::vector<std::string>{o.request.image} : o.images;
  const vx::SummaryForm form = o.csv    ? vx::SummaryForm::kCsv
                               : o.json ? vx::SummaryForm::kJson
                                        : vx::SummaryForm::kText;
  return vx::showImages(images, std::cout, err, {e.bold, e.warning, e.reset}, form);
}

int showDifferences(const Options& o) {
  vx::ControlEscapingStream err(std::cerr);
  const int status = vx::diffImages(o.diff[0], o.diff[1], std::cout, err, o.json);
  err.flush();
  // As diff: trouble, a report that never reached its reader among it, is 2.
  return vx::reportedStatus(0, false) == 0 ? status : 2;
}

// The editor on the full screen, or as lines where it is asked for or the screen cannot be had.
int edit(const Options& o) {
  const std::string& image = o.request.image;
  const vx::SaveOptions options{o.request.keepBackup};
  if (o.plain) return vx::runLineModeOnStandardStreams(image, options);
  try {
    return vx::runOnRealTerminal(
        [&](vx::Console& console) { vx::runEditor(console, image, options); });
  } catch (const vx::TerminalUnavailable& e) {
    // Two short lines rather than one that wraps on an 80-column terminal.
    if (e.linesWork()) {
      std::fprintf(stderr, "vostrelix: %s\nvostrelix: asking the prompts as lines (line mode)\n",
                   e.what());
      return vx::runLineModeOnStandardStreams(image, options);
    }
    // One line, as every refusal of the command: a script's log shows it whole.
    std::fprintf(stderr, "vostrelix: %s%s\n", e.what(),
                 vx::standardInputIsTerminal()
                     ? ""
                     : " or give --plain to read the answers from standard input");
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const vx::ConsoleOutputAsUtf8 utf8Output;
  Options o;
  if (const auto why = parseOptions(argc, argv, o)) return usageError(*why);
  if (o.help || o.version) {
    if (o.argumentCount != 1) return usageError("--help and --version stand alone");
    if (o.help) {
      printHelp();
    } else {
      std::printf("vostrelix %s (for %s images)\n", vx::kProgramVersion, vx::kReleaseName);
    }
    return vx::reportedStatus(0, false);
  }
  if (const std::string why = takeOptions(o); !why.empty()) return usageError(why);
  if (!o.diff.empty()) return showDifferences(o);
  if (!o.units.empty()) {
    const int status =
        vx::runUnits({o.units, o.request.image, o.request.force}, std::cout, std::cerr);
    return vx::reportedStatus(status, status != 1);
  }
  if (o.show) return vx::reportedStatus(showSummary(o), false);
  if (o.scripted()) return vx::runScripted(o.request, std::cout, std::cerr);
  return edit(o);
}
