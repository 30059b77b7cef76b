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

bool isDelete(const std::string& pressed) {
  return pressed == std::string(1, key::kBackspace) || pressed == key::kLeft;
}

void upperCaseLetters(std::string& pressed) {
  for (char& c : pressed)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

// One field being edited: where it stands on the console, its text and its blinking cursor.
class Field {
 public:
  Field(Console& con, int column, int row, std::string& text, int maxLength, std::string_view fill,
        std::string_view allowed)
      : con_(con),
        column_(column),
        row_(row),
        text_(text),
        maxLength_(maxLength),
        fill_(fill),
        allowed_(allowed) {}

  // The whole field in its fill, the text over it, the cursor at its start.
  void show() {
    const std::string fillChar(fill_.substr(0, 1));
    drawField(con_, column_, row_, std::string(static_cast<std::size_t>(maxLength_), fillChar[0]));
    drawField(con_, column_, row_, text_);
    con_.moveTo(row_, column_);
  }

  // With no key waiting: the block where the next character goes, then a wait for a key or the
  // block's next change.
  void blinkUntilKey() {
    if (length() >= maxLength_) {
      con_.waitForKey(kLongestWait);
      return;
    }
    const float now = con_.timeOfDay();
    blink_.update(now);
    writeAtEnd(std::string(1, static_cast<char>(blink_.solid ? kSolidGlyph : kShadedGlyph)));
    con_.waitForKey(blink_.untilChange(now));
  }

  // Does what the key `pressed` asks; returns whether the field is done with.
  bool take(const std::string& pressed) {
    if (length() < maxLength_) writeAtEnd(fill_);  // the block goes
    if (pressed[0] == key::kEnter) {
      if (length() != 0)
        writeAtEnd(std::string(static_cast<std::size_t>(maxLength_ - length()), ' '));
      drawField(con_, column_, row_, text_);
      return true;
    }
    if (pressed[0] == key::kEscape) {
      text_.assign(1, key::kEscape);
      return true;
    }
    if (isDelete(pressed)) {
      eraseLast();
      return false;
    }
    if (pressed[0] == key::kTab) return true;
    if (static_cast<unsigned char>(pressed[0]) < 32) return false;
    if (length() >= maxLength_) {
      con_.tone(kHighTone, kToneTicks);
      return false;
    }
    if (pressed.size() == 1 && allowed_.find(pressed[0]) != std::string_view::npos) {
      append(pressed);
      return false;
    }
    con_.tone(kLowTone, kToneTicks);
    return false;
  }

 private:
  int length() const { return static_cast<int>(text_.size()); }

  // `cells` just after the text, in the field's colours.
  void writeAtEnd(std::string_view cells) {
    con_.moveTo(row_, column_ + length());
    con_.setColours(kBlack, kLightGrey);
    con_.write(cells);
    con_.setColours(kLightGrey, kBlack);
  }

  void eraseLast() {
    if (length() == 0) {
      con_.tone(kLowTone, kToneTicks);
      return;
    }
    text_.pop_back();
    drawField(con_, column_, row_, text_);
  }

  // The colours stay the field's until the block or the next redraw resets them.
  void append(const std::string& pressed) {
    con_.setColours(kBlack, kLightGrey);
    con_.moveTo(row_, column_ + length());
    con_.write(pressed);
    text_ += pressed;
  }

  Console& con_;
  const int column_;
  const int row_;
  std::string& text_;
  const int maxLength_;
  const std::string_view fill_;
  const std::string_view allowed_;
  Blink blink_;
};

}  // namespace

void editField(Console& con, int column, int row, std::string& text, int maxLength,
               std::string_view fill, std::string_view allowed, int upperCase) {
  Field field(con, column, row, text, maxLength, fill, allowed);
  field.show();
  for (;;) {
    std::string k = con.readKey();
    if (upperCase != 0) upperCaseLetters(k);
    if (k.empty()) {
      field.blinkUntilKey();
    } else if (field.take(k)) {
      return;
    }
  }
}

}  // namespace vx
