// Rebuilds the data-EEPROM records and replaces the image file safely; draws nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/eeprom_cells.h"
#include "image/hex_record.h"
#include "image/image_patcher.h"
#include "image/image_reader.h"
#include "image/safe_file.h"

namespace vx {

inline constexpr const char* kTemporaryImage = "actual.hex";
// The copy of the record list's rebuild ends at a Ctrl-Z, so an image with more after the mark is
// never saved.
inline constexpr std::string_view kDataAfterEndMessage =
    "The image holds data after an end-of-file mark (Ctrl-Z): not saved";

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
void writeImage(const std::string& name, const EepromCells& cells);

// What one save needs: the cells to write, the image as it was read, and where the result goes.
struct SaveRequest {
  EepromCells cells;
  // The image as it was read: its stamp and its selected records. The save goes on only while
  // the image is still that file (identity, size, time stamps) and the copy finds the same
  // records in it; otherwise it stops with imageChangedMessage. Without it nothing is compared.
  const ImageRecords* loaded = nullptr;
  // How the content is made: the record list rebuilt unless it says the image's own form.
  ContentPlan plan;
  bool keepBackup = false;  // the old image stays as IMAGE~
  std::string output;       // where the new image goes instead of the image; empty: the image
  bool force = false;       // an existing `output` may be replaced
  // How long the save waits for another one in the same directory.
  int lockWaitMilliseconds = kSaveWaitMilliseconds;
};

// "<name> was changed by another program since it was read: not saved".
std::string imageChangedMessage(const std::string& name);

// The lock a save of `name` (to `output`, when not empty) takes, for a caller that holds it from
// the load to the rename. Throws NamedFailure when another save holds it past the wait, and
// SystemFailure when the image cannot be found.
std::unique_ptr<SaveLock> lockForSave(const std::string& name, const std::string& output = {},
                                      int waitMilliseconds = kSaveWaitMilliseconds);
// Throws NamedFailure ("<name> now names another file than the one locked for the save: not
// saved") when `lock` fixed the image's place and `name` has since come to lead elsewhere (a link
// switched while the save waited). SystemFailure when the name cannot be followed.
void requireImageInPlace(const std::string& name, const SaveLock& lock);
// How a save under `lock` opens the image `name`: in the locked directory when the lock fixed
// its place, else through its path. The lock must outlive the opener.
FileOpener imageOpener(const std::string& name, const SaveLock& lock);

// The save: under the lock (`held`, or one taken here), the image copied with its records
// rebuilt into the temporary file beside the file the result replaces, flushed, and renamed over
// it in one atomic step; the directory flushed. Signals that end the process are held back
// meanwhile and SIGXFSZ ignored. With keepBackup the old image stays as IMAGE~ (a hard link
// made before the rename, renamed over an old IMAGE~ only once the new image is in place). With
// `output` the image is only read and the result goes there, through a temporary file beside
// it; an existing `output` is refused with "File exists" unless `force`.
// Throws SystemFailure (NamedFailure when the message names its file): the image (and output)
// byte for byte unchanged, the old IMAGE~ kept and no temporary file left. A SavedButFailure
// says the new file is in place and a later step failed.
void saveImageFile(const std::string& name, const SaveRequest& request, SaveLock* held = nullptr);

// The temporary file of the `slot`th file a save makes at once: kTemporaryImage, then
// "actual.hex.1" and on.
std::string batchTemporaryName(std::size_t slot);
// Whether a file called `base` (in any case) would be one of a save's temporary files.
bool isTemporaryName(std::string_view base);

// One output of many made from one image: its cells, how its content is made, and its name.
struct UnitFile {
  EepromCells cells;
  ContentPlan plan;
  std::string output;
};
// Told of unit `unit` (counted from 0) once it is in place; `savedBut` is the message of a step
// after its rename that failed, or empty.
using UnitPlaced = std::function<void(std::size_t unit, const std::string& savedBut)>;

// Every unit `next` gives (false once there is none), each written from the image `name` as
// saveImageFile writes an `output` (an existing one refused unless `force`), in batches of up to
// 64 of one directory under one lock: written, flushed to the disk together, the image checked
// once to be as it was read, renamed into place, the directory flushed once. After
// a crash each unit is absent (or its old file) or complete. Throws NamedFailure at the first
// failure, the units before it in place and told to `placed`, none of the failed batch in place
// and no temporary file left.
void saveUnitFiles(const std::string& name, const ImageRecords* loaded, bool force,
                   const std::function<bool(UnitFile&)>& next, const UnitPlaced& placed);

}  // namespace vx
