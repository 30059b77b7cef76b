// What the editor says of the image it reads: the not-found and version-failure texts, on the
// screen and on a stream, and the credit line they end with.
#include "editor/image_messages.h"

#include <utility>

#include "editor/main_flow.h"
#include "editor/parameter_block.h"
#include "editor/release.h"
#include "image/image_form.h"
#include "image/safe_file.h"
#include "text/cp437.h"
#include "text/unicode_text.h"

namespace vx {

namespace {

constexpr std::string_view kNotFoundBefore = "File ";
constexpr std::string_view kNotFoundAfter = " not found, program aborted!";
constexpr std::string_view kVersionFailure = "Hex data file NOT FOUND or INVALID version!";
// Used by both the console and the stream wording, each of which adds the image's name and a full
// stop.
const std::string kVersionNeededBefore = std::string("With ") + kReleaseName +
                                         " of Vostrelix Editor you MUST utilize " + kReleaseName +
                                         " of ";

// The console gets the name in code page 437; the stream messages further down keep it as UTF-8
// with its control characters escaped.
void printNotFound(Console& console, const std::string& name) {
  console.lineEnd();
  console.write(kNotFoundBefore);
  console.write(cp437::fromUtf8(name));
  console.write(kNotFoundAfter);
  console.lineEnd();
}

void printVersionFailure(Console& console, const std::string& name, std::string_view creditLine) {
  console.lineEnd();
  console.write(kVersionFailure);
  console.write(" ");
  console.lineEnd();
  console.write(kVersionNeededBefore);
  console.write(cp437::fromUtf8(name));
  console.write(".");
  console.lineEnd();
  console.lineEnd();
  console.write("Project's download and infos on:");
  console.lineEnd();
  console.lineEnd();
  printCreditLine(console, creditLine);
  console.lineEnd();
  console.beep();
}

}  // namespace

// The colours in force before the call are not saved: whatever they were, the console is left in
// light grey on black.
void printCreditLine(Console& console, std::string_view creditLine) {
  console.setColours(kYellow, kBlue);
  console.write(creditLine);
  console.lineEnd();
  console.setColours(kLightGrey, kBlack);
}

bool readImage(Console& console, const std::string& name, const std::string& versionTag,
               EepromCells& cells, std::string_view creditLine, ImageReading* found) {
  // Checked first so that a missing file gets its own message. Failures of readImageFile are not
  // caught here and reach the caller.
  if (!fileExists(name)) {
    printNotFound(console, name);
    return false;
  }
  // The console deals with signals that arrived meanwhile: one that ends the run ends the load.
  ImageReading reading = readImageFile(name, [&console] { console.present(); });
  // A form that cannot be edited at all is named rather than called the wrong version.
  if (reading.cells[0] != versionTag)
    for (const ImageFinding& f : checkImageForm(reading))
      if (explainsMissingVersion(f.code)) throw SystemFailure(name + ": " + f.message);
  // `cells` is copied before `reading` is moved away, and the version test below uses `cells`
  // because `reading` may be empty by then. Both outputs are filled even when the version is wrong
  // and the result is false; they stay untouched when the file is missing or an exception leaves
  // the method.
  cells = reading.cells;
  if (found != nullptr) *found = std::move(reading);

  if (cells[0] == versionTag) return true;
  printVersionFailure(console, name, creditLine);
  return false;
}

std::optional<LoadedImage> loadImage(const std::string& name, std::ostream& err) {
  return loadImage(name, err, openerOf(name));
}

// Unlike readImage, this turns a SystemFailure into a line on `err` and an empty result, and it
// compares the version with the fixed `kVersionTag` without judging it. The caller has to look at
// `versionMatches` before it gives the cells a meaning.
std::optional<LoadedImage> loadImage(const std::string& name, std::ostream& err,
                                     const FileOpener& open) {
  if (!fileExists(name)) {
    err << kNotFoundBefore << escapeControls(name) << kNotFoundAfter << "\n";
    return std::nullopt;
  }
  LoadedImage image;
  try {
    image.reading = readImageFile(name, open);
  } catch (const SystemFailure& failure) {
    err << escapeControls(name) << ": " << escapeControls(failure.what()) << "\n";
    return std::nullopt;
  }
  // A second copy: later changes to `image.cells` do not reach `image.reading.cells`, which stays
  // as read.
  image.cells = image.reading.cells;
  image.versionMatches = image.cells[cell::kVersion] == kVersionTag;
  return image;
}

// The stream form of printVersionFailure, without the download lines, the credit line and the
// beep.
void writeVersionFailure(const std::string& name, std::ostream& err) {
  err << kVersionFailure << "\n" << kVersionNeededBefore << escapeControls(name) << ".\n";
}

// The version itself is not compared here, so call this only once a mismatch is known. The first
// problem that explains it wins; `p` is a reference, so without the move the return would copy it.
std::optional<Problem> whyTheVersionIsMissing(const std::string& name,
                                              const ImageReading& reading) {
  for (Problem& p : checkImage(name, reading))
    if (explainsMissingVersion(p.code)) return std::move(p);
  return std::nullopt;
}

// Something is written to `err` in either case; the result only tells which text it was. The
// specific finding is tried first, and the general version failure is the fallback.
bool writeVersionRefusal(const std::string& name, const ImageReading& reading, std::ostream& err) {
  if (const auto why = whyTheVersionIsMissing(name, reading)) {
    err << escapeControls(utf8(why->message)) << "\n";
    return true;
  }
  writeVersionFailure(name, err);
  return false;
}

}  // namespace vx
