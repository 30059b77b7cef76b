// Rebuilds the data-EEPROM records and replaces the image file safely.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "image/eeprom_cells.h"
#include "image/image_patcher.h"

namespace vx {

inline constexpr const char* kTemporaryImage = "actual.hex";
// The copy of the record list's rebuild ends at a Ctrl-Z, so an image with more after the mark is never saved.
inline constexpr std::string_view kDataAfterEndMessage =
    "The image holds data after an end-of-file mark (Ctrl-Z): not saved";

// The Intel HEX checksum of ":" and 40 hex digits, as two upper-case hex digits.
std::string recordChecksum(std::string_view record);

// The data-EEPROM record of slot `slot` (1 to 8) rebuilt from cells 8(slot-1) to 8(slot-1)+7:
// ":1042", the digit slot-1, "000", each cell followed by "00", and the checksum.
std::string rebuildRecord(const EepromCells& cells, int slot);

// Cells 1 to 63 of exactly one character get a leading "0"; cell 0 and all others stay.
void widenCells(EepromCells& cells);

// Copies the image into the temporary image file with the first 8 selected records replaced by
// records rebuilt from `cells`, every line ended by CR LF. Throws SystemFailure.
// The temporary file lives beside the file the image really is (for a symbolic link, beside its
// target); an existing one is removed as a name first and the new one is created exclusively.
// A selected line whose rebuilt record would not be a whole 43-character record (its cells are
// not two characters each) is refused with SystemFailure and no temporary file is left.
// An image with anything but padding after a Ctrl-Z is refused the same way: the copy ends at
// the mark, so what follows would be lost.
void writeImage(const std::string& name, const EepromCells& cells, const ContentPlan& plan = {});

// writeImage, then the temporary file flushed to disk and renamed over the image (its target, for
// a symbolic link) in one atomic step, and the directory flushed. Signals that end the process
// are held back meanwhile and SIGXFSZ ignored. Throws SystemFailure; before the rename that
// leaves the image byte for byte unchanged and no temporary file. A directory flush that fails
// after the rename is reported as well; the image then already holds the new bytes.
void replaceImage(const std::string& name, const EepromCells& cells, const ContentPlan& plan = {});
// replaceImage, and the old image stays as IMAGE~ beside it (an old IMAGE~ is replaced): a hard
// link made just before the rename, so the old content is never copied and never lost.
void replaceImageKeepingBackup(const std::string& name, const EepromCells& cells,
                               const ContentPlan& plan = {});

// The new image goes to `output` instead, through a temporary file beside it, and `name` is only
// read. An existing `output` is refused with "File exists" unless `replaceExisting`, in which
// case it is replaced in one atomic step. Throws SystemFailure; nothing is left behind then.
void writeImageAs(const std::string& name, const EepromCells& cells, const std::string& output,
                  bool replaceExisting, const ContentPlan& plan = {});

// Shows the status line from the row below `currentRow`, gives one-character cells their leading
// zero back, writes and replaces the image, and shows the completion text with `creditLine`.
// Throws SystemFailure with the image unchanged and no temporary file left.
void saveImage(Console& console, const std::string& name, EepromCells& cells, int currentRow,
               std::string_view creditLine, bool keepBackup = false,
               const ContentPlan& plan = {});

}  // namespace vx
