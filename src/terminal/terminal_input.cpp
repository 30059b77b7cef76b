// Turns the bytes a terminal sends into the editor's DOS keys, with no terminal behind it.
#include "terminal/terminal_input.h"

#include <algorithm>
#include <array>

#include "terminal/terminal.h"
#include "text/cp437.h"

namespace vx {

namespace {

// Past this a sequence is junk, not a key; it is dropped rather than held without end.
constexpr std::size_t kLongestSequence = 32;

std::string scanCode(int code) {
  return {'\0', static_cast<char>(code)};
}

using namespace named_key;

// Parameters of a sequence: numbers split by ';', an empty one 0. Private forms (those with
// < = > ?) are answers of the terminal, never keys.
std::optional<std::vector<int>> numbers(std::string_view parameters) {
  std::vector<int> out(1, 0);
  for (const char c : parameters) {
    if (c == ';') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9') {
      out.back() = std::min(out.back() * 10 + (c - '0'), 9999);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The key of ESC [ n ~ (and rxvt's ^ for Ctrl, $ for Shift, @ for both).
std::optional<std::string> numberedKey(int n, int modifier) {
  std::optional<NamedKey> k;
  switch (n) {
    case 1:  // VT220 Find, the Linux console's Home
    case 7:  // rxvt
      k = kHome;
      break;
    case 2:
      k = kInsert;
      break;
    case 3:
      k = kDelete;
      break;
    case 4:  // VT220 Select
    case 8:
      k = kEnd;
      break;
    case 5:
      k = kPageUp;
      break;
    case 6:
      k = kPageDown;
      break;
    case 200:  // the brackets of a paste: not keys
    case 201:
      return std::nullopt;
    default:
      break;
  }
  // F1 to F12 with their gaps at 16 and 22, then F13 up, which these terminals send for Shift
  // with F1 up.
  constexpr std::array<int, 20> kFunctionNumbers = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                                    23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  const auto at = std::find(kFunctionNumbers.begin(), kFunctionNumbers.end(), n);
  if (at != kFunctionNumbers.end()) {
    const int f = static_cast<int>(at - kFunctionNumbers.begin()) + 1;
    if (f > 12) return modifier <= 1 ? scanCode(functionKey(f - 12).shift) : key::kUnnamed;
    k = functionKey(f);
  }
  return k ? withModifier(*k, modifier) : key::kUnnamed;
}

// The cursor keys and the keypad's centre, by the final byte both forms share.
std::optional<NamedKey> cursorKey(char final) {
  constexpr std::string_view kFinals = "ABCDHFE";
  constexpr std::array<NamedKey, kFinals.size()> kKeys = {kUp,   kDown, kRight, kLeft,
                                                          kHome, kEnd,  kCentre};
  const auto at = kFinals.find(final);
  return at == std::string_view::npos ? std::nullopt : std::optional(kKeys[at]);
}

std::optional<std::string> csiKey(std::string_view parameters, char final) {
  const auto n = numbers(parameters);
  if (!n || n->size() > 2) return key::kUnnamed;
  const int first = (*n)[0];
  const int modifier = n->size() > 1 ? (*n)[1] : 1;
  if (const auto k = cursorKey(final)) return withModifier(*k, modifier);
  switch (final) {
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return withModifier(functionKey(final - 'P' + 1), modifier);
    case 'Z':
      return scanCode(15);  // Shift-Tab
    case '~':
      return numberedKey(first, modifier);
    case '^':
      return numberedKey(first, 5);
    case '$':
      return numberedKey(first, 2);
    default:
      return key::kUnnamed;
  }
}

// The keypad in application mode as the same keys of the main keyboard: ESC O and one of these
// finals is 0 to 9, * + , - . / Enter = Tab.
std::optional<char> padKey(char final) {
  constexpr std::string_view kPadFinals = "pqrstuvwxyjklmnoMXI";
  constexpr std::string_view kPadKeys = "0123456789*++-./\r=\t";
  static_assert(kPadFinals.size() == kPadKeys.size());
  const auto at = kPadFinals.find(final);
  return at == std::string_view::npos ? std::nullopt : std::optional(kPadKeys[at]);
}

class Decoder {
 public:
  Decoder(const TerminalInputForms& forms, const DescribedKeys& described, bool timedOut)
      : forms_(forms), described_(described), timedOut_(timedOut) {}

  struct Step {
    std::size_t used = 0;  // 0: the bytes so far are not a whole key yet
    std::optional<std::string> key;
  };

  // The terminal's description first. A described sequence that the grammar reads as the start
  // of a longer one is not what came: taken, it would leave the rest to be typed as characters.
  Step next(std::string_view p) const {
    const DescribedKey* longest = nullptr;
    bool couldGrow = false;
    for (const DescribedKey& d : described_) {
      if (p.starts_with(d.sequence)) {
        if (longest == nullptr || d.sequence.size() > longest->sequence.size()) longest = &d;
      } else if (std::string_view(d.sequence).starts_with(p)) {
        couldGrow = true;
      }
    }
    if (couldGrow && !timedOut_) return {};
    const Step read = grammar(p);
    if (longest == nullptr || read.used == 0 || read.used > longest->sequence.size()) return read;
    return {longest->sequence.size(), longest->key};
  }

 private:
  Step grammar(std::string_view p) const {
    const auto c = static_cast<unsigned char>(p[0]);
    if (c == 0x1B) return escape(p);
    if (c == 0) return {1, scanCode(3)};  // Ctrl-@ (Ctrl-Space)
    if (c < 0x80) return {1, typedCharacterKey(c)};
    return character(p);
  }

  Step waitOr(std::size_t used, std::string k) const {
    return timedOut_ ? Step{used, std::move(k)} : Step{};
  }

  Step escape(std::string_view p) const {
    if (p.size() == 1) return waitOr(1, std::string(1, key::kEscape));
    // Escape pressed twice: the first is a key of its own.
    if (p[1] == '\x1b') return {1, std::string(1, key::kEscape)};
    if (p[1] == '[') return controlSequence(p);
    if (p[1] == 'O') return singleShift(p);
    const Step rest = grammar(p.substr(1));
    if (rest.used == 0) return {};
    return {1 + rest.used, rest.key ? altWith(*rest.key) : key::kUnnamed};
  }

  // ESC [ parameters final, and the Linux console's ESC [ [ A to ESC [ [ E for F1 to F5.
  Step controlSequence(std::string_view p) const {
    if (p.size() == 2) return waitOr(2, scanCode(26));  // Alt-[
    if (p[2] == '[') {
      if (p.size() == 3) return waitOr(3, key::kUnnamed);
      const char f = p[3];
      return {4, f >= 'A' && f <= 'E' ? scanCode(functionKey(f - 'A' + 1).plain) : key::kUnnamed};
    }
    std::size_t at = 2;
    while (at < p.size() && at < kLongestSequence) {
      const char c = p[at];
      if (c >= 0x30 && c <= 0x3F) {
        ++at;
      } else if ((c >= 0x40 && c <= 0x7E) || c == '$') {
        return {at + 1, csiKey(p.substr(2, at - 2), c)};
      } else {
        return {at, key::kUnnamed};  // broken off: whatever follows is read afresh
      }
    }
    return at >= kLongestSequence ? Step{at, key::kUnnamed} : waitOr(at, key::kUnnamed);
  }

  // ESC O final: the keypad in application mode, the cursor keys, F1 to F4.
  Step singleShift(std::string_view p) const {
    if (p.size() == 2) return waitOr(2, scanCode(24));  // Alt-O
    std::size_t at = 2;
    while (at < p.size() && at < kLongestSequence && p[at] >= 0x30 && p[at] <= 0x3F) ++at;
    if (at >= kLongestSequence) return {at, key::kUnnamed};
    if (at == p.size()) return waitOr(at, key::kUnnamed);
    const char final = p[at];
    if (final < 0x40 || final > 0x7E) return {at, key::kUnnamed};
    const auto n = numbers(p.substr(2, at - 2));
    const int modifier = n ? std::max(1, n->back()) : 0;
    return {at + 1, singleShiftKey(final, modifier)};
  }

  std::string singleShiftKey(char final, int modifier) const {
    if (const auto k = padKey(final)) return modifier == 1 ? std::string(1, *k) : key::kUnnamed;
    if (const auto k = cursorKey(final)) return withModifier(*k, modifier);
    switch (final) {
      case 'a':  // rxvt's Ctrl with the cursor keys
        return scanCode(kUp.ctrl);
      case 'b':
        return scanCode(kDown.ctrl);
      case 'c':
        return scanCode(kRight.ctrl);
      case 'd':
        return scanCode(kLeft.ctrl);
      default:
        break;
    }
    if (final >= 'P' && final <= 'S') {
      if (forms_.ss3FunctionKeys) return withModifier(functionKey(final - 'P' + 1), modifier);
      constexpr std::string_view kTopRow{"\0/*-", 4};
      const char k = kTopRow[static_cast<std::size_t>(final - 'P')];
      return modifier == 1 && k != '\0' ? std::string(1, k) : key::kUnnamed;
    }
    return key::kUnnamed;
  }

  // A character of more than one byte, or a byte above 127 on its own.
  Step character(std::string_view p) const {
    const auto lead = static_cast<unsigned char>(p[0]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0) return {1, loneByte(lead)};
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      // Cut short: the lead stands alone, and what came after it is read afresh.
      if (i == p.size()) return waitOr(1, loneByte(lead));
      const auto c = static_cast<unsigned char>(p[i]);
      if ((c & 0xC0) != 0x80) return {1, loneByte(lead)};
      code = (code << 6) | (c & 0x3F);
    }
    const bool wellFormed =
        !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
        !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
    return {length, wellFormed ? typedCharacterKey(code) : std::string(1, key::kForeignCharacter)};
  }

  // Not the start of a UTF-8 character: in a UTF-8 locale a broken one; in any other the
  // character of that byte in Latin-1, the usual 8-bit set of such terminals.
  std::string loneByte(unsigned char byte) const {
    return forms_.utf8 ? std::string(1, key::kForeignCharacter) : typedCharacterKey(byte);
  }

  const TerminalInputForms& forms_;
  const DescribedKeys& described_;
  bool timedOut_;
};

// Which DOS key each key capability of terminfo stands for: a typed character, or a scan code
// (0: the unnamed key). The keypad's capabilities give the character on the key, as the user of
// a keypad in application mode means the digit: ka1 is its upper-left key, 7.
struct KeyCapability {
  const char* name;
  char typed;
  int scan;
};

constexpr std::array kKeyCapabilities = {
    KeyCapability{"kcuu1", 0, kUp.plain},
    KeyCapability{"kcud1", 0, kDown.plain},
    KeyCapability{"kcub1", 0, kLeft.plain},
    KeyCapability{"kcuf1", 0, kRight.plain},
    KeyCapability{"khome", 0, kHome.plain},
    KeyCapability{"kend", 0, kEnd.plain},
    KeyCapability{"kpp", 0, kPageUp.plain},
    KeyCapability{"knp", 0, kPageDown.plain},
    KeyCapability{"kich1", 0, kInsert.plain},
    KeyCapability{"kdch1", 0, kDelete.plain},
    KeyCapability{"kbeg", 0, kCentre.plain},
    KeyCapability{"kcbt", 0, 15},  // Shift-Tab
    KeyCapability{"kbs", key::kBackspace, 0},
    KeyCapability{"kent", key::kEnter, 0},
    // The keypad by place (a1 to c3, the PC's 7 9 5 1 3 and the extended 8 4 6 2) and by legend.
    KeyCapability{"ka1", '7', 0},
    KeyCapability{"ka2", '8', 0},
    KeyCapability{"ka3", '9', 0},
    KeyCapability{"kb1", '4', 0},
    KeyCapability{"kb2", '5', 0},
    KeyCapability{"kb3", '6', 0},
    KeyCapability{"kc1", '1', 0},
    KeyCapability{"kc2", '2', 0},
    KeyCapability{"kc3", '3', 0},
    KeyCapability{"kp1", '1', 0},
    KeyCapability{"kp2", '2', 0},
    KeyCapability{"kp3", '3', 0},
    KeyCapability{"kp4", '4', 0},
    KeyCapability{"kp5", '5', 0},
    KeyCapability{"kp6", '6', 0},
    KeyCapability{"kp7", '7', 0},
    KeyCapability{"kp8", '8', 0},
    KeyCapability{"kp9", '9', 0},
    KeyCapability{"kpZRO", '0', 0},
    KeyCapability{"kpADD", '+', 0},
    KeyCapability{"kpSUB", '-', 0},
    KeyCapability{"kpMUL", '*', 0},
    KeyCapability{"kpDIV", '/', 0},
    KeyCapability{"kpDOT", '.', 0},
    KeyCapability{"kpCMA", ',', 0},
};

// ncurses' extended names of the cursor keys with a modifier: kLFT is Shift-Left (the PC has no
// code of its own for it), kLFT3 Alt-Left, kLFT5 Ctrl-Left.
constexpr std::array<std::pair<std::string_view, NamedKey>, 10> kModifiedKeys = {
    {{"UP", kUp},
     {"DN", kDown},
     {"LFT", kLeft},
     {"RIT", kRight},
     {"HOM", kHome},
     {"END", kEnd},
     {"PRV", kPageUp},
     {"NXT", kPageDown},
     {"IC", kInsert},
     {"DC", kDelete}}};

// Every capability name with its DOS key, in the order of the tables.
std::vector<std::pair<std::string, std::string>> capabilityKeys() {
  std::vector<std::pair<std::string, std::string>> all;
  for (const KeyCapability& c : kKeyCapabilities) {
    if (c.typed != 0)
      all.emplace_back(c.name, std::string(1, c.typed));
    else
      all.emplace_back(c.name, c.scan == 0 ? key::kUnnamed : scanCode(c.scan));
  }
  for (int n = 1; n <= 12; ++n)
    all.emplace_back("kf" + std::to_string(n), withModifier(functionKey(n), 1));
  for (const auto& [name, k] : kModifiedKeys) {
    const std::string base = "k" + std::string(name);
    all.emplace_back(base, withModifier(k, 2));
    all.emplace_back(base + "3", withModifier(k, 3));
    all.emplace_back(base + "5", withModifier(k, 5));
  }
  return all;
}

// DEC's application forms of the keypad name their keys themselves. Entries that give them as
// other keys describe a layout, not what the key types: the VT100's calls its keypad F5 to F10
// and counts a1 to c3 from the key marked 1, and taken at its word would type 7 for a 1.
bool contradictsTheKeypad(const std::string& sequence, const std::string& key) {
  if (sequence.size() != 3 || sequence[0] != '\x1b' || sequence[1] != 'O') return false;
  const auto pad = padKey(sequence[2]);
  return pad && key != std::string(1, *pad);
}

}  // namespace

// A combination of modifiers has no PC code.
std::string withModifier(const named_key::NamedKey& k, int modifier) {
  int code = 0;
  switch (modifier <= 1 ? 0 : modifier - 1) {
    case 0:
      code = k.plain;
      break;
    case 1:
      code = k.shift;
      break;
    case 2:
    case 8:
      code = k.alt;
      break;
    case 4:
      code = k.ctrl;
      break;
    default:
      break;
  }
  return code == 0 ? key::kUnnamed : scanCode(code);
}

std::string typedCharacterKey(char32_t c) {
  if (c == '\r' || c == '\n') return std::string(1, key::kEnter);
  if (c == 0x7F || c == 0x08) return std::string(1, key::kBackspace);
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  // Only a printable place of the code page will do: the glyphs of the control bytes (U+263A
  // is byte 1) are not typed characters.
  const auto byte = cp437::fromUnicode(c);
  return byte && *byte >= 0x80 ? std::string(1, static_cast<char>(*byte))
                               : std::string(1, key::kForeignCharacter);
}

std::string altWith(const std::string& k) {
  if (k.size() != 1) return key::kUnnamed;
  const char c = k[0];
  constexpr std::array<std::pair<std::string_view, int>, 3> kLetterRows = {
      {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}}};
  const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const auto& [row, first] : kLetterRows)
    if (const auto at = row.find(lower); at != std::string_view::npos)
      return scanCode(first + static_cast<int>(at));
  if (c >= '1' && c <= '9') return scanCode(119 + (c - '0'));
  constexpr std::string_view kMarks = "0-=[];'`\\,./\r\b\t";
  constexpr std::array<int, kMarks.size()> kMarkCodes = {129, 130, 131, 26, 27, 39, 40, 41,
                                                         43,  51,  52,  53, 28, 14, 165};
  if (const auto at = kMarks.find(c); at != std::string_view::npos) return scanCode(kMarkCodes[at]);
  return key::kUnnamed;
}

DescribedKeys describeKeys(
    const std::function<std::optional<std::string>(const char* name)>& capability) {
  DescribedKeys described;
  std::vector<std::string> unclear;
  for (const auto& [name, k] : capabilityKeys()) {
    const auto sequence = capability(name.c_str());
    // A single byte keeps its own meaning: an entry's ^H or ^I is Backspace or Tab already.
    if (!sequence || sequence->size() < 2 || (*sequence)[0] != '\x1b' ||
        sequence->size() > kLongestSequence)
      continue;
    if (contradictsTheKeypad(*sequence, k)) continue;
    const auto same = std::find_if(described.begin(), described.end(),
                                   [&](const DescribedKey& d) { return d.sequence == *sequence; });
    if (same == described.end())
      described.push_back({*sequence, k});
    else if (same->key != k)
      unclear.push_back(*sequence);
  }
  std::erase_if(described, [&](const DescribedKey& d) {
    return std::find(unclear.begin(), unclear.end(), d.sequence) != unclear.end();
  });
  return described;
}

std::vector<std::string> TerminalInput::decodePending(bool timedOut) {
  std::vector<std::string> keys;
  const Decoder decoder(forms_, described_, timedOut);
  const std::string_view bytes = pending_;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Decoder::Step step = decoder.next(bytes.substr(at));
    if (step.used == 0) break;
    if (step.key) keys.push_back(*step.key);
    at += step.used;
  }
  pending_.erase(0, at);
  return keys;
}

std::vector<std::string> TerminalInput::feed(std::string_view bytes, Time now) {
  // Bytes that come after the delay belong to no sequence begun before it.
  std::vector<std::string> keys = settle(now);
  pending_.append(bytes);
  lastByte_ = now;
  for (std::string& k : decodePending(false)) keys.push_back(std::move(k));
  return keys;
}

std::vector<std::string> TerminalInput::settle(Time now) {
  if (pending_.empty() || now < lastByte_ + forms_.escapeDelay) return {};
  return decodePending(true);
}

std::optional<TerminalInput::Time> TerminalInput::settleAt() const {
  if (pending_.empty()) return std::nullopt;
  return lastByte_ + forms_.escapeDelay;
}

}  // namespace vx
