// What the editor says of the image it reads: the not-found and version-failure texts, on the
// screen and on a stream, and the credit line they end with.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "console/console.h"
#include "editor/configuration.h"
#include "image/image_reader.h"

namespace vx {

// The 80-character credit line in yellow on blue and a line end; then the normal colours.
void printCreditLine(Console& console, std::string_view creditLine);

// Reads the image `name` (readImageFile) into all 64 cells and checks the version cell. Returns
// true when it equals `versionTag`, having printed nothing; otherwise prints the not-found or the
// version-failure output (with `creditLine`) and returns false, after which the run ends. A form
// that explains the missing version is thrown as SystemFailure instead, as is a failure to read
// an existing image. The console deals with signals after each block. With `found`, also hands
// back the whole reading.
bool readImage(Console& console, const std::string& name, const std::string& versionTag,
               EepromCells& cells, std::string_view creditLine, ImageReading* found = nullptr);

// An image read for a mode without a terminal: its reading and cells as read.
struct LoadedImage {
  ImageReading reading;
  EepromCells cells;
  bool versionMatches = false;
};
// nullopt when the image is missing or cannot be read, with the reader's wording on `err`. A
// wrong version is loaded all the same; writeVersionFailure says it.
std::optional<LoadedImage> loadImage(const std::string& name, std::ostream& err);
// As loadImage, the image opened by `open` (in the directory a save has locked).
std::optional<LoadedImage> loadImage(const std::string& name, std::ostream& err,
                                     const FileOpener& open);
void writeVersionFailure(const std::string& name, std::ostream& err);

// Of an image whose version does not match: the finding that explains why, when the image was
// read and its form explains the missing version (the word-addressed form, a record with blanks
// after it). "Not found or invalid version" would contradict it.
std::optional<Problem> whyTheVersionIsMissing(const std::string& name, const ImageReading& reading);
// Says why an image of another release is refused: the finding that explains it, otherwise the
// version failure. True when it was the finding.
bool writeVersionRefusal(const std::string& name, const ImageReading& reading, std::ostream& err);

}  // namespace vx
