// The save that keeps an image's own form: the file copied byte for byte, only the digits of the
// changed cells and the checksums of their records written anew; and the raw EEPROM dump.
#pragma once

#include <string>
#include <string_view>

#include "image/eeprom_cells.h"
#include "image/image_form.h"

namespace vx {

// How the content of a save is made.
struct ContentPlan {
  // nullptr: the record list rebuilt and every line ended by CR LF (the interactive save of the
  // maker's layout).
  const ImageReading* reading = nullptr;
  bool raw = false;  // the 64 EEPROM bytes alone, a cell the image lacks as FF
};

// The plan for saving an image read as `reading`: its own form, the record list's rebuild only
// for an interactive run; the raw bytes for an output named *.bin.
ContentPlan planFor(const ImageReading& reading, bool scripted, const std::string& output = {});

// Copies `source` to `out` as the plan says, the cells of `cells` that differ from those read
// written in. Re-reads the image on the way and throws NamedFailure (imageChangedMessage of
// `name`) when it no longer holds what was read. Throws SystemFailure.
void copyPlanned(int source, int out, const ContentPlan& plan, const EepromCells& cells,
                 const std::string& name);

// The 64 bytes of a raw dump: each cell's value, FF for a cell that is empty.
std::string rawBytes(const EepromCells& cells);

}  // namespace vx
