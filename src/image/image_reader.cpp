// Reads the data-EEPROM records out of the Intel HEX firmware image.
#include "image/image_reader.h"

#include <array>
#include <string>
#include <utility>

#include "image/image_form.h"
#include "image/line_scanner.h"
#include "image/safe_file.h"
#include "text/cp437.h"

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
  explicit RecordList(Console* console) : console_(console) {}
  void text(std::string_view piece) override { head_.take(piece); }
  void end() override {
    keep(head_.overflowed() ? std::string_view() : head_.text());
    head_.clear();
  }
  void line(std::string_view whole) override { keep(whole); }
  bool recordsOnly() const override { return true; }
  void passedOver(long lines) override { lineNumber_ += lines; }
  // The console deals with signals that arrived meanwhile: one that ends the run ends the load.
  void blockDone() override {
    if (console_ != nullptr) console_->present();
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

  Console* console_;
  LineHead head_;
  ImageRecords found_;
  long lineNumber_ = 0;
};

void printVersionFailure(Console& console, const std::string& name, std::string_view creditLine) {
  console.lineEnd();
  console.write("Hex data file NOT FOUND or INVALID version! ");
  console.lineEnd();
  console.write("With r1.8 of Vostrelix Editor you MUST utilize r1.8 of ");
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

void printCreditLine(Console& console, std::string_view creditLine) {
  console.setColours(kYellow, kBlue);
  console.write(creditLine);
  console.lineEnd();
  console.setColours(kLightGrey, kBlack);
}

ImageRecords scanImage(const std::string& name, Console* console) {
  RecordList records(console);
  FileDescriptor file = openForReading(name);
  records.found().stamp = stampOf(file.get());
  scanLines(file.get(), records, &records.found().dataAfterEnd);
  file.close();
  return std::move(records.found());
}

void takeAllCells(const ImageRecords& records, EepromCells& cells) {
  for (int n = 0; n < kEepromRecords; ++n) takeRecordCells(records.slots[n], n + 1, cells);
}

bool readImage(Console& console, const std::string& name, const std::string& versionTag,
               EepromCells& cells, std::string_view creditLine, ImageReading* found) {
  if (!fileExists(name)) {
    console.lineEnd();
    console.write("File ");
    console.write(cp437::fromUtf8(name));
    console.write(" not found, program aborted!");
    console.lineEnd();
    return false;
  }

  ImageReading reading = readAnyImage(name, &console);
  // A form that cannot be edited at all is named rather than called the wrong version.
  if (reading.cells[0] != versionTag)
    for (const ImageFinding& f : checkImageForm(reading))
      if (standsForTheVersionFailure(f.code)) throw SystemFailure(name + ": " + f.message);
  cells = reading.cells;
  if (found != nullptr) *found = std::move(reading);

  if (cells[0] == versionTag) return true;
  printVersionFailure(console, name, creditLine);
  return false;
}

}  // namespace vx
