// Which reading of an image stands: the record list of the maker's layout, the reading by address
// of any other Intel HEX layout, or a raw EEPROM dump; and the warnings that go with each.
#include "image/image_form.h"

#include <sys/stat.h>

#include "image/image_writer.h"
#include "image/safe_file.h"
#include "text/number_text.h"

namespace vx {

namespace {

// The cells that the settings occupy.
constexpr int kSettingCells = 22;
// More of one kind of warning than this says only how many there are.
constexpr int kMostOfAKind = 10;

// The record list stands when its records lie where its save writes them back (at their slot's
// address, under upper address 0) and no record it does not select carries EEPROM bytes: then
// both readings agree and its save moves nothing.
bool recordListStands(const ImageRecords& list, const AddressReading& address) {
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
  return true;
}

std::string lineText(long line) {
  return "line " + std::to_string(line) + ": ";
}

}  // namespace

ImageReading readAnyImage(const std::string& name, Console* console) {
  ImageReading reading;
  {
    struct stat status {};
    FileDescriptor file = openRegularFile(name, name, status);
    if (status.st_size == kRawDumpSize) {
      char bytes[kRawDumpSize];
      std::size_t got = 0;
      while (got < sizeof bytes) {
        const std::size_t n = readSome(file.get(), bytes + got, sizeof bytes - got);
        if (n == 0) break;
        got += n;
      }
      if (got == sizeof bytes && bytes[0] != ':') {
        reading.form = ImageForm::rawDump;
        reading.records.stamp = stampOf(file.get());
        for (int i = 0; i < kEepromCells; ++i)
          reading.cells[i] = toHexPair(static_cast<unsigned char>(bytes[i]));
        reading.address.cells = reading.cells;
        file.close();
        return reading;
      }
    }
    file.close();
  }
  reading.address = readByAddress(name, console, &reading.dataAfterEnd);
  if (reading.address.listNeedsOwnPass) {
    // NUL bytes are dropped from the record list's lines, which can join what the pass by
    // address keeps apart: the list is read on its own.
    reading.records = scanImage(name, console);
  } else {
    reading.records = reading.address.listed;
    reading.records.dataAfterEnd = reading.dataAfterEnd;
  }
  if (recordListStands(reading.records, reading.address)) {
    reading.form = ImageForm::recordList;
    takeAllCells(reading.records, reading.cells);
  } else {
    reading.form = ImageForm::byAddress;
    reading.cells = reading.address.cells;
  }
  return reading;
}

std::string missingCells(const EepromCells& cells, int last) {
  std::string text;
  for (int i = 0; i <= last; ++i) {
    if (!cells[i].empty()) continue;
    int end = i;
    while (end + 1 <= last && cells[end + 1].empty()) ++end;
    if (!text.empty()) text += ", ";
    text += std::to_string(i);
    if (end > i) text += (end == i + 1 ? ", " : " to ") + std::to_string(end);
    i = end;
  }
  return text;
}

std::vector<ImageFinding> checkImageForm(const ImageReading& reading) {
  std::vector<ImageFinding> found;
  if (reading.form == ImageForm::recordList) return found;
  const EepromCells& cells = reading.cells;
  bool any = false, allZero = true;
  int present = 0;
  for (const std::string& c : cells) {
    if (c.empty()) continue;
    any = true;
    ++present;
    if (parseHex(c) != 0) allZero = false;
  }
  if (reading.form == ImageForm::byAddress) {
    const AddressReading& a = reading.address;
    if (a.wordFormOffset >= 0 && !any) {
      found.push_back({kWordFormCode,
                       lineText(a.wordFormLine) +
                           "the image is in the word-addressed form INHX16 (EEPROM at word "
                           "address 2100h), which cannot be edited: write it as INHX8M or INHX32",
                       true});
    }
    int counts[9] = {};
    for (const AddressIssue& i : a.issues) {
      const int kind = static_cast<int>(i.kind);
      if (++counts[kind] > kMostOfAKind) continue;
      const std::string at = lineText(i.line);
      switch (i.kind) {
        case AddressIssue::Kind::badEepromChecksum:
          found.push_back({"checksum-eeprom",
                           at + "the record at " + i.detail +
                               " carries EEPROM bytes and its checksum is wrong: they cannot be "
                               "trusted",
                           true});
          break;
        case AddressIssue::Kind::badAddressChecksum:
          found.push_back({"checksum-address",
                           at + "the record that sets the upper address is not valid: where the "
                                "EEPROM lies cannot be trusted",
                           true});
          break;
        case AddressIssue::Kind::badChecksum:
          found.push_back(
              {"checksum", at + "the record at " + i.detail + " has a wrong checksum", false});
          break;
        case AddressIssue::Kind::blankedRecord:
          found.push_back({kBlankedRecordCode,
                           at + "a record at the EEPROM's addresses is followed by blanks: some "
                                "programmers take it, others do not, so the EEPROM it gives "
                                "cannot be known; remove the blanks",
                           true});
          break;
        case AddressIssue::Kind::notARecord:
          found.push_back({"not-a-record",
                           at + "begins with \":\" but is no valid Intel HEX record: passed over",
                           false});
          break;
        case AddressIssue::Kind::conflict:
          found.push_back({"cell-conflict",
                           at + "cell " + std::to_string(i.cell) + " is given as " +
                               i.detail.substr(3) + " here and as " + i.detail.substr(0, 2) +
                               " before: two records disagree",
                           true, i.cell});
          break;
        case AddressIssue::Kind::highByte:
          found.push_back({"high-byte",
                           at + "the high byte of cell " + std::to_string(i.cell) + " is " +
                               i.detail + ", not 00; the chip keeps only the low byte",
                           false, i.cell});
          break;
        case AddressIssue::Kind::afterEnd:
          found.push_back(
              {"after-end", at + "a record after the end record is passed over", false});
          break;
        case AddressIssue::Kind::unknownType:
          found.push_back(
              {"record-type", at + "a record of an unknown type is passed over", false});
          break;
      }
    }
    for (int kind = 0; kind < 9; ++kind)
      if (counts[kind] > kMostOfAKind)
        found.push_back(
            {"more",
             "and " + std::to_string(counts[kind] - kMostOfAKind) + " more of the kind above",
             false});
    if (any) {
      const std::string missing = missingCells(cells, kSettingCells - 1);
      if (!missing.empty())
        found.push_back(
            {"cells-missing",
             (missing.find_first_of(", ") == std::string::npos ? "cell " + missing + " is"
                                                               : "cells " + missing + " are") +
                 " not in the image; the settings need 0 to 21",
             true});
    }
    if (reading.dataAfterEnd)
      found.push_back({"data-after-end", std::string(kDataAfterEndMessage), true});
  }
  if (any && allZero && present >= kSettingCells)
    found.push_back({"all-zero",
                     "every EEPROM cell reads 00: a code-protected chip reads back this way",
                     false});
  return found;
}

}  // namespace vx
