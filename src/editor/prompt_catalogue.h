// What a front end asks of a setting's prompt: what it shows, whether it is asked, what it takes
// and checks; shared by the full screen and line mode, so both ask exactly the same questions.
#pragma once

#include <string>
#include <string_view>

#include "editor/parameter_block.h"
#include "editor/setting_table.h"

namespace vx {

// The value shown after the prompt text: the cells' display texts, the timers in decimal.
std::string shownValue(const Setting& prompt, const EepromCells& cells);
// The column of the field: after "):", which the timers' shown value moves on.
int fieldColumn(const Setting& prompt, const std::string& shown);

// Whether the prompt is asked after the answers so far: a timer only when a channel it serves
// is in timer mode. Both front ends skip the prompts it rules out.
bool isAsked(const Setting& prompt, const EditedValues& values);

// The text drawn after an accepted timer, from the accepted values: "(1hrs and 30min)" for the
// minutes, " seconds" for the seconds; empty for the other prompts.
std::string annotation(const Setting& prompt, const EditedValues& values);

// The answers accepted so far, with the activation keys they have used up.
class PromptAnswers {
 public:
  explicit PromptAnswers(EditedValues& values) : values_(values) {}

  // The complaint for an entry (an empty entry has already become the shown value); empty when
  // the entry is taken.
  std::string complaint(const Setting& prompt, const std::string& entry) const;
  // Stores a taken entry in the values.
  void accept(const Setting& prompt, const std::string& entry);
  const EditedValues& values() const { return values_; }

 private:
  EditedValues& values_;
  std::string usedKeys_;
};

// What the prompt's field lets through, for a front end without the field editor: "one
// character: 0 or 1", "up to 3 characters: 0-9", "two characters: 0-9 A-D # *".
std::string fieldTakes(const Setting& prompt);

}  // namespace vx
