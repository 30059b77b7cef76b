// The settings file of --apply: a JSON object of settings, or a summary from --show --json.
#include "editor/settings_file.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "editor/configuration.h"
#include "editor/release.h"
#include "editor/settings_input.h"
#include "image/safe_file.h"
#include "text/unicode_text.h"

namespace vx {

namespace {

// Far above any settings file or summary; a larger file is not one, and is not held in memory.
constexpr std::size_t kMaxFileSize = 1 << 20;

// The members of a summary besides "settings"; any other member of one is a mistake.
constexpr std::string_view kSummaryMembers[] = {"image",   "version",  "version-matches",
                                                "records", "warnings", "refused"};

// Every byte of the file or the pipe, to its end.
std::string readAll(const std::string& path) {
  FileDescriptor file = openSettingsInput(path);
  std::string bytes = readToEnd(file.get(), kMaxFileSize, "larger than a settings file can be");
  file.close();
  return bytes;
}

// Walks the text like a plain pointer and remembers the last character the parser read, so that
// a member's name can be found where the parser saw it.
class TrackedChars {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedChars() = default;
  TrackedChars(const char* at, const char** lastRead) : at_(at), lastRead_(lastRead) {}
  reference operator*() const {
    *lastRead_ = at_;
    return *at_;
  }
  TrackedChars& operator++() {
    ++at_;
    return *this;
  }
  TrackedChars operator++(int) {
    TrackedChars before = *this;
    ++at_;
    return before;
  }
  bool operator==(const TrackedChars& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** lastRead_ = nullptr;
};

enum class Kind { kText, kWholeNumber, kOther, kObject };

struct Member {
  std::string name;
  std::size_t at;  // offset of the name's opening quote
  Kind kind;
  std::string value;
};

// Collects the members of the top-level object and of its "settings" object; what lies deeper
// is only checked for syntax.
class MemberCollector : public nlohmann::json::json_sax_t {
 public:
  MemberCollector(std::string_view text, const char** lastRead)
      : text_(text), lastRead_(lastRead) {}

  bool null() override { return value(Kind::kOther); }
  bool boolean(bool b) override { return value(Kind::kOther, b ? "true" : "false"); }
  bool number_integer(number_integer_t v) override {
    return value(Kind::kWholeNumber, std::to_string(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return value(Kind::kWholeNumber, std::to_string(v));
  }
  // A whole number beyond the library's integers arrives as a float; its digits are kept, so
  // that it is called out of range like any other whole number.
  bool number_float(number_float_t, const string_t& literal) override {
    return isWholeNumber(literal) ? value(Kind::kWholeNumber, literal) : value(Kind::kOther);
  }
  bool string(string_t& v) override { return value(Kind::kText, v); }
  bool binary(binary_t&) override { return value(Kind::kOther); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      topIsObject_ = true;
    } else {
      value(Kind::kObject);
      if (depth_ == 1 && key_ == "settings" && !settingsSeen_) inSettings_ = settingsSeen_ = true;
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    if (--depth_ == 1) inSettings_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) topKind_ = "an array";
    if (depth_ > 0) value(Kind::kOther);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    key_ = name;
    keyAt_ = openingQuote();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    // `position` counts what was read, the token that failed included; the user is shown where
    // that token begins.
    errorAt_ = tokenStart(position > 0 ? position - 1 : 0);
    failedAt_ = position > 0 ? position - 1 : 0;
    error_ = reasonOf(e, position);
    return false;
  }

  const std::vector<Member>& top() const { return top_; }
  const std::vector<Member>& settings() const { return settings_; }
  bool topIsObject() const { return topIsObject_; }
  const std::string& topKind() const { return topKind_; }
  bool isSummary() const { return settingsSeen_; }
  const std::optional<std::string>& error() const { return error_; }
  std::size_t errorAt() const { return errorAt_; }
  // The offset of the character the parser failed at.
  std::size_t failedAt() const { return failedAt_; }

 private:
  static bool isWholeNumber(std::string_view literal) {
    if (!literal.empty() && literal[0] == '-') literal.remove_prefix(1);
    return !literal.empty() &&
           std::all_of(literal.begin(), literal.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  bool value(Kind kind, std::string text = {}) {
    if (depth_ == 0) {
      topKind_ = kind == Kind::kText          ? "a text"
                 : kind == Kind::kWholeNumber ? "a number"
                                              : "a value";
    } else if (depth_ == 1) {
      top_.push_back({key_, keyAt_, kind, std::move(text)});
    } else if (depth_ == 2 && inSettings_) {
      settings_.push_back({key_, keyAt_, kind, std::move(text)});
    }
    return true;
  }

  // The parser has just read a name's closing quote: its opening one is the nearest quote before
  // that no odd run of backslashes escapes.
  std::size_t openingQuote() const {
    return openingQuote(static_cast<std::size_t>(*lastRead_ - text_.data()));
  }
  std::size_t openingQuote(std::size_t at) const {
    while (at > 0) {
      --at;
      if (text_[at] != '"') continue;
      std::size_t backslashes = 0;
      while (backslashes < at && text_[at - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return at;
    }
    return 0;
  }

  // The library's message in the program's words: without what it puts in front (its name and
  // number, and where the parser stood, in bytes), a number too large to read said so, and what
  // it last read shortened. The user is told the position in characters, from the token's start.
  std::string reasonOf(const nlohmann::detail::exception& e, std::size_t position) const {
    if (dynamic_cast<const nlohmann::detail::out_of_range*>(&e) != nullptr)
      return "the number " +
             shortenedForMessage(numberAt(tokenStart(position > 0 ? position - 1 : 0))) +
             " is too large";
    const std::size_t read = std::min(position, text_.size());
    const std::size_t lineFeeds =
        static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + read, '\n'));
    const std::size_t lineStart = lineFeeds == 0 ? 0 : text_.rfind('\n', read - 1) + 1;
    const std::string prefix = "[json.exception.parse_error." + std::to_string(e.id) +
                               "] parse error at line " + std::to_string(lineFeeds + 1) +
                               ", column " + std::to_string(position - lineStart) + ": ";
    std::string what = e.what();
    if (what.rfind(prefix, 0) == 0) what.erase(0, prefix.size());
    constexpr std::string_view kLastRead = "; last read: '";
    if (const std::size_t at = what.find(kLastRead);
        at != std::string::npos && what.back() == '\'') {
      const std::size_t from = at + kLastRead.size();
      what = what.substr(0, from) +
             shortenedForMessage(std::string_view(what).substr(from, what.size() - 1 - from)) + "'";
    }
    return what;
  }

  // The number that begins at `at`.
  std::string_view numberAt(std::size_t at) const {
    std::size_t end = at;
    while (end < text_.size() && inNumber(text_[end])) ++end;
    return text_.substr(at, end - at);
  }
  static bool inNumber(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  // The token that the character at `last` ends: a text from its opening quote, a number or a
  // word from its first character, anything else is one character.
  std::size_t tokenStart(std::size_t last) const {
    if (last >= text_.size()) return text_.size();
    auto inWord = [&](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             c == '-' || c == '+' || c == '.';
    };
    if (text_[last] == '"') return openingQuote(last);
    if (!inWord(text_[last])) return last;
    while (last > 0 && inWord(text_[last - 1])) --last;
    return last;
  }

  std::string_view text_;
  const char** lastRead_;
  int depth_ = 0;
  bool topIsObject_ = false;
  std::string topKind_;
  bool inSettings_ = false;
  bool settingsSeen_ = false;
  std::string key_;
  std::size_t keyAt_ = 0;
  std::vector<Member> top_;
  std::vector<Member> settings_;
  std::optional<std::string> error_;
  std::size_t errorAt_ = 0;
  std::size_t failedAt_ = 0;
};

// "line 3, column 5" of byte offsets, counting characters as an editor shows them; one pass over
// the text serves every offset asked for, however many members a large file has.
class TextPositions {
 public:
  TextPositions(std::string_view text, std::vector<std::size_t> offsets) {
    std::sort(offsets.begin(), offsets.end());
    std::size_t line = 1, column = 1, at = 0;
    for (std::size_t offset : offsets) {
      for (; at < offset && at < text.size(); at += nextCodePoint(text, at).length) {
        if (text[at] == '\n') {
          ++line;
          column = 1;
        } else {
          ++column;
        }
      }
      known_[offset] = "line " + std::to_string(line) + ", column " + std::to_string(column);
    }
  }
  const std::string& at(std::size_t offset) const { return known_.at(offset); }

 private:
  std::map<std::size_t, std::string> known_;
};

// The file's text as UTF-8, or why it cannot be read as JSON text.
std::optional<std::string> decode(std::string_view bytes, std::string& why) {
  auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (startsWith(std::string_view("\xFF\xFE\0\0", 4)) ||
      startsWith(std::string_view("\0\0\xFE\xFF", 4))) {
    why = "UTF-32 is not taken; save the file as UTF-8 or UTF-16";
    return std::nullopt;
  }
  const bool little = startsWith("\xFF\xFE");
  if (little || startsWith("\xFE\xFF")) {
    std::size_t badAt = 0;
    std::optional<std::string> text = utf16ToUtf8(bytes.substr(2), !little, badAt);
    if (!text) why = "not valid UTF-16 at byte " + std::to_string(badAt + 2);
    return text;
  }
  if (startsWith("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  // JSON text begins with an ASCII character: the zero bytes among its first four say how wide
  // its units are. Zeros in any other pattern are NUL bytes in UTF-8, which the parse refuses.
  if (bytes.size() >= 4) {
    const auto zeros = [&](bool a, bool b, bool c, bool d) {
      return (bytes[0] == '\0') == a && (bytes[1] == '\0') == b && (bytes[2] == '\0') == c &&
             (bytes[3] == '\0') == d;
    };
    if (zeros(true, true, true, false) || zeros(false, true, true, true)) {
      why = "UTF-32 is not taken; save the file as UTF-8 or UTF-16";
      return std::nullopt;
    }
    if (zeros(true, false, true, false) || zeros(false, true, false, true)) {
      why = "UTF-16 without a byte-order mark; save the file as UTF-8, or as UTF-16 with its mark";
      return std::nullopt;
    }
  }
  return std::string(bytes);
}

bool isSummaryMember(std::string_view name) {
  for (std::string_view m : kSummaryMembers)
    if (m == name) return true;
  return false;
}

}  // namespace

namespace {

// The file's name as messages give it.
std::string shownName(const std::string& path) {
  return path == kStandardInputName ? kStandardInputShown : path;
}

// The file's text as UTF-8; nullopt with the reason among `problems` when it has none.
std::optional<std::string> readText(const std::string& path, std::vector<std::string>& problems) {
  const std::string shown = shownName(path);
  std::string bytes;
  try {
    bytes = readAll(path);
  } catch (const SystemFailure& failure) {
    // The file layer's own wording may already begin with the name ("x is not a regular file").
    const std::string why = failure.what();
    std::string problem = why.rfind(path + " ", 0) == 0 ? why : shown + ": " + why;
    // Such a name is easily taken for an option, or given where one was meant.
    if (path.size() > 1 && path[0] == '-' && !fileExists(path))
      problem += " (a name that begins with - is given as ./" + path + ")";
    problems.push_back(std::move(problem));
    return std::nullopt;
  }
  std::string why;
  std::optional<std::string> text = decode(bytes, why);
  if (!text) problems.push_back(shown + ": " + why);
  return text;
}

// Why a summary's settings must not be applied: it is of an image the editor refuses, or of
// another release, whose settings are not this release's. Empty when they may be.
std::string summaryRefusal(const std::string& text, const MemberCollector& members) {
  bool otherRelease = false, refused = false;
  for (const Member& m : members.top()) {
    otherRelease = otherRelease || (m.name == "version-matches" && m.value == "false");
    refused = refused || m.name == "refused";
  }
  if (!otherRelease && !refused) return {};
  // The text has been read once without a fault: its members can be taken as values now.
  const nlohmann::json summary = nlohmann::json::parse(text, nullptr, false);
  std::string reasons;
  if (const auto r = summary.find("refused"); r != summary.end() && r->is_array())
    for (const nlohmann::json& item : *r) {
      const auto message = item.find("message");
      if (message == item.end() || !message->is_string()) continue;
      reasons += (reasons.empty() ? "" : "; ") + message->get<std::string>();
    }
  if (refused)
    return "the summary is of an image the editor refuses" +
           (reasons.empty() ? std::string() : " (" + reasons + ")") + ": not applied";
  std::string version;
  if (const auto v = summary.find("version"); v != summary.end() && v->is_string())
    version = " (version \"" + shortenedForMessage(v->get<std::string>()) +
              "\", this release needs " + kVersionTag + ")";
  return "the summary is of an image of another release" + version + ": not applied";
}

// The members as settings, each said where it stands; what cannot be taken among the problems.
void takeMembers(const std::string& path, const std::string& text, const MemberCollector& members,
                 SettingsFile& file) {
  std::vector<std::size_t> offsets;
  for (const auto* list : {&members.top(), &members.settings()})
    for (const Member& m : *list) offsets.push_back(m.at);
  const TextPositions positions(text, std::move(offsets));
  auto where = [&](const Member& m) { return shownName(path) + ": " + positions.at(m.at); };
  auto refuse = [&](const Member& m, const std::string& why) {
    file.problems.push_back(where(m) + ": " + why);
  };
  auto checkTwice = [&](const std::vector<Member>& list) {
    std::map<std::string_view, const Member*> first;
    for (const Member& m : list)
      if (const auto [seen, isNew] = first.emplace(m.name, &m); !isNew)
        refuse(m, m.name + " is given twice, first at " + positions.at(seen->second->at));
  };
  checkTwice(members.top());
  if (members.isSummary()) {
    if (const std::string why = summaryRefusal(text, members); !why.empty()) {
      file.problems.push_back(shownName(path) + ": " + why);
      return;
    }
    checkTwice(members.settings());
    for (const Member& m : members.top())
      if (m.name != "settings" && !isSummaryMember(m.name))
        refuse(m, m.name + ": not a member of a --show --json summary" +
                      (findSetting(m.name) ? " (settings go in its \"settings\")" : ""));
  }
  for (const Member& m : members.isSummary() ? members.settings() : members.top()) {
    if (findSetting(m.name) == nullptr) {
      refuse(m, m.name + ": no such setting");
    } else if (m.kind != Kind::kText && m.kind != Kind::kWholeNumber) {
      refuse(m, m.name + ": the value must be a text or a whole number");
    } else {
      file.settings.push_back({m.name, m.value, where(m)});
    }
  }
}

}  // namespace

SettingsFile readSettingsFile(const std::string& path) {
  SettingsFile file;
  const std::optional<std::string> text = readText(path, file.problems);
  if (!text) return file;
  auto refuse = [&](const std::string& why) {
    file.problems.push_back(shownName(path) + ": " + why);
  };

  const char* lastRead = text->data();
  MemberCollector members(*text, &lastRead);
  nlohmann::json::sax_parse(TrackedChars(text->data(), &lastRead),
                            TrackedChars(text->data() + text->size(), &lastRead), &members);
  // The parser takes a NUL byte for the end of the text; any that it reaches is refused here.
  const std::size_t nulAt = text->find('\0');
  const bool nulReached =
      nulAt != std::string::npos && (!members.error() || members.failedAt() >= nulAt);
  if (nulReached) {
    refuse(TextPositions(*text, {nulAt}).at(nulAt) + ": a NUL byte, which JSON text cannot hold");
  } else if (members.error()) {
    refuse(TextPositions(*text, {members.errorAt()}).at(members.errorAt()) + ": " +
           *members.error());
  } else if (!members.topIsObject()) {
    refuse("not a JSON object of settings but " + members.topKind());
  } else {
    takeMembers(path, *text, members, file);
  }
  if (!file.problems.empty()) file.settings.clear();
  return file;
}

}  // namespace vx
