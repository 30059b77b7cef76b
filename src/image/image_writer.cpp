// Rebuilds the data-EEPROM records and replaces the image file safely; draws nothing.
#include "image/image_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <optional>
#include <utility>

#include "image/image_reader.h"
#include "image/line_scanner.h"
#include "image/safe_file.h"
#include "text/number_text.h"

namespace vx {

namespace {

using RebuiltRecords = std::array<std::string, kEepromRecords>;

// Files of many units flushed together: the more, the fewer the file system's commits; each
// holds a descriptor and its cells until the batch is renamed.
constexpr std::size_t kMostAtOnce = 64;

// The image as it is copied: its name as given, where it really is, open for reading, its status
// and the image as it was read, which the copy must find again.
struct ImageSource {
  std::string name;
  ImageLocation where;
  FileDescriptor file;
  struct stat status {};
  FileStamp stamp;  // as the copy found it open
  const ImageRecords* loaded = nullptr;
  // Where the load found each selected record, when the pass by address kept that.
  const std::array<long long, kEepromRecords>* recordOffsets = nullptr;
};

// "<name> now names another file than the one locked for the save: not saved".
std::string elsewhereMessage(const std::string& name) {
  return name + " now names another file than the one locked for the save: not saved";
}

// Opens the image under `lock` and checks that it is still the file that was read. A lock taken
// for the image itself fixed its place: it is opened there, and a path that has come to name
// another file since (a link switched while the save waited) stops the save.
ImageSource openImage(const std::string& name, const ImageRecords* loaded, const SaveLock& lock) {
  ImageSource source;
  source.name = name;
  source.loaded = loaded;
  source.where = locateImage(name);
  if (lock.imageBase().empty()) {
    // Renaming over a device or a pipe would put a plain file in its place.
    source.file = openRegularFile(source.where.path, name, source.status);
  } else {
    if (!lock.holdsImage(source.where)) throw NamedFailure(elsewhereMessage(name));
    source.file = lock.openHeldImage(name, source.status);
  }
  source.stamp = stampOf(source.file.get());
  if (loaded != nullptr && loaded->stamp.known) {
    // Our own removal of a dead run's second names changed the status time since the load.
    const bool unchanged = lock.removedSecondNames()
                               ? source.stamp.contentUnchangedSince(loaded->stamp)
                               : source.stamp.unchangedSince(loaded->stamp);
    if (!unchanged) throw NamedFailure(imageChangedMessage(name));
  }
  return source;
}

// Whether the image's selected records read now, once the copy is on the disk, are still those
// of the load. Time stamps can lag behind a write that another program has not closed yet (NTFS,
// a network share), so the records the save rebuilds are read once more.
// With their offsets known, only the bytes there are compared, in one pass of plain reads.
bool recordsInPlace(const FileOpener& open, const ImageRecords& loaded,
                    const std::array<long long, kEepromRecords>& at) {
  struct stat status {};
  FileDescriptor file = open(status);
  PageBlock block = allocatePageBlock(kInputBlock);
  long long blockStart = 0;
  int k = 0;
  std::string seen;  // what is read so far of record k
  while (k < loaded.count) {
    const std::size_t size = readSome(file.get(), block.get(), kInputBlock);
    if (size == 0) break;
    const long long blockEnd = blockStart + static_cast<long long>(size);
    while (k < loaded.count) {
      const long long want = at[k] + static_cast<long long>(seen.size());
      if (want >= blockEnd) break;
      const auto from = static_cast<std::size_t>(want - blockStart);
      seen.append(block.get() + from, std::min(kRecordLength - seen.size(), size - from));
      if (seen.size() < kRecordLength) break;  // it goes on in the next block
      if (seen != loaded.slots[k]) return false;
      seen.clear();
      ++k;
    }
    blockStart = blockEnd;
  }
  file.close();
  return k == loaded.count;
}

bool recordsAsLoaded(const ImageSource& source, const SaveLock& lock) {
  const FileOpener open = lock.imageBase().empty() ? FileOpener([&source](struct stat& status) {
    return openRegularFile(source.where.path, source.name, status);
  })
                                                   : lock.heldImageOpener(source.name);
  if (source.recordOffsets != nullptr)
    return recordsInPlace(open, *source.loaded, *source.recordOffsets);
  const ImageRecords now = scanImage(open);
  const ImageRecords& loaded = *source.loaded;
  if (now.count != loaded.count) return false;
  for (int k = 0; k < loaded.count; ++k)
    if (now.slots[k] != loaded.slots[k]) return false;
  return true;
}

// The last check before the new file takes a name: the image must still be the file the copy
// read, untouched since, or another program's writes would be lost or spliced into ours. With
// `rereadRecords`, the records that the save rebuilds are read again too.
void requireUnchanged(const ImageSource& source, const SaveLock& lock, bool rereadRecords) {
  const FileStamp now =
      lock.imageBase().empty() ? stampOfPath(source.where.path) : lock.heldImageStamp();
  if (!now.unchangedSince(source.stamp) ||
      (rereadRecords && source.loaded != nullptr && !recordsAsLoaded(source, lock)))
    throw NamedFailure(imageChangedMessage(source.name));
}

void checkUnchangedBeforeRename(ReplacementFile& temporary, const ImageSource& source,
                                const SaveLock& lock, bool rereadRecords) {
  temporary.checkBeforeRename(
      [&lock, &source, rereadRecords] { requireUnchanged(source, lock, rereadRecords); });
}

// Only a regular file that is not the image itself can be the output: renaming over anything
// else would put a plain file in the place of a device, a FIFO or a link, and the image would be
// replaced through another door, past the checks a save of the image itself makes.
void refuseOutput(const std::string& output, const ImageSource& source) {
  if (const std::string kind = otherKindOf(output); !kind.empty())
    throw NamedFailure(output + " is a " + kind + ", not a regular file: not written");
  FileStamp image;
  image.device = static_cast<std::uint64_t>(source.status.st_dev);
  image.file = static_cast<std::uint64_t>(source.status.st_ino);
  image.known = true;
  if (stampOfPath(output).sameFile(image)) {
    throw NamedFailure(output + " is " + source.name +
                       " itself: leave out --output to change the image");
  }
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

std::unique_ptr<SaveLock> lockForSave(const std::string& name, const std::string& output,
                                      int waitMilliseconds) {
  const ImageLocation image = locateImage(name);
  if (output.empty()) {
    auto lock = std::make_unique<SaveLock>(image.directory, kTemporaryImage, name,
                                           std::vector<KeptFile>{{image.path, name, true}},
                                           waitMilliseconds);
    lock->holdImage(image.base);
    return lock;
  }
  const ImageLocation target = splitPath(output);
  const auto lockOutput = [&] {
    return std::make_unique<SaveLock>(
        target.directory, kTemporaryImage, output,
        std::vector<KeptFile>{{image.path, name, false}, {output, output, true}}, waitMilliseconds);
  };
  const FileStamp imageDirectory = stampOfPath(image.directory);
  const FileStamp outputDirectory = stampOfPath(target.directory);
  if (!imageDirectory.known || !outputDirectory.known || imageDirectory.sameFile(outputDirectory))
    return lockOutput();
  // The image's directory too, so that no save of the image replaces it while it is read here.
  // Always in the same order, so that two runs that need both never wait for each other.
  const auto lockImage = [&] {
    return std::make_unique<SaveLock>(image.directory, kTemporaryImage, name,
                                      std::vector<KeptFile>{{image.path, name}}, waitMilliseconds);
  };
  const bool imageFirst = std::pair(imageDirectory.device, imageDirectory.file) <
                          std::pair(outputDirectory.device, outputDirectory.file);
  std::unique_ptr<SaveLock> outputLock;
  std::unique_ptr<SaveLock> imageLock;
  if (imageFirst) {
    imageLock = lockImage();
    outputLock = lockOutput();
  } else {
    outputLock = lockOutput();
    imageLock = lockImage();
  }
  // The new file is made under the output's lock, which holds the image's as long as it lives.
  outputLock->alsoHold(std::move(imageLock));
  return outputLock;
}

void requireImageInPlace(const std::string& name, const SaveLock& lock) {
  if (!lock.imageBase().empty() && !lock.holdsImage(locateImage(name)))
    throw NamedFailure(elsewhereMessage(name));
}

FileOpener imageOpener(const std::string& name, const SaveLock& lock) {
  return lock.imageBase().empty() ? openerOf(name) : lock.heldImageOpener(name);
}

void writeImage(const std::string& name, const EepromCells& cells) {
  const std::unique_ptr<SaveLock> lock = lockForSave(name);
  ImageSource source = openImage(name, nullptr, *lock);
  SignalShield shield;
  ReplacementFile temporary(*lock, source.status);
  copyImage(source, cells, temporary);
  temporary.keep();
}

namespace {

// The record list read again before the rename wherever the load read one: the rebuild, and the
// maker's layout saved in its own form (lower case, CR-only line ends).
bool rereadsRecords(const ContentPlan& plan) {
  return plan.content == SaveContent::rebuiltRecordList ||
         (plan.content == SaveContent::ownForm && plan.reading != nullptr &&
          plan.reading->form == ImageForm::recordList);
}

ImageSource openForSave(const std::string& name, const ImageRecords* loaded,
                        const ContentPlan& plan, const SaveLock& lock) {
  ImageSource source = openImage(name, loaded, lock);
  if (const ImageReading* r = plan.reading;
      r != nullptr && r->form == ImageForm::recordList && !r->address.listNeedsOwnPass)
    source.recordOffsets = &r->address.listedOffsets;
  return source;
}

// Units of one directory under `lock`, which keeps the image and each unit's output in turn: each
// copied into its own temporary file, all flushed together, the image checked once, then each
// renamed into place and the directory flushed once. Every unit renamed is said to `placed` (with
// the SavedButFailure's message, if one came after its rename) before anything is thrown; a
// failure before the renames leaves no file of the batch.
void saveBatch(const std::string& name, const ImageRecords* loaded, bool force,
               std::vector<UnitFile>& batch, std::size_t first, SaveLock& lock,
               const UnitPlaced& placed, bool namesUnits) {
  std::vector<std::unique_ptr<ReplacementFile>> files;
  std::optional<ImageSource> source;
  bool reread = false;
  std::size_t k = 0;
  // With `namesUnits`, a failure of the system is said of what it concerns (the unit, or the
  // image read again); a single save's caller names its one file itself.
  const auto saying = [namesUnits](auto subject, auto step) {
    try {
      step();
    } catch (const NamedFailure&) {
      throw;
    } catch (const SystemFailure& failure) {
      if (!namesUnits) throw;
      throw NamedFailure(subject() + ": " + failure.what());
    }
  };
  // The unit is the one the step was at when it failed.
  const auto ofUnit = [&](auto step) { saying([&] { return batch[k].output; }, step); };
  ofUnit([&] {
    for (; k < batch.size(); ++k) {
      const UnitFile& unit = batch[k];
      lock.keepInstead(unit.output);
      source.emplace(openForSave(name, loaded, unit.plan, lock));
      refuseOutput(unit.output, *source);
      // The temporary name itself, under any spelling, is refused by the file layer by identity.
      if (splitPath(unit.output).base.empty())
        throw NamedFailure(unit.output + " cannot be the output: " + kTemporaryImage +
                           " is the name of the temporary file");
      files.push_back(std::make_unique<ReplacementFile>(lock, ownStatus(source->status),
                                                        batchTemporaryName(k)));
      copyImage(*source, unit.cells, *files.back(), unit.plan);
      reread = reread || rereadsRecords(unit.plan);
    }
    ReplacementFile::writeOutTogether(lock);
    for (k = 0; k < batch.size(); ++k) files[k]->flush();
  });
  saying([&] { return name; }, [&] { requireUnchanged(*source, lock, reread); });
  std::vector<std::string> savedBut(batch.size());
  std::exception_ptr stopped;
  for (k = 0; k < batch.size() && !stopped; ++k) {
    const std::string base = splitPath(batch[k].output).base;
    try {
      ofUnit([&] {
        if (force)
          files[k]->replace(base, ReplacementFile::NameFlush::later);
        else
          files[k]->publish(base, ReplacementFile::NameFlush::later);
      });
    } catch (const SavedButFailure& failure) {
      savedBut[k] = failure.what();
    } catch (...) {
      stopped = std::current_exception();
      break;
    }
  }
  if (k > 0) {
    try {
      files[k - 1]->flushNames(batch[k - 1].output);
    } catch (const SavedButFailure& failure) {
      if (savedBut[k - 1].empty()) savedBut[k - 1] = failure.what();
    }
  }
  for (std::size_t j = 0; j < k; ++j) placed(first + j, savedBut[j]);
  if (stopped) std::rethrow_exception(stopped);
}

}  // namespace

std::string batchTemporaryName(std::size_t slot) {
  return slot == 0 ? std::string(kTemporaryImage)
                   : std::string(kTemporaryImage) + "." + std::to_string(slot);
}

bool isTemporaryName(std::string_view base) {
  const std::string upper = upperCased(base);
  for (std::size_t slot = 0; slot < kMostAtOnce; ++slot)
    if (upper == upperCased(batchTemporaryName(slot))) return true;
  return false;
}

void saveImageFile(const std::string& name, const SaveRequest& request, SaveLock* held) {
  // Signals wait until the lock is released again, so that no save ends half done.
  SignalShield shield;
  std::unique_ptr<SaveLock> own;
  if (held == nullptr) {
    own = lockForSave(name, request.output, request.lockWaitMilliseconds);
    held = own.get();
  }
  if (!request.output.empty()) {
    std::vector<UnitFile> one{{request.cells, request.plan, request.output}};
    saveBatch(
        name, request.loaded, request.force, one, 0, *held,
        [](std::size_t, const std::string& savedBut) {
          if (!savedBut.empty()) throw SavedButFailure(savedBut);
        },
        false);
    return;
  }
  ImageSource source = openForSave(name, request.loaded, request.plan, *held);
  if (request.keepBackup) held->requireNameFits(source.where.base + "~");
  ReplacementFile temporary(*held, source.status);
  copyImage(source, request.cells, temporary, request.plan);
  checkUnchangedBeforeRename(temporary, source, *held, rereadsRecords(request.plan));
  if (request.keepBackup) {
    temporary.replaceKeeping(source.where.base, source.where.base + "~");
  } else {
    temporary.replace(source.where.base);
  }
}

void saveUnitFiles(const std::string& name, const ImageRecords* loaded, bool force,
                   const std::function<bool(UnitFile&)>& next, const UnitPlaced& placed) {
  SignalShield shield;
  std::size_t first = 0;
  UnitFile coming;
  bool more = next(coming);
  std::vector<UnitFile> batch;
  while (more) {
    // One lock for every unit of a directory in a row, as many as it can serve.
    const std::string directory = splitPath(coming.output).directory;
    const std::unique_ptr<SaveLock> lock = lockForSave(name, coming.output);
    std::size_t served = 0;
    const auto sameLock = [&] {
      return more && splitPath(coming.output).directory == directory &&
             served < replacementsPerLock();
    };
    while (sameLock()) {
      batch.clear();
      do {
        batch.push_back(std::move(coming));
        ++served;
        more = next(coming);
      } while (batch.size() < kMostAtOnce && sameLock());
      saveBatch(name, loaded, force, batch, first, *lock, placed, true);
      first += batch.size();
    }
  }
}

}  // namespace vx
