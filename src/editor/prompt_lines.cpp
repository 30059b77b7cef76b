// The line front end to the settings' prompts: each prompt printed on its own line and answered
// by a line read, in the same order and with the same checks as on the full screen.
#include "editor/prompt_lines.h"

#include <optional>
#include <string>
#include <vector>

#include "editor/configuration.h"
#include "editor/prompt_catalogue.h"
#include "terminal/answer_decoder.h"
#include "text/number_text.h"
#include "text/unicode_text.h"

namespace vx {

namespace {

// Room for a prompt's answer on an 80-column row.
constexpr std::size_t kShownAnswerBytes = 60;

enum class Outcome { kAccepted, kAborted, kInputEnded, kRefused, kBack };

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

// The answers that ask again rather than answer: neither is a value any field takes.
constexpr std::string_view kHelpLine = "?";
constexpr std::string_view kBackLine = "<";

// The channels a timer serves, as a sentence names them: "channel 5", "channel 1, 2, 3 or 4".
std::string channelsNamed(unsigned askedBy) {
  std::vector<std::string> channels;
  for (int ch = 0; ch < 5; ++ch)
    if (askedBy & (1u << ch)) channels.push_back(std::to_string(ch + 1));
  std::string named = "channel " + channels[0];
  for (std::size_t k = 1; k < channels.size(); ++k)
    named += (k + 1 == channels.size() ? " or " : ", ") + channels[k];
  return named;
}

// What `?` prints for a prompt: what it takes, what its value must be, what Enter keeps.
std::vector<std::string> helpLines(const Setting& p, const std::string& keeps) {
  std::vector<std::string> lines = {"This field takes " + fieldTakes(p)};
  switch (p.kind) {
    case SettingKind::kMode:
      lines.push_back("1 puts the channel in timer mode, 0 in toggle mode");
      break;
    case SettingKind::kMinutes:
    case SettingKind::kSeconds:
      lines.push_back("A number from " + std::to_string(p.check.low) + " to " +
                      std::to_string(p.check.high) + "; asked only while " +
                      channelsNamed(p.askedBy) + " is in timer mode");
      break;
    case SettingKind::kDeviceId:
      lines.push_back("Both characters are needed");
      break;
    case SettingKind::kKey:
      lines.push_back("A key that no other channel uses");
      break;
    case SettingKind::kReply:
      lines.push_back("The key the unit answers with");
      break;
  }
  lines.push_back("Enter keeps " + keeps + "; < goes back to the prompt before; q aborts");
  return lines;
}

class LineChain {
 public:
  LineChain(LineStreams& io, const ParameterBlock& block, EditedValues& values)
      : io_(io),
        cells_(block.cells),
        values_(values),
        first_(values),
        reader_(io.in, io.fromTerminal) {
    answers_.emplace(values_);
  }

  // Shows `prompt` and reads its answer, the line then ended as a terminal's echo would; nullopt
  // when the answers have run out.
  std::optional<std::string> answerTo(const std::string& prompt) {
    io_.out << prompt;
    io_.out.flush();
    if (io_.promptPending) io_.promptPending(prompt);
    std::optional<std::string> line = reader_.next();
    if (!line) return line;
    endTypedLine();
    if (io_.echoAnswers) {
      io_.out << shownAnswer(*line) << '\n';
    } else if (!io_.fromTerminal) {
      // Nobody's echo ends the prompt's line: the transcript keeps one prompt a line.
      io_.out << '\n';
    }
    return line;
  }

  // Asks `p`; `keeps` is the value Enter keeps when it is not the stored one (the answer given
  // before going back). Back: `<` was answered where `canGoBack`.
  Outcome ask(const Setting& p, const std::optional<std::string>& keeps, bool canGoBack) {
    const std::string shown = keeps ? *keeps : shownValue(p, cells_);
    for (;;) {
      const std::optional<std::string> line = answerTo(text(lineText(p)) + text(shown) + "): ");
      if (!line) return Outcome::kInputEnded;
      if (isAbortLine(*line)) return Outcome::kAborted;
      if (*line == kHelpLine) {
        for (const std::string& help : helpLines(p, shown)) io_.out << text(help) << '\n';
        continue;
      }
      if (*line == kBackLine) {
        if (canGoBack) return Outcome::kBack;
        io_.out << "This is the first prompt\n";
        continue;
      }

      std::string entry = *line;
      std::string complaint;
      if (!fieldLetsThrough(p, entry)) {
        complaint = "This field takes " + fieldTakes(p);
      } else {
        if (entry.empty()) entry = shown;
        complaint = answers_->complaint(p, entry);
      }
      if (!complaint.empty()) {
        complain(complaint);
        if (!io_.fromTerminal) return Outcome::kRefused;
        continue;
      }
      answers_->accept(p, entry);
      lastEntry_ = entry;
      annotate(p, entry);
      return Outcome::kAccepted;
    }
  }

  // After the last prompt: each setting the save changes, as --set writes it, or that it changes
  // none. Typed answers then ask whether to save; a file's answers save without asking, so that
  // an answer file stays one line a prompt.
  Outcome review(const ParameterBlock& block, const EepromCells& asRead) {
    ParameterBlock saved = block;
    commitValues(saved, values_);
    bool any = false;
    for (const Setting& s : kSettings) {
      const std::string from = settingText(asRead, s);
      const std::string to = settingText(saved.cells, s);
      if (from == to) continue;
      if (!any) io_.out << "The save changes:\n";
      any = true;
      io_.out << "  " << text(std::string(s.name) + " " + from + " -> " + to) << '\n';
    }
    if (!any) io_.out << "The save changes no setting\n";
    if (!io_.fromTerminal) return Outcome::kAccepted;
    for (;;) {
      const std::optional<std::string> line = answerTo("Save? Enter saves, q aborts: ");
      if (!line) return Outcome::kInputEnded;
      if (line->empty()) return Outcome::kAccepted;
      if (isAbortLine(*line)) return Outcome::kAborted;
    }
  }

  // The entry the last accepted answer stored.
  const std::string& lastEntry() const { return lastEntry_; }

  // The answers as if only `given` had been accepted, in order: the keys of the others are no
  // longer in use.
  void replay(const std::vector<std::pair<const Setting*, std::string>>& given) {
    values_ = first_;
    answers_.emplace(values_);
    for (const auto& [p, entry] : given) answers_->accept(*p, entry);
  }

 private:
  std::string text(std::string_view cp437Text) const { return plainText(cp437Text, io_.encode); }

  // A typed CR whose echo only returned the cursor: the line is ended here.
  void endTypedLine() {
    if (io_.fromTerminal && reader_.lastEndedByCr() && io_.lineFeedFollows &&
        !io_.lineFeedFollows())
      io_.out << '\n';
  }

  // One bell per refusal, as the full screen beeps once; the message stays, with no pause.
  void complain(const std::string& message) { io_.out << '\a' << text(message) << '\n'; }

  // The full screen's note after a timer: the minutes' stands on its own, the seconds' follows
  // the value as it does behind the field.
  void annotate(const Setting& p, const std::string& entry) {
    const std::string note = annotation(p, answers_->values());
    if (note.empty()) return;
    io_.out << text(p.kind == SettingKind::kSeconds ? entry + note : note) << '\n';
  }

  LineStreams& io_;
  const EepromCells& cells_;
  EditedValues& values_;
  const EditedValues first_;
  std::optional<PromptAnswers> answers_;
  AnswerReader reader_;
  std::string lastEntry_;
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

LineChainResult askPromptLines(LineStreams& io, const ParameterBlock& block,
                               const EepromCells& asRead, EditedValues& values) {
  LineChain chain(io, block, values);
  // The prompts answered so far, in order, with what each stored: `<` walks back along them.
  std::vector<std::pair<const Setting*, std::string>> given;
  std::optional<std::string> keeps;
  for (const Setting* p = std::begin(kSettings); p != std::end(kSettings);) {
    if (!isAsked(*p, values)) {
      ++p;
      continue;
    }
    switch (chain.ask(*p, keeps, !given.empty())) {
      case Outcome::kAccepted:
        given.emplace_back(p, chain.lastEntry());
        keeps.reset();
        ++p;
        break;
      case Outcome::kBack:
        p = given.back().first;
        keeps = given.back().second;
        given.pop_back();
        chain.replay(given);
        break;
      case Outcome::kAborted:
        return LineChainResult::kAborted;
      case Outcome::kInputEnded:
        return LineChainResult::kInputEnded;
      case Outcome::kRefused:
        return LineChainResult::kRefused;
    }
  }
  switch (chain.review(block, asRead)) {
    case Outcome::kAborted:
      return LineChainResult::kAborted;
    case Outcome::kInputEnded:
      return LineChainResult::kInputEnded;
    default:
      return LineChainResult::kCompleted;
  }
}

}  // namespace vx
