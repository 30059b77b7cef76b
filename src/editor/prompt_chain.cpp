// The full screen's front end to the settings' prompts: each prompt on its row, its answer in the
// field editor, its complaint on the message line, in the fixed order.
#include "editor/prompt_chain.h"

#include "console/field_editor.h"
#include "console/message_line.h"
#include "editor/prompt_catalogue.h"

namespace vx {

namespace {

enum class Outcome { kAccepted, kAborted };

class Chain {
 public:
  Chain(Console& con, const ParameterBlock& block, EditedValues& values)
      : con_(con), cells_(block.cells), answers_(values) {}

  Outcome ask(const Setting& p) {
    const std::string shown = shownValue(p, cells_);
    const int inputColumn = fieldColumn(p, shown);
    std::string entry;
    for (;;) {
      // A short device ID comes back in the field so the user can extend it.
      if (p.kind != SettingKind::kDeviceId) entry.clear();
      con_.setColours(kLightCyan, kBlack);
      con_.moveTo(p.row, p.promptColumn);
      con_.write(p.text);
      con_.write(shown);
      con_.write("):");
      con_.lineEnd();
      con_.setColours(kLightGrey, kBlack);

      editField(con_, inputColumn, p.row, entry, p.maxLength, " ", p.allowed, p.upperCase ? 1 : 0);
      if (entry == std::string(1, key::kEscape)) {
        // Two line ends from here reach the abort message's row.
        con_.moveTo(p.abortRow - 2, 1);
        return Outcome::kAborted;
      }
      if (entry.empty()) {
        entry = shown;
        con_.setColours(kBlack, kLightGrey);
        con_.moveTo(p.row, inputColumn);
        con_.write(entry);
        if (p.kind != SettingKind::kSeconds) con_.lineEnd();
        con_.setColours(kLightGrey, kBlack);
      }

      const std::string complaint = answers_.complaint(p, entry);
      if (complaint.empty()) {
        answers_.accept(p, entry);
        annotate(p);
        return Outcome::kAccepted;
      }
      con_.beep();
      showMessage(con_, complaint);
    }
  }

 private:
  void annotate(const Setting& p) {
    const std::string text = annotation(p, answers_.values());
    if (text.empty()) return;
    con_.setColours(kLightCyan, kBlack);
    if (p.kind == SettingKind::kMinutes) {
      // The stored value's hex length places it, not the new value's.
      con_.moveTo(p.row, 60 + static_cast<int>(cells_[p.cells[0]].size()));
    } else {
      // The seconds follow where the entry left the cursor.
      con_.moveTo(p.row, con_.column());
    }
    con_.write(text);
    con_.lineEnd();
    con_.setColours(kLightGrey, kBlack);
  }

  Console& con_;
  const EepromCells& cells_;
  PromptAnswers answers_;
};

}  // namespace

ChainResult runPromptChain(Console& con, const ParameterBlock& block, int& currentRow,
                           EditedValues& values) {
  Chain chain(con, block, values);
  for (const Setting& p : kSettings) {
    // A skipped timer leaves its rows blank.
    currentRow = p.row;
    if (isAsked(p, values) && chain.ask(p) == Outcome::kAborted) return ChainResult::kAborted;
  }
  currentRow = kRowAfterPrompts;
  return ChainResult::kCompleted;
}

}  // namespace vx
