// The maker's credit: the mark and notice that end the title row, and the credit line.
#pragma once

#include <string>
#include <string_view>

namespace vx {

struct Credit {
  std::string mark;    // 6 characters
  std::string notice;  // 16 characters
  std::string line;    // 80 characters, one full screen row
};

const Credit& ourCredit();

// Whether `credit` is exactly the credit this release was built with.
bool creditIsIntact(const Credit& credit);

}  // namespace vx
