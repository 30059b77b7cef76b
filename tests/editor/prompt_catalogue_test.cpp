// The prompt catalogue: what each field is said to take, for the front end without the field.
#include "editor/prompt_catalogue.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

struct TakesCase {
  int prompt;  // its place in the table
  const char* takes;
};

class FieldTakes : public ::testing::TestWithParam<TakesCase> {};

// Every field names its characters in one order, digits, letters, then # and *; the device ID
// needs both of its characters, as its check says.
TEST_P(FieldTakes, NamesTheCharactersAndTheLengthOfTheField) {
  EXPECT_EQ(fieldTakes(kSettings[GetParam().prompt]), GetParam().takes);
}

INSTANTIATE_TEST_SUITE_P(Prompts, FieldTakes,
                         testing::Values(TakesCase{0, "one character: 0 or 1"},
                                         TakesCase{4, "up to 3 characters: 0-9"},
                                         TakesCase{5, "one character: 0 or 1"},
                                         TakesCase{6, "up to 2 characters: 0-9"},
                                         TakesCase{7, "two characters: 0-9 A-D # *"},
                                         TakesCase{8, "one character: 0-9 A-D"},
                                         TakesCase{17, "one character: 0-9 A-D # *"}),
                         [](const testing::TestParamInfo<TakesCase>& p) {
                           return "Prompt" + std::to_string(p.param.prompt);
                         });

}  // namespace
}  // namespace vx
