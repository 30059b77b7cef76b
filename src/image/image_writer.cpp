// Rebuilds the data-EEPROM records and replaces the image file safely.
#include "image/image_writer.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "image/image_reader.h"
#include "image/line_scanner.h"
#include "image/safe_file.h"
#include "text/cp437.h"
#include "text/number_text.h"

namespace vx {

namespace {

using RebuiltRecords = std::array<std::string, kEepromRecords>;

// The credit line after the completion text: yellow on blue, then the normal colours.
void printCompletionCredit(Console& console, std::string_view creditLine) {
  console.setColours(kYellow, kBlue);
  console.write(creditLine);
  console.lineEnd();
  console.setColours(kLightGrey, kBlack);
}

// The image as it is copied: its name as given, where it really is, open for reading, its status
// and the image as it was read, which the copy must find again.
struct ImageSource {
  std::string name;
  ImageLocation where;
  FileDescriptor file;
  struct stat status {};
  const ImageRecords* loaded = nullptr;
};

// Opens the image under the lock and checks that it is still the file that was read.
ImageSource openImage(const std::string& name, const ImageRecords* loaded) {
  ImageSource source;
  source.name = name;
  source.loaded = loaded;
  source.where = locateImage(name);
  // Renaming over a device or a pipe would put a plain file in its place.
  source.file = openRegularFile(source.where.path, name, source.status);
  if (loaded != nullptr && loaded->stamp.known &&
      !stampOf(source.file.get()).unchangedSince(loaded->stamp))
    throw NamedFailure(imageChangedMessage(name));
  return source;
}

// Copies line by line, the first 8 selected lines replaced, every line ended by CR LF. Lines of
// any length stream through; only the first characters of a line are held.
class RecordReplacer : public LineSink {
 public:
  // With `again`, the blocks are read by address too, as the load read them.
  RecordReplacer(OutputBuffer& out, const RebuiltRecords& records, const ImageSource& source,
                 AddressScanner* again)
      : out_(out), records_(records), source_(source), again_(again) {}
  int replaced() const { return replaced_; }

  void blockRead(std::string_view bytes) override {
    if (again_ != nullptr && scanning_) scanning_ = again_->block(bytes.data(), bytes.size());
  }

  void text(std::string_view piece) override {
    if (streaming_) {
      out_.put(piece);
      return;
    }
    std::string_view rest = head_.take(piece);
    if (head_.overflowed()) {
      out_.put(head_.text());
      out_.put(rest);
      streaming_ = true;
    }
  }

  void line(std::string_view whole) override {
    if (isSelectedRecord(whole) && replaced_ < kEepromRecords) {
      checkAsLoaded(whole);
      putRecord();
    } else {
      out_.put(whole);
    }
    out_.put("\r\n");
  }

  void end() override {
    if (streaming_) {
      streaming_ = false;
    } else if (isSelectedRecord(head_.text()) && replaced_ < kEepromRecords) {
      checkAsLoaded(head_.text());
      putRecord();
    } else {
      out_.put(head_.text());
    }
    out_.put("\r\n");
    head_.clear();
  }

 private:
  // The record the load took for this slot must be the one copied now, or another program wrote
  // to the image in between.
  void checkAsLoaded(std::string_view record) const {
    const ImageRecords* loaded = source_.loaded;
    if (loaded != nullptr && (replaced_ >= loaded->count || loaded->slots[replaced_] != record))
      throw NamedFailure(imageChangedMessage(source_.name));
  }

  void putRecord() {
    const std::string& record = records_[replaced_];
    ++replaced_;
    // A short record would corrupt the image (cells of a record the file lacked when it was
    // read, or cells not widened): refused rather than written.
    if (record.size() != kRecordLength) {
      int first = 8 * (replaced_ - 1);
      throw SystemFailure("Data-EEPROM record " + std::to_string(replaced_) +
                          " cannot be rebuilt: cells " + std::to_string(first) + " to " +
                          std::to_string(first + 7) + " are not two characters each");
    }
    out_.put(record);
  }

  OutputBuffer& out_;
  const RebuiltRecords& records_;
  const ImageSource& source_;
  LineHead head_;
  bool streaming_ = false;
  int replaced_ = 0;
  AddressScanner* again_;
  bool scanning_ = true;
};

// The copy writeImage makes, into `temporary`, which is left open for its owner to settle.
void copyImage(ImageSource& source, const EepromCells& cells, ReplacementFile& temporary,
               const ContentPlan& plan = {}) {
  if (plan.content != SaveContent::rebuiltRecordList) {
    copyPlanned(source.file.get(), temporary.fd(), plan, cells, source.name);
    source.file.close();
    return;
  }
  RebuiltRecords records;
  for (int n = 1; n <= kEepromRecords; ++n) records[n - 1] = rebuildRecord(cells, n);
  OutputBuffer out(temporary.fd());
  // The image must read as its load read it: the same record list, and by address the same.
  const bool readByAddress = plan.reading != nullptr && plan.reading->form != ImageForm::rawDump;
  AddressScanner again;
  RecordReplacer replacer(out, records, source, readByAddress ? &again : nullptr);
  bool dataAfterEnd = false;
  scanLines(source.file.get(), replacer, &dataAfterEnd);
  if (source.loaded != nullptr && replacer.replaced() != source.loaded->count)
    throw NamedFailure(imageChangedMessage(source.name));
  if (readByAddress) checkUnchanged(*plan.reading, again.finish(), source.name);
  // Everything after a Ctrl-Z is dropped from the copy; a mark followed by more records would
  // cut the firmware short, so that image is left as it is.
  if (dataAfterEnd) throw SystemFailure(std::string(kDataAfterEndMessage));
  out.flush();
  source.file.close();
}

}  // namespace

std::string rebuildRecord(const EepromCells& cells, int slot) {
  std::string data;
  for (int m = 0; m < 8; ++m) {
    data += cells[8 * (slot - 1) + m];
    data += "00";
  }
  std::string record = std::string(kRecordStart) + static_cast<char>('0' + slot - 1) + "000" + data;
  return record + recordChecksum(record);
}

void widenCells(EepromCells& cells) {
  for (int i = 1; i < kEepromCells; ++i) {
    if (cells[i].size() == 1) cells[i].insert(0, 1, '0');
  }
}

std::string imageChangedMessage(const std::string& name) {
  return name + " was changed by another program since it was read: not saved";
}

std::unique_ptr<SaveLock> lockForSave(const std::string& name, const std::string& output) {
  const ImageLocation image = locateImage(name);
  if (output.empty()) {
    return std::make_unique<SaveLock>(image.directory, kTemporaryImage, name,
                                      std::vector<KeptFile>{{image.path, name}});
  }
  const ImageLocation target = splitPath(output);
  return std::make_unique<SaveLock>(target.directory, kTemporaryImage, output,
                                    std::vector<KeptFile>{{image.path, name}, {output, output}});
}

void writeImage(const std::string& name, const EepromCells& cells) {
  const std::unique_ptr<SaveLock> lock = lockForSave(name);
  ImageSource source = openImage(name, nullptr);
  SignalShield shield;
  ReplacementFile temporary(*lock, source.status);
  copyImage(source, cells, temporary);
  temporary.keep();
}

void saveImageFile(const std::string& name, const SaveRequest& request, SaveLock* held) {
  // Signals wait until the lock is released again, so that no save ends half done.
  SignalShield shield;
  std::unique_ptr<SaveLock> own;
  if (held == nullptr) {
    own = lockForSave(name, request.output);
    held = own.get();
  }
  ImageSource source = openImage(name, request.loaded);
  if (request.output.empty()) {
    ReplacementFile temporary(*held, source.status);
    copyImage(source, request.cells, temporary, request.plan);
    if (request.keepBackup) {
      temporary.replaceKeeping(source.where.base, source.where.base + "~");
    } else {
      temporary.replace(source.where.base);
    }
    return;
  }
  const ImageLocation target = splitPath(request.output);
  // The temporary name itself, under any spelling, is refused by the file layer by identity.
  if (target.base.empty()) {
    throw NamedFailure(request.output + " cannot be the output: " + kTemporaryImage +
                       " is the name of the temporary file");
  }
  ReplacementFile temporary(*held, ownStatus(source.status));
  copyImage(source, request.cells, temporary, request.plan);
  if (request.force) {
    temporary.replace(target.base);
  } else {
    temporary.publish(target.base);
  }
}

void replaceImage(const std::string& name, const EepromCells& cells) {
  SaveRequest request;
  request.cells = cells;
  saveImageFile(name, request);
}

void replaceImageKeepingBackup(const std::string& name, const EepromCells& cells) {
  SaveRequest request;
  request.cells = cells;
  request.keepBackup = true;
  saveImageFile(name, request);
}

void writeImageAs(const std::string& name, const EepromCells& cells, const std::string& output,
                  bool replaceExisting) {
  SaveRequest request;
  request.cells = cells;
  request.output = output;
  request.force = replaceExisting;
  saveImageFile(name, request);
}

void saveImage(Console& console, const std::string& name, EepromCells& cells, int currentRow,
               std::string_view creditLine, bool keepBackup, const ImageRecords* loaded,
               const ContentPlan& plan) {
  console.lineEnd();
  console.setColours(kBrightWhite);
  console.moveTo(currentRow + 1, 2);
  console.write("Updating ");
  // The screen is code page 437; the file keeps its real name.
  console.write(cp437::fromUtf8(name));
  console.write(" file...");
  console.present();  // the status stays in view while a large image is written

  widenCells(cells);
  try {
    SaveRequest request;
    request.cells = cells;
    request.loaded = loaded;
    request.plan = plan;
    request.keepBackup = keepBackup;
    saveImageFile(name, request);
  } catch (...) {
    // The main flow prints the failure on a new line; it gets the normal colours to print with.
    console.setColours(kLightGrey, kBlack);
    throw;
  }

  console.write(" done!  Now program your PIC with new parameters");
  console.lineEnd();
  console.lineEnd();
  printCompletionCredit(console, creditLine);
  console.tone(800, 1);
}

}  // namespace vx
