// Keeps the five channels' activation keys apart.
#pragma once

#include <string>
#include <string_view>

namespace vx {

struct DuplicateKey {
  bool found = false;
  std::string duplicated;  // the used keys that matched
};

DuplicateKey findDuplicateKey(std::string_view usedKeys, std::string_view key);

}  // namespace vx
