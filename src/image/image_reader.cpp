// Reads the data-EEPROM cells out of the firmware image: the one entry point for reading one.
#include "image/image_reader.h"

#include <sys/stat.h>

#include <array>
#include <string>
#include <utility>

#include "image/image_form.h"
#include "image/line_scanner.h"
#include "image/safe_file.h"
#include "text/number_text.h"

namespace vx {

namespace {

// Whole lines for readLines' caller.
class WholeLines : public LineSink {
 public:
  explicit WholeLines(const std::function<void(std::string_view)>& line) : line_(line) {}
  void text(std::string_view piece) override { current_.append(piece); }
  void end() override {
    line_(current_);
    current_.clear();
  }

 private:
  const std::function<void(std::string_view)>& line_;
  std::string current_;
};

// The record list: the first 8 selected records in file order. Every line is read;
// a line too long to be a record is passed over without being kept.
class RecordList : public LineSink {
 public:
  explicit RecordList(const BlockDone& onBlock) : onBlock_(onBlock) {}
  void text(std::string_view piece) override { head_.take(piece); }
  void end() override {
    keep(head_.overflowed() ? std::string_view() : head_.text());
    head_.clear();
  }
  void line(std::string_view whole) override { keep(whole); }
  void blockDone() override {
    if (onBlock_) onBlock_();
  }
  ImageRecords& found() { return found_; }

 private:
  void keep(std::string_view line) {
    ++lineNumber_;
    if (!isSelectedRecord(line)) return;
    ++found_.selectedLines;
    if (found_.count < kEepromRecords) {
      found_.lines[found_.count] = lineNumber_;
      found_.slots[found_.count++] = line;
    }
  }

  const BlockDone& onBlock_;
  LineHead head_;
  ImageRecords found_;
  long lineNumber_ = 0;
};

// The record list is the image's reading when its records lie where its save writes them back
// (at their slot's address, under upper address 0) and no record it does not take carries EEPROM
// bytes: then both readings agree and its save moves nothing.
bool recordListIsTheReading(const ImageRecords& list, const AddressReading& address) {
  if (list.count < 3) return false;
  if (!address.listNeedsOwnPass && address.listedOutsideEeprom) return false;
  for (int k = 0; k < list.count; ++k)
    if (list.slots[k].substr(3, 4) != toHex(static_cast<int>(kEepromAddress) + 16 * k))
      return false;
  // Every record that carries EEPROM bytes is one of the list's, under upper address 0, in its
  // order: a ninth line or a record at another place would give the chip bytes the list never
  // shows. Lines of the list that are no valid record (digits that are not hex) carry none.
  long next = kEepromAddress;
  for (const EepromRecord& r : address.records) {
    if (r.length != kRecordLength || r.start != r.address || r.start < next ||
        (r.start - kEepromAddress) % 16 != 0 || r.start >= kEepromAddress + 16L * list.count)
      return false;
    if (!address.listNeedsOwnPass && !r.inRecordList) return false;
    next = r.start + 16;
  }
  if (address.listNeedsOwnPass) {
    // The list had a pass of its own, so which of its lines are the records a programmer takes
    // is not known: the cells it shows must be the chip's, one by one.
    EepromCells listed;
    takeAllCells(list, listed);
    for (int i = 0; i < kEepromCells; ++i)
      if (!address.cells[i].empty() && address.cells[i] != listed[i]) return false;
  }
  return true;
}

}  // namespace

std::string nameEnding(std::string_view name) {
  return name.size() >= 4 ? upperCased(name.substr(name.size() - 4)) : std::string();
}

namespace {

// A file of exactly 64 bytes that does not begin like Intel HEX: its bytes are the cells. `file`
// is open with `status`; `consumed` says whether bytes of it were read.
bool readRawDump(const std::string& name, FileDescriptor& file, const struct stat& status,
                 ImageReading& reading, bool& consumed) {
  if (status.st_size != kRawDumpSize) {
    char first = 0;
    consumed = nameEnding(name) == ".BIN" && status.st_size != 0;
    if (nameEnding(name) == ".BIN" &&
        (status.st_size == 0 || readSome(file.get(), &first, 1) != 1 || first != ':'))
      reading.rawDumpSize = static_cast<long long>(status.st_size);
    return false;
  }
  consumed = true;
  char bytes[kRawDumpSize];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const std::size_t n = readSome(file.get(), bytes + got, sizeof bytes - got);
    if (n == 0) break;
    got += n;
  }
  if (got != sizeof bytes || bytes[0] == ':') return false;
  reading.form = ImageForm::rawDump;
  reading.records.stamp = stampOf(file.get());
  for (int i = 0; i < kEepromCells; ++i)
    reading.cells[i] = toHexPair(static_cast<unsigned char>(bytes[i]));
  reading.address.cells = reading.cells;
  file.close();
  return true;
}

}  // namespace

void readLines(const std::string& name, const std::function<void(std::string_view)>& line) {
  FileDescriptor file = openForReading(name);
  WholeLines sink(line);
  scanLines(file.get(), sink);
  file.close();
}

void takeRecordCells(std::string_view record, int slot, EepromCells& cells) {
  // Byte m is characters 10 + 4m and 11 + 4m (from 1) of the record.
  for (int m = 0; m < 8; ++m)
    cells[8 * (slot - 1) + m] =
        record.empty() ? std::string() : std::string(record.substr(9 + 4 * m, 2));
}

ImageRecords scanImage(const std::string& name, const BlockDone& onBlock) {
  return scanImage(openerOf(name), onBlock);
}

ImageRecords scanImage(const FileOpener& open, const BlockDone& onBlock) {
  RecordList records(onBlock);
  struct stat status {};
  FileDescriptor file = open(status);
  records.found().stamp = stampOf(file.get());
  scanLines(file.get(), records, &records.found().dataAfterEnd);
  file.close();
  return std::move(records.found());
}

void takeAllCells(const ImageRecords& records, EepromCells& cells) {
  for (int n = 0; n < kEepromRecords; ++n) takeRecordCells(records.slots[n], n + 1, cells);
}

ImageReading readImageFile(const std::string& name, const BlockDone& onBlock) {
  return readImageFile(name, openerOf(name), onBlock);
}

ImageReading readImageFile(const std::string& name, const FileOpener& open,
                           const BlockDone& onBlock) {
  ImageReading reading;
  const std::string ending = nameEnding(name);
  reading.splitForm = ending == ".HXL" || ending == ".HXH";
  struct stat status {};
  FileDescriptor first = open(status);
  bool consumed = false;
  if (readRawDump(name, first, status, reading, consumed)) return reading;
  // The pass by address takes the file opened here while nothing is read of it yet.
  const FileOpener fromTheStart = [&](struct stat& opened) {
    if (consumed || !first.isOpen()) return open(opened);
    opened = status;
    return std::move(first);
  };
  reading.address = readByAddress(fromTheStart, onBlock, &reading.dataAfterEnd);
  if (reading.address.listNeedsOwnPass) {
    // NUL bytes are dropped from the record list's lines, which can join what the pass by
    // address keeps apart: the list is read on its own.
    reading.records = scanImage(open, onBlock);
    const ImageRecords& kept = reading.address.listed;
    reading.listKeptInPlace =
        reading.address.nulOffset < 0 && reading.records.count == kept.count &&
        reading.records.selectedLines == kept.selectedLines && reading.records.slots == kept.slots;
  } else {
    reading.records = reading.address.listed;
    reading.records.dataAfterEnd = reading.dataAfterEnd;
  }
  if (recordListIsTheReading(reading.records, reading.address)) {
    reading.form = ImageForm::recordList;
    takeAllCells(reading.records, reading.cells);
  } else {
    reading.form = ImageForm::byAddress;
    reading.cells = reading.address.cells;
    // Only an image the settings' cells are missing from needs the line: it is refused anyway.
    if (!missingCells(reading.cells, kSettingCells - 1).empty())
      reading.brokenRecordLine = firstBrokenRecordLine(name);
  }
  return reading;
}

}  // namespace vx
