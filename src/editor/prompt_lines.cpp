// The line front end to the settings' prompts: each prompt printed on its own line and answered
// by a line read, in the same order and with the same checks as on the full screen.
#include "editor/prompt_lines.h"

#include <string>

#include "editor/prompt_catalogue.h"
#include "text/number_text.h"

namespace vx {

namespace {

enum class Outcome { kAccepted, kAborted, kInputEnded };

// What was read, as a terminal would have echoed it: control bytes as ^X, so that nothing read
// can move the cursor or set a colour.
std::string visible(const std::string& line) {
  std::string out;
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      out += '^';
      out += static_cast<char>(byte ^ 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

// Whether the field editor would have let every character through: as many as the field holds,
// each one it allows after upper-casing where the field does.
bool fieldLetsThrough(const Setting& p, std::string& entry) {
  if (p.upperCase) entry = upperCased(entry);
  if (static_cast<int>(entry.size()) > p.maxLength) return false;
  for (char c : entry)
    if (p.allowed.find(c) == std::string_view::npos) return false;
  return true;
}

class LineChain {
 public:
  LineChain(LineStreams& io, const ParameterBlock& block, EditedValues& values)
      : io_(io), cells_(block.cells), answers_(values) {}

  Outcome ask(const Setting& p) {
    const std::string shown = shownValue(p, cells_);
    for (;;) {
      io_.out << text(p.text) << text(shown) << "): ";
      io_.out.flush();
      std::string line;
      if (!std::getline(io_.in, line)) return Outcome::kInputEnded;
      // A line ended by CR LF, as from a Windows file.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (io_.echoAnswers) io_.out << visible(line) << '\n';
      if (isAbortLine(line)) return Outcome::kAborted;

      std::string entry = line;
      if (!fieldLetsThrough(p, entry)) {
        complain("This field takes " + fieldTakes(p));
        continue;
      }
      if (entry.empty()) entry = shown;
      const std::string complaint = answers_.complaint(p, entry);
      if (!complaint.empty()) {
        complain(complaint);
        continue;
      }
      answers_.accept(p, entry);
      annotate(p, entry);
      return Outcome::kAccepted;
    }
  }

 private:
  std::string text(std::string_view cp437Text) const { return plainText(cp437Text, io_.encode); }

  // One bell per refusal, as the full screen beeps once; the message stays, with no pause.
  void complain(const std::string& message) { io_.out << '\a' << text(message) << '\n'; }

  // The full screen's note after a timer: the minutes' stands on its own, the seconds' follows
  // the value as it does behind the field.
  void annotate(const Setting& p, const std::string& entry) {
    const std::string note = annotation(p, answers_.values());
    if (note.empty()) return;
    io_.out << text(p.kind == SettingKind::kSeconds ? entry + note : note) << '\n';
  }

  LineStreams& io_;
  const EepromCells& cells_;
  PromptAnswers answers_;
};

}  // namespace

bool isAbortLine(const std::string& line) {
  return line == "\x1b" || line == "q" || line == "Q";
}

LineChainResult askPromptLines(LineStreams& io, const ParameterBlock& block, EditedValues& values) {
  LineChain chain(io, block, values);
  for (const Setting& p : kSettings) {
    if (!isAsked(p, values)) continue;
    switch (chain.ask(p)) {
      case Outcome::kAccepted:
        break;
      case Outcome::kAborted:
        return LineChainResult::kAborted;
      case Outcome::kInputEnded:
        return LineChainResult::kInputEnded;
    }
  }
  return LineChainResult::kCompleted;
}

}  // namespace vx
