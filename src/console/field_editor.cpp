// The one-line input field behind every prompt, with its own blinking block cursor.
#include "console/field_editor.h"

#include <algorithm>

namespace vx {

namespace {

// The low tone answers a deletion in an empty field or a character that is not allowed, and the
// high tone answers a character typed into a full field.
constexpr double kLowTone = 800.0;
constexpr double kHighTone = 1600.0;
constexpr double kToneTicks = 0.5;
constexpr float kSolidFor = 0.4f;
constexpr float kPeriod = 0.8f;
// Past a phase boundary by more than the clock's resolution, so the wake-up sees the change.
constexpr double kWakeMargin = 0.01;
constexpr double kLongestWait = 1.0;

// The glyph is solid for 0.4 s, then shaded until 0.8 s after `start`, when a new period begins at
// the current time. With `start` at 100.0 it turns shaded just after 100.4 and solid again just
// after 100.8.
struct Blink {
  float start = 0.0f;
  bool solid = false;

  void update(float now) {
    if (start + kSolidFor < now && now < start + kPeriod) {
      solid = false;
    } else if (now > start + kPeriod) {
      solid = true;
      start = now;
    }
  }
  // Seconds until the glyph can next change; the loop sleeps that long unless a key comes.
  double untilChange(float now) const {
    const float boundary = start + (solid ? kSolidFor : kPeriod);
    // Solid since 100.0 and asked at 100.1, this gives 0.3 plus the margin, 0.31 s. A boundary
    // already passed still gives 0.01, so the wait is never zero or negative.
    return std::clamp(static_cast<double>(boundary) - now + kWakeMargin, kWakeMargin, kLongestWait);
  }
};

void drawField(Console& con, int column, int row, std::string_view text) {
  con.moveTo(row, column);
  con.setColours(kBlack, kLightGrey);
  con.write(text);
  con.setColours(kLightGrey, kBlack);
}

// The cursor only ever stands at the end of the text, so Left has nowhere to move and deletes like
// Backspace.
bool isDelete(const std::string& key) {
  return key == std::string(1, key::kBackspace) || key == key::kLeft;
}

}  // namespace

void editField(Console& con, int column, int row, std::string& text, int maxLength,
               std::string_view fill, std::string_view allowed, int upperCase) {
  const std::string fillChar(fill.substr(0, 1));
  drawField(con, column, row, std::string(static_cast<std::size_t>(maxLength), fillChar[0]));
  drawField(con, column, row, text);
  con.moveTo(row, column);
  // Kept equal to `text.size()` by every insertion and deletion below; cursor position and limit
  // both depend on it.
  int length = static_cast<int>(text.size());
  Blink blink;

  for (;;) {
    std::string k = con.readKey();
    if (upperCase != 0)
      for (char& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

    if (k.empty()) {
      // A full field has no free cell for the cursor, so it just waits.
      if (length < maxLength) {
        const float now = con.timeOfDay();
        blink.update(now);
        con.moveTo(row, column + length);
        con.setColours(kBlack, kLightGrey);
        con.write(std::string(1, static_cast<char>(blink.solid ? kSolidGlyph : kShadedGlyph)));
        con.setColours(kLightGrey, kBlack);
        con.waitForKey(blink.untilChange(now));
      } else {
        con.waitForKey(kLongestWait);
      }
      continue;
    }

    // Wipes the cursor glyph before the key acts, or it would stay on screen after Enter, Tab or
    // Escape.
    if (length < maxLength) {
      con.moveTo(row, column + length);
      con.setColours(kBlack, kLightGrey);
      con.write(fill);
      con.setColours(kLightGrey, kBlack);
    }

    if (k[0] == key::kEnter) {
      // Blanks the unused fill after a typed text; an empty field keeps its fill visible.
      if (length != 0) {
        con.moveTo(row, column + length);
        con.setColours(kBlack, kLightGrey);
        con.write(std::string(static_cast<std::size_t>(maxLength - length), ' '));
        con.setColours(kLightGrey, kBlack);
      }
      drawField(con, column, row, text);
      return;
    }
    if (k[0] == key::kEscape) {
      text.assign(1, key::kEscape);
      return;
    }
    if (isDelete(k)) {
      if (length == 0) {
        con.tone(kLowTone, kToneTicks);
      } else {
        text.pop_back();
        --length;
        // This redraw does not reach the cell of the removed character. The next pass covers it,
        // with the cursor glyph or with the fill.
        drawField(con, column, row, text);
      }
      continue;
    }
    if (k[0] == key::kTab) return;
    // Stands before the full-field test so that control and two-character keys stay silent. The
    // cast keeps bytes from 128 up from counting as negative.
    if (static_cast<unsigned char>(k[0]) < 32) continue;
    if (length >= maxLength) {
      con.tone(kHighTone, kToneTicks);
      continue;
    }
    if (k.size() == 1 && allowed.find(k[0]) != std::string_view::npos) {
      con.setColours(kBlack, kLightGrey);
      con.moveTo(row, column + length);
      con.write(k);
      text += k;
      ++length;
      continue;
    }
    con.tone(kLowTone, kToneTicks);
  }
}

}  // namespace vx
