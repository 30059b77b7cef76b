// The duplicate-key check over the keys accepted so far.
#include "editor/duplicate_key.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(DuplicateKey, Cases) {
  struct Case {
    const char* used;
    const char* key;
    bool found;
    const char* duplicated;
  };
  const Case cases[] = {{"15A", "A", true, "A"},
                        {"15A", "7", false, ""},
                        {"", "1", false, ""},
                        {"15A", "1", true, "1"},
                        {"15A", "a", false, ""}};  // exact characters only
  for (const Case& c : cases) {
    const DuplicateKey d = findDuplicateKey(c.used, c.key);
    EXPECT_EQ(d.found, c.found) << c.used << " " << c.key;
    EXPECT_EQ(d.duplicated, c.duplicated) << c.used << " " << c.key;
  }
}

}  // namespace
}  // namespace vx
