// The save step on the screen: its status line and completion text around the image layer's save.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "image/eeprom_cells.h"
#include "image/image_patcher.h"
#include "image/image_reader.h"

namespace vx {

// Shows the status line from the row below `currentRow`, gives one-character cells their leading
// zero back, saves (saveImageFile, comparing with `loaded` when given), and shows the completion
// text with `creditLine`. Throws SystemFailure as saveImageFile does.
void saveImage(Console& console, const std::string& name, EepromCells& cells, int currentRow,
               std::string_view creditLine, bool keepBackup = false,
               const ImageRecords* loaded = nullptr, const ContentPlan& plan = {});

}  // namespace vx
