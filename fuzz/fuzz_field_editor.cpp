// Fuzzes the input field with hostile key streams and field settings on the scripted terminal.
//
// Input: column, width, row, upper-case flag, fill, the allowed set (count + bytes), the initial
// text (count + bytes, mapped into the allowed set), then keys. A byte 0 takes the next byte as
// the scan code of a two-character key, except that 0, 255, d means "no key for d x 20 ms" so the
// blinking cursor gets drawn. Enter always follows the last key.
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/field_editor.h"
#include "fuzz_support.h"
#include "support/scripted_terminal.h"

namespace {

using vxfuzz::show;

constexpr unsigned char kPattern = 0xB2;  // what the screen holds around the field beforehand
constexpr int kPatternFg = 5, kPatternBg = 3;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool empty() const { return at >= size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
};

struct Key {
  std::string bytes;
  double waitBefore = 0;
};

enum class Ending { kEnter, kTab, kEscape };

// The field editor's key handling on text alone, without the screen: what the result, the
// tones and the number of keys used up must be.
struct Model {
  std::string text;   // the result
  std::string shown;  // what the field shows typed at the end (before Escape's 27)
  std::vector<double> tones;
  std::size_t consumed = 0;
  Ending ending = Ending::kEnter;
};

Model model(std::string text, const std::vector<Key>& keys, int maxLength, std::string_view allowed,
            int upperCase) {
  Model m;
  for (const Key& key : keys) {
    std::string k = key.bytes;
    ++m.consumed;
    if (upperCase != 0)
      for (char& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    const unsigned char first = static_cast<unsigned char>(k[0]);
    if (first == 13) {
      m.ending = Ending::kEnter;
      break;
    }
    if (first == 27) {
      m.ending = Ending::kEscape;
      break;
    }
    if (k == "\b" || k == std::string("\0K", 2)) {
      if (text.empty())
        m.tones.push_back(800);
      else
        text.pop_back();
      continue;
    }
    if (first == 9) {
      m.ending = Ending::kTab;
      break;
    }
    if (first < 32) continue;
    if (static_cast<int>(text.size()) >= maxLength) {
      m.tones.push_back(1600);
      continue;
    }
    if (allowed.find(k[0]) != std::string_view::npos)
      text += k[0];
    else
      m.tones.push_back(800);
  }
  m.shown = text;
  m.text = m.ending == Ending::kEscape ? std::string(1, '\x1B') : text;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  // Only fields that lie on one row, as every caller guarantees.
  const int column = 1 + in.next() % 80;
  const int maxLength = in.next() % (82 - column);
  const int row = 1 + in.next() % 25;
  const std::uint8_t flags = in.next();
  const int upperCase = (flags & 1) ? static_cast<std::int8_t>(flags) : 0;
  const std::string fill(1, static_cast<char>(in.next()));
  std::string allowed;
  for (int n = in.next() % 40; n > 0 && !in.empty(); --n) allowed += static_cast<char>(in.next());
  std::string initial;
  if (!allowed.empty())
    for (int n = in.next() % (maxLength + 1); n > 0 && !in.empty(); --n)
      initial += allowed[in.next() % allowed.size()];

  std::vector<Key> keys;
  double wait = 0;
  while (!in.empty()) {
    const char c = static_cast<char>(in.next());
    if (c != '\0') {
      keys.push_back({std::string(1, c), wait});
      wait = 0;
      continue;
    }
    const std::uint8_t scan = in.next();
    if (scan == 0xFF) {
      wait += in.next() * 0.02;
      continue;
    }
    keys.push_back({std::string{'\0', static_cast<char>(scan)}, wait});
    wait = 0;
  }
  keys.push_back({"\r", wait});

  vx::ScriptedTerminal term;
  vx::Console con(term);
  double at = term.now();
  for (const Key& k : keys) {
    at += k.waitBefore;
    term.keyAt(at, k.bytes);
  }

  con.setColours(kPatternFg, kPatternBg);
  for (int r = 1; r <= vx::TextScreen::kRows; ++r) {
    con.moveTo(r, 1);
    con.write(std::string(vx::TextScreen::kColumns, static_cast<char>(kPattern)));
  }
  con.moveTo(1 + (row % 25), 1 + (column * 7) % 80);
  const vx::TextScreen before = con;

  std::string text = initial;
  vx::editField(con, column, row, text, maxLength, fill, allowed, upperCase);
  const Model m = model(initial, keys, maxLength, allowed, upperCase);

  const std::string field = "field at row " + std::to_string(row) + ", column " +
                            std::to_string(column) + ", width " + std::to_string(maxLength) +
                            ", allowed " + show(allowed) + ", upper " + std::to_string(upperCase) +
                            ": ";
  const bool escaped = text == "\x1B";
  VX_CHECK(escaped || static_cast<int>(text.size()) <= maxLength,
           field + "result " + show(text) + " is too long");
  if (!(escaped && m.ending == Ending::kEscape))
    for (char c : text)
      VX_CHECK(allowed.find(c) != std::string::npos,
               field + "result " + show(text) + " holds a character not allowed");
  VX_CHECK(text == m.text, field + "result " + show(text) + ", model " + show(m.text));
  VX_CHECK(term.keysLeft() == keys.size() - m.consumed,
           field + std::to_string(keys.size() - term.keysLeft()) +
               " keys read, the ending key was key " + std::to_string(m.consumed));

  std::vector<double> heard;
  for (const auto& t : term.tones()) {
    heard.push_back(t.hertz);
    VX_CHECK(t.ticks == 0.5, field + "a tone of " + std::to_string(t.ticks) + " ticks");
  }
  auto hertz = [](const std::vector<double>& tones) {
    std::string out;
    for (double t : tones) out += std::to_string(static_cast<int>(t)) + " ";
    return out;
  };
  VX_CHECK(heard == m.tones,
           field + "tones " + hertz(heard) + "Hz, model " + hertz(m.tones) + "Hz");

  // Nothing is drawn off the field's own cells.
  for (int r = 1; r <= vx::TextScreen::kRows; ++r)
    for (int c = 1; c <= vx::TextScreen::kColumns; ++c) {
      const bool inField = r == row && c >= column && c < column + maxLength;
      VX_CHECK(inField || con.cell(r, c) == before.cell(r, c),
               field + "cell (" + std::to_string(r) + "," + std::to_string(c) +
                   ") outside the field changed");
    }
  VX_CHECK(con.row() == row, field + "cursor left on row " + std::to_string(con.row()));

  // The field as it is left: Enter draws text and blanks (or the fill alone when empty); Tab and
  // Escape leave the typed text and the fill, the cursor glyph gone in every case.
  std::string expected = m.shown;
  const std::size_t rest = static_cast<std::size_t>(maxLength) - m.shown.size();
  if (m.ending == Ending::kEnter)
    expected += m.shown.empty() ? std::string(rest, fill[0]) : std::string(rest, ' ');
  else
    expected += std::string(rest, fill[0]);
  std::string shownNow;
  for (int i = 0; i < maxLength; ++i) {
    const vx::Cell& cell = con.cell(row, column + i);
    shownNow += static_cast<char>(cell.ch);
    VX_CHECK(cell.fg == vx::kBlack && cell.bg == vx::kLightGrey,
             field + "field cell " + std::to_string(i + 1) + " not black on light grey");
  }
  VX_CHECK(shownNow == expected,
           field + "field shows " + show(shownNow) + ", expected " + show(expected));

  const int len = static_cast<int>(m.shown.size());
  if (m.ending == Ending::kEnter) {
    VX_CHECK(con.column() == std::min(column + len, 80),
             field + "cursor after Enter in column " + std::to_string(con.column()));
    VX_CHECK(con.foreground() == vx::kLightGrey && con.background() == vx::kBlack,
             field + "colours after Enter are not the normal ones");
  } else if (len < maxLength) {
    VX_CHECK(con.column() == std::min(column + len + 1, 80),
             field + "cursor after Tab/Escape in column " + std::to_string(con.column()));
  }
  return 0;
}
