// What the form of an image says of it: the findings of the reading by address and of a raw
// dump, refusals and warnings alike.
#include "image/image_form.h"

#include <algorithm>

#include "image/image_writer.h"
#include "text/number_text.h"

namespace vx {

namespace {

// More of one kind of warning than this says only how many there are.
constexpr int kMostOfAKind = 10;

std::string lineText(long line) {
  return "line " + std::to_string(line) + ": ";
}

}  // namespace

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

namespace {

// What one issue of the reading by address says, at its line.
ImageFinding issueFinding(const AddressIssue& i) {
  const std::string at = lineText(i.line);
  switch (i.kind) {
    case AddressIssue::Kind::badEepromChecksum:
      return {"checksum-eeprom",
              at + "the record at " + i.detail +
                  " carries EEPROM bytes and its checksum is wrong: they cannot be trusted",
              true};
    case AddressIssue::Kind::badAddressChecksum:
      return {"checksum-address",
              at + "the record that sets the upper address is not valid: where the EEPROM lies "
                   "cannot be trusted",
              true};
    case AddressIssue::Kind::badChecksum:
      return {"checksum", at + "the record at " + i.detail + " has a wrong checksum", false};
    case AddressIssue::Kind::blankedRecord:
      if (i.detail == "address")
        return {kBlankedRecordCode,
                at + "the record that sets the upper address is followed by blanks: some "
                     "programmers take it, others do not, so where the EEPROM lies cannot be "
                     "known; remove the blanks",
                true};
      return {kBlankedRecordCode,
              at + "a record at the EEPROM's addresses is followed by blanks: some programmers "
                   "take it, others do not, so the EEPROM it gives cannot be known; remove the "
                   "blanks",
              true};
    case AddressIssue::Kind::brokenEepromRecord:
      return {kBrokenEepromRecordCode,
              at + "a line at the EEPROM's addresses is no valid Intel HEX record (cut short or "
                   "broken): what a programmer takes of it cannot be known",
              true};
    case AddressIssue::Kind::notARecord:
      return {"not-a-record",
              at + "begins with \":\" but is no valid Intel HEX record: passed over", false};
    case AddressIssue::Kind::conflict:
      return {"cell-conflict",
              at + "cell " + std::to_string(i.cell) + " is given as " + i.detail.substr(3) +
                  " here and as " + i.detail.substr(0, 2) + " before: two records disagree",
              true, i.cell};
    case AddressIssue::Kind::highByte:
      return {"high-byte",
              at + "the high byte of cell " + std::to_string(i.cell) + " is " + i.detail +
                  ", not 00; the chip keeps only the low byte",
              false, i.cell};
    case AddressIssue::Kind::afterEnd:
      return {"after-end", at + "a record after the end record is passed over", false};
    case AddressIssue::Kind::countMismatch:
      return {"byte-count",
              at + "the byte count of the record at " + i.detail +
                  " does not match its length: passed over",
              false};
    case AddressIssue::Kind::oddLine:
    case AddressIssue::Kind::unknownType:
      break;
  }
  return {"record-type", at + "a record of an unknown type is passed over", false};
}

// What the reading by address finds even where the record list is the reading: the lines that
// programmers read differently, and where the EEPROM lies.
bool seenInAnyLayout(AddressIssue::Kind kind) {
  using K = AddressIssue::Kind;
  return kind == K::blankedRecord || kind == K::brokenEepromRecord || kind == K::oddLine ||
         kind == K::badAddressChecksum || kind == K::countMismatch;
}

// A line the record list takes, whose digits it reads by its own rules.
bool listed(const AddressReading& a, long long offset) {
  for (int k = 0; k < a.listed.count; ++k)
    if (a.listedOffsets[k] == offset) return true;
  return false;
}

// A line that is no record, where programmers stop reading: before records that carry EEPROM
// bytes it keeps them from the chip.
ImageFinding oddLineFinding(const AddressReading& a, const AddressIssue& i) {
  const std::string at = "line " + std::to_string(i.line) + " ";
  for (const EepromRecord& r : a.records)
    if (r.offset > i.offset)
      return {kOddLineCode,
              at + "is no Intel HEX record (a comment, a byte-order mark, blanks before the "
                   "\":\"): programmers stop reading there, before records of the EEPROM, so "
                   "what the chip gets cannot be known; remove the line",
              true};
  return {kLateOddLineCode,
          at + "is no Intel HEX record (a comment, a byte-order mark, blanks before the \":\"): "
               "programmers stop reading there",
          false};
}

// The issues in file order, at most kMostOfAKind of each kind, then how many more of each; of
// the record list only those seen in any layout.
void addIssueFindings(const AddressReading& a, std::vector<ImageFinding>& found,
                      bool recordList = false) {
  constexpr int kKinds = static_cast<int>(AddressIssue::Kind::unknownType) + 1;
  int counts[kKinds] = {};
  for (const AddressIssue& i : a.issues)
    // Every record of the word-addressed form counts words: that form is named instead.
    if (!(i.kind == AddressIssue::Kind::countMismatch && a.wordFormOffset >= 0) &&
        (!recordList || (seenInAnyLayout(i.kind) && !listed(a, i.offset))) &&
        ++counts[static_cast<int>(i.kind)] <= kMostOfAKind)
      found.push_back(i.kind == AddressIssue::Kind::oddLine ? oddLineFinding(a, i)
                                                            : issueFinding(i));
  // Only the first odd lines are kept as issues; the rest are counted.
  int& odd = counts[static_cast<int>(AddressIssue::Kind::oddLine)];
  if (odd > 0) odd = static_cast<int>(std::min<long>(a.oddLines, 1L << 30));
  for (int kind = 0; kind < kKinds; ++kind)
    if (counts[kind] > kMostOfAKind)
      found.push_back(
          {"more", "and " + std::to_string(counts[kind] - kMostOfAKind) + " more of the kind above",
           false});
}

// What the reading by address finds beside its issues: the word-addressed form, cells the
// settings need that it lacks, data after a Ctrl-Z.
void addByAddressFindings(const ImageReading& reading, bool anyCell,
                          std::vector<ImageFinding>& found) {
  const AddressReading& a = reading.address;
  if (a.wordFormOffset >= 0 && !anyCell)
    found.push_back({kWordFormCode,
                     lineText(a.wordFormLine) +
                         "the image is in the word-addressed form INHX16 (EEPROM at word "
                         "address 2100h), which cannot be edited: write it as INHX8M or INHX32",
                     true});
  if (a.wordEepromOffset >= 0 && anyCell)
    found.push_back({"eeprom-twice",
                     lineText(a.wordEepromLine) +
                         "the image holds EEPROM bytes in the word-addressed form INHX16 (word "
                         "address 2100h) and at 4200h too: which a programmer takes cannot be "
                         "known; write it in one form",
                     true});
  addIssueFindings(a, found);
  if (anyCell) {
    const std::string missing = missingCells(reading.cells, kSettingCells - 1);
    const std::string cells = missing.find_first_of(", ") == std::string::npos
                                  ? "cell " + missing + " is"
                                  : "cells " + missing + " are";
    if (!missing.empty() && reading.brokenRecordLine > 0)
      found.push_back({kBrokenRecordCode,
                       "line " + std::to_string(reading.brokenRecordLine) +
                           " begins with \":\" but is no valid Intel HEX record, and " + cells +
                           " not in the image: a programmer may take what it can of that line, "
                           "so the EEPROM it gives cannot be known",
                       true});
    else if (!missing.empty())
      found.push_back(
          {"cells-missing", cells + " not in the image; the settings need 0 to 21", true});
  }
  if (reading.dataAfterEnd)
    found.push_back({"data-after-end", std::string(kDataAfterEndMessage), true});
}

}  // namespace

std::vector<ImageFinding> checkImageForm(const ImageReading& reading) {
  std::vector<ImageFinding> found;
  bool any = false, allZero = true;
  int present = 0;
  for (const std::string& c : reading.cells) {
    if (c.empty()) continue;
    any = true;
    ++present;
    if (parseHex(c) != 0) allZero = false;
  }
  if (reading.form == ImageForm::byAddress) addByAddressFindings(reading, any, found);
  if (reading.form == ImageForm::recordList) addIssueFindings(reading.address, found, true);
  if (reading.rawDumpSize >= 0)
    found.push_back({kRawDumpSizeCode,
                     "the file is named .bin and holds " + std::to_string(reading.rawDumpSize) +
                         " bytes, but a raw dump of the EEPROM is 64 bytes, cell i being byte i",
                     true});
  if (reading.splitForm)
    found.push_back({kSplitFormCode,
                     "the image is one half of the split form INHX8S (.hxl low bytes, .hxh high "
                     "bytes), one byte a word, which cannot be edited: write it as INHX8M or "
                     "INHX32",
                     true});
  if (reading.address.nulOffset >= 0)
    found.push_back({kNulInRecordCode,
                     "line " + std::to_string(reading.address.nulLine) +
                         " holds a NUL byte inside a record: some programmers drop it, others "
                         "stop there, so what the chip gets cannot be known; remove the NUL bytes",
                     true});
  // The maker's layout too: a chip read back under code protection gives it in any layout.
  if (any && allZero && present >= kSettingCells)
    found.push_back({"all-zero",
                     "every EEPROM cell reads 00: a code-protected chip reads back this way",
                     false});
  return found;
}

}  // namespace vx
