// One run of the editor as lines: title, load, prompts, commit, save, end, on any terminal or
// none, for screen readers, serial lines, dumb terminals and old consoles.
#include "editor/line_run.h"

#include <clocale>
#include <iostream>
#include <optional>

#include "editor/scripted_run.h"
#include "image/safe_file.h"
#include "terminal/host.h"
#include "terminal/line_tty.h"

namespace vx {

int runLineMode(LineStreams& io, const std::string& name, const SaveOptions& options,
                const Credit& credit) {
  if (!creditIsIntact(credit)) return 0;
  // The main flow's pieces draw on a screen model; this face prints what they draw as lines.
  LineTerminal lines(io.out, io.encode);
  Console con(lines);
  // From the commit on, a signal that would end the run waits until the run has said what became
  // of the image; it is delivered when the shield goes, after the last line is out.
  std::optional<SignalShield> shield;
  const auto fail = [&](const std::string& message, int status) {
    con.present();
    lines.endLine();
    io.out << message << '\n';
    io.out.flush();
    return status;
  };
  drawTitle(con, credit);
  con.present();
  try {
    ParameterBlock block;
    ImageReading reading;
    const bool loaded = loadForPrompts(con, name, credit, block, reading);
    con.present();
    lines.endLine();
    if (!loaded) return 1;

    EditedValues values;
    switch (askPromptLines(io, block, reading.cells, values)) {
      case LineChainResult::kCompleted:
        break;
      case LineChainResult::kAborted:
        io.out << '\a' << kAbortMessage << '\n';
        return 0;
      case LineChainResult::kInputEnded:
        io.out << '\n';
        io.out.flush();
        io.err << "vostrelix: the answers ran out before the last prompt; " << name
               << " is left as it was\n";
        return 1;
      case LineChainResult::kRefused:
        // A later answer was meant for this prompt: taking it for the one asked again would
        // shift every answer after it.
        io.out.flush();
        io.err << "vostrelix: a refused answer ends a run that reads its answers from a file; "
               << name << " is not saved\n";
        return 1;
    }
    // The save's status and closing text on a fresh screen: from its first row, so they never
    // scroll.
    con.clear();
    lines.startAt(con);
    shield.emplace();
    commitAndSave(con, name, block, values, reading, 0, credit, options);
    io.saved = true;
    con.present();
    lines.endLine();
    return 0;
  } catch (const SavedButFailure& failure) {
    io.saved = true;
    return fail(failure.what(), kSavedButStatus);
  } catch (const ScreenTextFailure& failure) {
    return fail(plainText(failure.what(), io.encode), 1);
  } catch (const SystemFailure& failure) {
    // The system's words and the file layer's names, UTF-8 as the names were given.
    return fail(failure.what(), 1);
  }
}

int runLineModeOnStandardStreams(const std::string& name, const SaveOptions& options) {
  std::setlocale(LC_ALL, "");
  const bool typed = standardInputIsTerminal();
  const bool echoed = !typed && standardOutputIsTerminal();
  LineStreams io{std::cin, std::cout, std::cerr, typed, echoed, outputGlyphs()};
  io.promptPending = [](const std::string& prompt) { LineTty::setPendingPrompt(prompt); };
  io.lineFeedFollows = LineTty::lineFeedFollows;
  // Whatever state the terminal was left in, answers can be typed; it comes back afterwards.
  const LineTty tty;
  const int status = runLineMode(io, name, options);
  return reportedStatus(status, io.saved);
}

}  // namespace vx
