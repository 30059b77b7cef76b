// Short ways into the save for the file layer's tests: the image replaced, kept as IMAGE~, or
// written elsewhere, nothing compared.
#pragma once

#include <string>

#include "image/eeprom_cells.h"
#include "image/image_writer.h"

namespace vx::test {

// A wait for another save that a test can sit through in a moment.
inline constexpr int kShortSaveWaitMilliseconds = 200;

inline SaveRequest requestFor(const EepromCells& cells) {
  SaveRequest request;
  request.cells = cells;
  request.lockWaitMilliseconds = kShortSaveWaitMilliseconds;
  return request;
}

inline void replaceImage(const std::string& name, const EepromCells& cells) {
  saveImageFile(name, requestFor(cells));
}

inline void replaceImageKeepingBackup(const std::string& name, const EepromCells& cells) {
  SaveRequest request = requestFor(cells);
  request.keepBackup = true;
  saveImageFile(name, request);
}

inline void writeImageAs(const std::string& name, const EepromCells& cells,
                         const std::string& output, bool replaceExisting) {
  SaveRequest request = requestFor(cells);
  request.output = output;
  request.force = replaceExisting;
  saveImageFile(name, request);
}

}  // namespace vx::test
