// The line front end to the settings' prompts: each prompt printed on its own line and answered
// by a line read, in the same order and with the same checks as on the full screen.
#include "editor/prompt_lines.h"

#include <optional>
#include <string>
#include <vector>

#include "editor/prompt_catalogue.h"
#include "terminal/answer_decoder.h"
#include "text/number_text.h"
#include "text/unicode_text.h"

namespace vx {

namespace {

// Room for a prompt's answer on an 80-column row.
constexpr std::size_t kShownAnswerBytes = 60;

enum class Outcome { kAccepted, kAborted, kInputEnded, kRefused };

// The prompt's text as a line says it. On the full screen a reply's row names its channel; a line
// stands alone, so it names the channel itself.
std::string lineText(const Setting& p) {
  std::string text(p.text);
  if (p.kind == SettingKind::kReply && text.starts_with("| "))
    text.replace(0, 2, "CH#" + std::to_string(p.channel + 1) + ": ");
  return text;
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

// The answers from the input stream, one per line end of any kind.
class AnswerReader {
 public:
  AnswerReader(std::istream& in, bool editing) : in_(in), decoder_(editing) {}

  bool lastEndedByCr() const { return decoder_.lastEndedByCr(); }

  std::optional<std::string> next() {
    for (;;) {
      if (auto answer = decoder_.next()) return answer;
      if (ended_) return std::nullopt;
      std::streambuf* buffer = in_.rdbuf();
      const auto c = buffer->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        ended_ = true;
        decoder_.finish();
        continue;
      }
      // Whatever else is buffered comes in one piece.
      std::string bytes(1, std::char_traits<char>::to_char_type(c));
      const std::streamsize waiting = buffer->in_avail();
      if (waiting > 0) {
        const std::size_t at = bytes.size();
        bytes.resize(at + static_cast<std::size_t>(waiting));
        bytes.resize(at + static_cast<std::size_t>(buffer->sgetn(bytes.data() + at, waiting)));
      }
      decoder_.feed(bytes);
    }
  }

 private:
  std::istream& in_;
  AnswerDecoder decoder_;
  bool ended_ = false;
};

class LineChain {
 public:
  LineChain(LineStreams& io, const ParameterBlock& block, EditedValues& values)
      : io_(io), cells_(block.cells), answers_(values), reader_(io.in, io.fromTerminal) {}

  Outcome ask(const Setting& p) {
    const std::string shown = shownValue(p, cells_);
    for (;;) {
      const std::string prompt = text(lineText(p)) + text(shown) + "): ";
      io_.out << prompt;
      io_.out.flush();
      if (io_.promptPending) io_.promptPending(prompt);
      const std::optional<std::string> line = reader_.next();
      if (!line) return Outcome::kInputEnded;
      if (io_.fromTerminal && reader_.lastEndedByCr() && io_.lineFeedFollows &&
          !io_.lineFeedFollows())
        io_.out << '\n';
      if (io_.echoAnswers) {
        io_.out << shownAnswer(*line) << '\n';
      } else if (!io_.fromTerminal) {
        // Nobody's echo ends the prompt's line: the transcript keeps one prompt a line.
        io_.out << '\n';
      }
      if (isAbortLine(*line)) return Outcome::kAborted;

      std::string entry = *line;
      std::string complaint;
      if (!fieldLetsThrough(p, entry)) {
        complaint = "This field takes " + fieldTakes(p);
      } else {
        if (entry.empty()) entry = shown;
        complaint = answers_.complaint(p, entry);
      }
      if (!complaint.empty()) {
        complain(complaint);
        if (!io_.fromTerminal) return Outcome::kRefused;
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
  AnswerReader reader_;
};

}  // namespace

bool isAbortLine(const std::string& line) {
  return line == "\x1b" || line == "q" || line == "Q";
}

std::string shownAnswer(const std::string& answer) {
  std::string out;
  for (std::size_t at = 0; at < answer.size();) {
    if (out.size() >= kShownAnswerBytes) return out + "...";
    const auto byte = static_cast<unsigned char>(answer[at]);
    if (byte < 32 || byte == 127) {
      // As a terminal echoes a control key.
      out += '^';
      out += static_cast<char>(byte ^ 0x40);
      ++at;
      continue;
    }
    const CodePoint c = nextCodePoint(answer, at);
    out += escapeControls(std::string_view(answer).substr(at, c.length));
    at += c.length;
  }
  return out;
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
      case Outcome::kRefused:
        return LineChainResult::kRefused;
    }
  }
  return LineChainResult::kCompleted;
}

}  // namespace vx
