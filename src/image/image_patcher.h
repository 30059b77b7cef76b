// The save that keeps an image's own form: the file copied byte for byte, only the digits of the
// changed cells and the checksums of their records written anew; and the raw EEPROM dump.
#pragma once

#include <string>
#include <string_view>

#include "image/eeprom_cells.h"
#include "image/image_form.h"

namespace vx {

// What a save writes.
enum class SaveContent {
  rebuiltRecordList,  // the record list rebuilt, every line ended by CR LF (the interactive save
                      // of the maker's layout)
  ownForm,            // the file byte for byte, only changed cells and their checksums new
  rawBytes,           // the 64 EEPROM bytes alone, a cell the image lacks as FF
};

// How the content of a save is made, and from which reading of the image.
struct ContentPlan {
  SaveContent content = SaveContent::rebuiltRecordList;
  // The load's: what the copy must find again, and for ownForm and rawBytes what it changes.
  const ImageReading* reading = nullptr;
};

// The plan for saving an image read as `reading`: its own form, the record list's rebuild only
// for an interactive run; the raw bytes for an output named *.bin.
ContentPlan planFor(const ImageReading& reading, bool scripted, const std::string& output = {});

// Copies `source` to `out` as the plan says, the cells of `cells` that differ from those read
// written in. Re-reads the image on the way and throws NamedFailure (imageChangedMessage of
// `name`) when it no longer holds what was read. Throws SystemFailure.
void copyPlanned(int source, int out, const ContentPlan& plan, const EepromCells& cells,
                 const std::string& name);

// Throws NamedFailure (imageChangedMessage of `name`) when `again`, the image read by address
// once more on the way, is not what the load read.
void checkUnchanged(const ImageReading& reading, const AddressReading& again,
                    const std::string& name);

// The 64 bytes of a raw dump: each cell's value, FF for a cell that is empty.
std::string rawBytes(const EepromCells& cells);

}  // namespace vx
