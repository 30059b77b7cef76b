// Keeps the five channels' activation keys apart.
#include "editor/duplicate_key.h"

namespace vx {

DuplicateKey findDuplicateKey(std::string_view usedKeys, std::string_view key) {
  DuplicateKey result;
  for (char used : usedKeys)
    for (char k : key)
      if (used == k) {
        result.found = true;
        result.duplicated += used;
      }
  return result;
}

}  // namespace vx
