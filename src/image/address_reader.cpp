// Reads an Intel HEX image by address: records of any length at any address, any line ends.
#include "image/address_reader.h"

#include <algorithm>
#include <cstring>

#include "image/byte_search.h"
#include "image/hex_record.h"
#include "image/line_scanner.h"
#include "image/safe_file.h"
#include "text/number_text.h"

namespace vx {

namespace {

// The longest line that can be a record: ":", 255 data bytes and five more.
constexpr std::size_t kLongestRecordLine = 1 + 2 * 260 + 1;
constexpr char kEndOfFile = '\x1A';

std::uint64_t below(std::size_t bit) {
  return bit >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bit) - 1;
}

std::string addressText(int address) {
  std::string text = toHex(address);
  return std::string(text.size() < 4 ? 4 - text.size() : 0, '0') + text + "h";
}

}  // namespace

bool lowerCaseDigits(std::string_view text) {
  bool lower = false;
  for (char c : text) {
    if (c >= 'A' && c <= 'F') return false;
    if (c >= 'a' && c <= 'f') lower = true;
  }
  return lower;
}

AddressScanner::AddressScanner() {
  out_.listedOffsets.fill(-1);
}

__attribute__((always_inline)) inline void AddressScanner::chunk(const char* data, std::size_t at,
                                                                 std::size_t n, std::size_t size,
                                                                 ChunkMasks m) {
  std::uint64_t within = below(n);
  if (m.special != 0) {
    for (std::uint64_t s = m.special; s != 0; s &= s - 1) {
      const std::size_t bit = static_cast<std::size_t>(__builtin_ctzll(s));
      if (data[at + bit] == '\0') {
        out_.listNeedsOwnPass = true;
        continue;
      }
      within = below(bit);  // a Ctrl-Z ends the file
      ended_ = true;
      break;
    }
    m.lf &= within;
    m.cr &= within;
    m.colon &= within;
  }
  // A CR that no LF follows: the image is not in CR LF lines throughout.
  if (!out_.loneCr && ((prev1_ == '\r' && (m.lf & within & 1) == 0 && (within & 1) != 0) ||
                       (m.cr & ~(m.lf >> 1) & below(n - 1) & within) != 0))
    out_.loneCr = true;
  const bool prevEnds = prev1_ == '\r' || prev1_ == '\n';
  const std::uint64_t starts = ((m.cr | m.lf) << 1) | (prevEnds ? 1 : 0);
  const std::uint64_t lineStarts = m.colon & starts;
  // A line that begins with neither ":" nor a line end: a comment, a byte-order mark, blanks.
  for (std::uint64_t odd = starts & within & ~(m.colon | m.cr | m.lf | m.special); odd != 0;
       odd &= odd - 1) {
    if (++out_.oddLines > kKeptOddLines) continue;
    out_.issues.push_back({AddressIssue::Kind::oddLine,
                           blockOffset_ + static_cast<long long>(at) + __builtin_ctzll(odd),
                           -1,
                           {}});
  }
  // An upper-address record changes which records are worth reading, for the rest of the chunk too.
  auto sifted = [&](std::uint64_t from) {
    return from & (everyRecord_ ? ~std::uint64_t{0} : m.maybe);
  };
  for (std::uint64_t c = sifted(lineStarts); c != 0;
       c = sifted(lineStarts & ~below(static_cast<std::size_t>(__builtin_ctzll(c)) + 1))) {
    const std::size_t bit = static_cast<std::size_t>(__builtin_ctzll(c));
    const std::size_t p = at + bit;
    if (p + 4 < size && !worthReading(data + p)) continue;
    candidate(data, p, size);
  }
  if (!ended_) {
    prev2_ = n > 1 ? data[at + n - 2] : prev1_;
    prev1_ = data[at + n - 1];
  }
}

bool AddressScanner::block(const char* data, std::size_t size) {
  if (ended_ || size == 0) return !ended_;
  blockSize_ = size;
  if (pending_) finishPending(data, size);
  std::size_t at = 0;
  while (at < size && !ended_) {
    // The upper address decides what is worth reading; a step that holds some of it goes to the
    // chunk, which may change the upper address.
    if (!everyRecord_)
      at = skipQuietSteps(data, at, size,
                          base_ != 0 ? SoughtRecords::controlOrListed : SoughtRecords::nearEeprom,
                          !out_.loneCr);
    if (at >= size) break;
    if (at >= 2) {
      prev1_ = data[at - 1];
      prev2_ = data[at - 2];
    }
    const std::size_t n = size - at < kChunk ? size - at : kChunk;
    chunk(data, at, n, size, chunkMasks(data + at, n, size - at));
    at += n;
  }
  blockOffset_ += static_cast<long long>(size);
  if (!ended_) lastByte_ = data[size - 1];
  return !ended_;
}

void AddressScanner::candidate(const char* data, std::size_t at, std::size_t size) {
  const char before1 = at >= 1 ? data[at - 1] : prev1_;
  const char before2 = at >= 2 ? data[at - 2] : at == 1 ? prev1_ : prev2_;
  const bool dosStart = before1 == '\r' || (before1 == '\n' && before2 == '\r');
  lineOffset_ = blockOffset_ + static_cast<long long>(at);
  dosStart_ = dosStart;
  const std::size_t limit = size - at < kLongestRecordLine ? size : at + kLongestRecordLine;
  for (std::size_t e = at; e < limit; ++e) {
    const char c = data[e];
    if (c == '\r' || c == '\n' || c == kEndOfFile) {
      takeLine(std::string_view(data + at, e - at), c);
      return;
    }
  }
  if (limit < size || size - at >= kLongestRecordLine) {
    // Too long to be a record.
    takeLine(std::string_view(data + at, limit - at), '\n');
    return;
  }
  pending_ = true;
  pendingText_.assign(data + at, size - at);
  pendingOffset_ = lineOffset_;
  pendingDosStart_ = dosStart;
}

void AddressScanner::finishPending(const char* data, std::size_t size) {
  pending_ = false;
  lineOffset_ = pendingOffset_;
  dosStart_ = pendingDosStart_;
  for (std::size_t e = 0; e < size; ++e) {
    const char c = data[e];
    if (c == '\r' || c == '\n' || c == kEndOfFile) {
      pendingText_.append(data, e);
      takeLine(pendingText_, c);
      return;
    }
    if (pendingText_.size() + e >= kLongestRecordLine) {
      takeLine(pendingText_, '\n');
      return;
    }
  }
  pendingText_.append(data, size);
  pending_ = true;
}

AddressReading& AddressScanner::finish() {
  if (lastByte_ == '\r') out_.loneCr = true;
  if (pending_) {
    pending_ = false;
    lineOffset_ = pendingOffset_;
    dosStart_ = pendingDosStart_;
    takeLine(pendingText_, '\0');
  }
  return out_;
}

bool AddressScanner::worthReading(const char* line) const {
  // Only records that may reach the EEPROM or the word form's range, that set the upper address
  // or end the records, or that the record list may take need reading; the rest is program.
  if (everyRecord_) return true;
  const char d1 = line[1], d2 = line[2], d3 = line[3], d4 = line[4];
  // Address and end records have the load address 0000.
  // Address records of the wrong length too: they decide where the EEPROM lies.
  const bool control = d1 == '0' && d3 == '0' && d4 == '0';
  const bool near = base_ == 0 && ((d3 == '4' && (d4 == '1' || d4 == '2')) ||
                                   (d3 == '2' && (d4 == '0' || d4 == '1')));
  const bool listLike = d1 == '1' && d2 == '0' && d3 == '4' && d4 == '2';
  return control || near || listLike;
}

void AddressScanner::takeLine(std::string_view text, char end) {
  // The same choice for a line that ran into the next block as for any other.
  if (text.size() < 5 || !worthReading(text.data())) return;
  const bool slotted = listLine(text, end);
  const std::string_view record = text;
  // Blanks after a record make it no record here, yet some programmers take it all the same:
  // at the EEPROM's addresses the chip might get bytes that the editor never saw.
  // The record that sets the upper address decides where the EEPROM lies: the same rule.
  if (const std::size_t kept = record.find_last_not_of(" \t");
      kept != std::string_view::npos && kept + 1 < record.size()) {
    const std::string_view before = record.substr(0, kept + 1);
    if (reachesEeprom(before)) {
      note(AddressIssue::Kind::blankedRecord);
      return;
    }
    if (setsUpperAddress(before)) {
      note(AddressIssue::Kind::blankedRecord, "address");
      return;
    }
  }
  HexRecord parsed;
  switch (parseHexRecord(record, parsed)) {
    case RecordParse::notARecord:
      // A broken line whose head says it holds EEPROM bytes or an upper address: a programmer
      // may take what it can of it, so neither the bytes nor their place can be known.
      if (headReachesEeprom(record)) {
        note(AddressIssue::Kind::brokenEepromRecord);
      } else if (setsUpperAddress(record)) {
        note(AddressIssue::Kind::badAddressChecksum);
      } else {
        note(AddressIssue::Kind::notARecord);
      }
      return;
    case RecordParse::wordCounted:
      if (headReachesEeprom(record)) {
        note(AddressIssue::Kind::brokenEepromRecord);
        return;
      }
      noteWordForm(parsed.address());
      if (base_ == 0 && parsed.address() >= kWordEepromStart && parsed.address() < kWordFormEnd &&
          out_.wordEepromOffset < 0)
        out_.wordEepromOffset = lineOffset_;
      // Its length counts words, as the word-addressed form writes it; in any other image the
      // byte count does not match it.
      note(AddressIssue::Kind::countMismatch, addressText(parsed.address()));
      return;
    case RecordParse::record:
      break;
  }
  takeRecord(record, parsed);
  // A ninth line of the list and later ones are not taken by it; where they carry EEPROM bytes,
  // they are not in the list, so the list is not the reading.
  if (!slotted) return;
  if (!out_.records.empty() && out_.records.back().offset == lineOffset_) {
    out_.records.back().inRecordList = true;
  } else {
    out_.listedOutsideEeprom = true;
  }
}

bool AddressScanner::listLine(std::string_view text, char end) {
  // The record list's rule: 43 characters beginning ":1042" that a CR, the end or a Ctrl-Z ends.
  if (dosStart_ && end == '\n' && text.size() < kRecordLength && text.starts_with(kRecordStart))
    out_.listNeedsOwnPass = true;
  if (!dosStart_ || end == '\n' || !isSelectedRecord(text) ||
      text.find('\0') != std::string_view::npos)
    return false;
  ImageRecords& l = out_.listed;
  ++l.selectedLines;
  if (l.count >= kEepromRecords) return false;
  l.lines[l.count] = 0;
  l.slots[l.count] = text;
  out_.listedOffsets[l.count] = lineOffset_;
  ++l.count;
  return true;
}

void AddressScanner::note(AddressIssue::Kind kind, std::string detail) {
  out_.issues.push_back({kind, lineOffset_, -1, std::move(detail)});
}

void AddressScanner::noteWordForm(int address) {
  if (base_ == 0 && address >= kWordFormStart && address < kWordFormEnd && out_.wordFormOffset < 0)
    out_.wordFormOffset = lineOffset_;
}

bool AddressScanner::reachesEeprom(std::string_view record) const {
  HexRecord head;
  if (record.size() < 11 || record.size() % 2 == 0 || !parseRecordHead(record, head)) return false;
  if (record.size() != 11 + 2 * static_cast<std::size_t>(head.count()) || head.type() != 0)
    return false;
  return reaches(head);
}

bool AddressScanner::reaches(const HexRecord& head) const {
  const std::array<ByteSpan, 2> spans = eepromSpans(head.address(), head.count());
  return spans[0].from < spans[0].to || spans[1].from < spans[1].to;
}

bool AddressScanner::headReachesEeprom(std::string_view line) const {
  HexRecord head;
  return line.size() >= 9 && parseRecordHead(line, head) && head.type() == 0 && reaches(head);
}

bool AddressScanner::setsUpperAddress(std::string_view line) const {
  HexRecord head;
  return line.size() >= 9 && parseRecordHead(line, head) && (head.type() == 2 || head.type() == 4);
}

bool AddressScanner::takeControlRecord(const HexRecord& record, const std::string& where) {
  const int type = record.type();
  const bool checksumOk = record.checksumOk();
  // An address or end record at another load address is none that any tool writes.
  if ((type == 1 || type == 2 || type == 4) && record.address() != 0) {
    note(AddressIssue::Kind::unknownType, where);
    return true;
  }
  switch (type) {
    case 0:
      return false;
    case 1:
      // The end record has no data; one with data is no end record anyone writes.
      if (record.count() != 0) {
        note(AddressIssue::Kind::unknownType, where);
        return true;
      }
      afterEndRecord_ = true;
      if (!checksumOk) note(AddressIssue::Kind::badChecksum, where);
      return true;
    case 2:
    case 4:
      if (!checksumOk || record.count() != 2) note(AddressIssue::Kind::badAddressChecksum, where);
      if (record.count() == 2) {
        const long value = 256L * record.data(0) + record.data(1);
        base_ = type == 2 ? value << 4 : value << 16;
        segmented_ = type == 2;
        // A segment below the EEPROM can put a record at any offset in it.
        everyRecord_ = base_ != 0 && base_ < kEepromAddress + kEepromBytes;
      }
      return true;
    case 3:
    case 5:
      if (!checksumOk) note(AddressIssue::Kind::badChecksum, where);
      return true;
    default:
      note(AddressIssue::Kind::unknownType, where);
      return true;
  }
}

void AddressScanner::takeRecord(std::string_view text, const HexRecord& record) {
  const std::string where = addressText(record.address());
  if (afterEndRecord_) {
    note(AddressIssue::Kind::afterEnd, where);
    return;
  }
  if (takeControlRecord(record, where)) return;
  const long first = base_ + record.address();
  noteWordForm(record.address());
  const std::array<ByteSpan, 2> spans = eepromSpans(record.address(), record.count());
  if (spans[0].from >= spans[0].to && spans[1].from >= spans[1].to) {
    if (!record.checksumOk()) note(AddressIssue::Kind::badChecksum, where);
    return;
  }
  EepromRecord r;
  r.offset = lineOffset_;
  r.length = text.size();
  r.address = record.address();
  r.start = first;
  r.sum = record.sumBeforeChecksum();
  r.checksumOk = record.checksumOk();
  r.lowerCase = lowerCaseDigits(text);
  out_.records.push_back(r);
  if (!r.checksumOk) note(AddressIssue::Kind::badEepromChecksum, where);
  for (const ByteSpan& span : spans)
    for (long a = span.from; a < span.to; ++a) takeEepromByte(text, record, a - span.firstAt, a);
}

std::array<AddressScanner::ByteSpan, 2> AddressScanner::eepromSpans(int address, int count) const {
  // Under a segment (type 02) the offset wraps within its 64 KiB, as the Intel HEX rules say:
  // the bytes past FFFFh lie from the segment's start on.
  const long straight = segmented_ ? std::min<long>(count, 0x10000L - address) : count;
  const auto within = [](long firstAt, long k0, long k1) {
    ByteSpan s;
    s.firstAt = firstAt;
    s.from = std::max(firstAt + k0, kEepromAddress);
    s.to = std::min(firstAt + k1, kEepromAddress + kEepromBytes);
    return s;
  };
  return {within(base_ + address, 0, straight), within(base_ - straight, straight, count)};
}

void AddressScanner::takeEepromByte(std::string_view text, const HexRecord& record, long k,
                                    long address) {
  const int cellIndex = static_cast<int>((address - kEepromAddress) / 2);
  const int value = record.data(static_cast<int>(k));
  if ((address - kEepromAddress) % 2 == 1) {
    if (value != 0)
      out_.issues.push_back(
          {AddressIssue::Kind::highByte, lineOffset_, cellIndex, toHexPair(value)});
    return;
  }
  const std::string digits(text.substr(9 + 2 * static_cast<std::size_t>(k), 2));
  std::string& c = out_.cells[cellIndex];
  if (c.empty()) {
    c = digits;
  } else if (parseHex(c) != value) {
    out_.issues.push_back({AddressIssue::Kind::conflict, lineOffset_, cellIndex,
                           toHexPair(parseHex(c)) + " " + toHexPair(value)});
    return;
  }
  const int index = static_cast<int>(out_.records.size()) - 1;
  out_.places[cellIndex].push_back({lineOffset_ + 9 + 2 * k, index});
}

namespace {

// Whether any warning will name a line: otherwise the lines are not numbered at all.
bool linesNeeded(const AddressReading& r) {
  if (!r.issues.empty() || r.wordFormOffset >= 0 || r.wordEepromOffset >= 0) return true;
  for (int n = 0; n < r.listed.count; ++n) {
    const std::string& slot = r.listed.slots[n];
    if (recordChecksum(std::string_view(slot).substr(0, 41)) != upperCased(slot.substr(41, 2)))
      return true;
  }
  return false;
}

// Numbers the lines at the offsets the pass kept, in a second pass of the file: CR, LF and CR LF
// each end a line; the record list's lines end at CRs only.
void numberLines(int fd, AddressReading& r) {
  std::vector<long long> wanted;
  for (const AddressIssue& i : r.issues) wanted.push_back(i.offset);
  for (const EepromRecord& e : r.records) wanted.push_back(e.offset);
  for (int n = 0; n < r.listed.count; ++n) wanted.push_back(r.listedOffsets[n]);
  if (r.wordFormOffset >= 0) wanted.push_back(r.wordFormOffset);
  if (r.wordEepromOffset >= 0) wanted.push_back(r.wordEepromOffset);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::vector<long> lines(wanted.size()), dosLines(wanted.size());
  PageBlock block = allocatePageBlock(kInputBlock);
  long ends = 0, returns = 0;
  bool afterReturn = false;
  long long offset = 0;
  std::size_t next = 0;
  while (next < wanted.size()) {
    const std::size_t size = readSome(fd, block.get(), kInputBlock);
    if (size == 0) break;
    const char* data = block.get();
    for (std::size_t i = 0; i < size && next < wanted.size(); ++i) {
      while (next < wanted.size() && wanted[next] == offset + static_cast<long long>(i)) {
        lines[next] = ends + 1;
        dosLines[next] = returns + 1;
        ++next;
      }
      const char c = data[i];
      if (c == '\r') {
        ++ends;
        ++returns;
      } else if (c == '\n' && !afterReturn) {
        ++ends;
      }
      afterReturn = c == '\r';
    }
    offset += static_cast<long long>(size);
  }
  auto lineOf = [&](long long at, bool dos) {
    const std::size_t k = static_cast<std::size_t>(
        std::lower_bound(wanted.begin(), wanted.end(), at) - wanted.begin());
    return k < wanted.size() && wanted[k] == at ? (dos ? dosLines[k] : lines[k]) : 0;
  };
  for (AddressIssue& i : r.issues) i.line = lineOf(i.offset, false);
  for (EepromRecord& e : r.records) e.line = lineOf(e.offset, false);
  for (int n = 0; n < r.listed.count; ++n) r.listed.lines[n] = lineOf(r.listedOffsets[n], true);
  if (r.wordFormOffset >= 0) r.wordFormLine = lineOf(r.wordFormOffset, false);
  if (r.wordEepromOffset >= 0) r.wordEepromLine = lineOf(r.wordEepromOffset, false);
}

// The first NUL byte in a line whose first byte other than NUL is ":", up to its CR, LF or
// Ctrl-Z; NUL bytes right after a whole end record are padding. Lines numbered as numberLines
// does.
void findNulInRecord(int fd, AddressReading& r) {
  static constexpr std::string_view kEndRecord = ":00000001FF";
  PageBlock block = allocatePageBlock(kInputBlock);
  long ends = 0;
  bool afterReturn = false, record = false, started = false;
  long long leadingNul = -1;  // a NUL before the line's first other byte
  std::string head;           // the line's first bytes other than NUL
  long long offset = 0;
  const auto found = [&](long long at) {
    r.nulOffset = at;
    r.nulLine = ends + 1;
  };
  for (;;) {
    const std::size_t size = readSome(fd, block.get(), kInputBlock);
    if (size == 0) return;
    const char* data = block.get();
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      const long long at = offset + static_cast<long long>(i);
      if (c == kEndOfFile) return;
      if (c == '\r' || c == '\n') {
        if (c == '\r' || !afterReturn) ++ends;
        afterReturn = c == '\r';
        record = started = false;
        leadingNul = -1;
        head.clear();
        continue;
      }
      afterReturn = false;
      if (c != '\0') {
        if (!started) {
          record = c == ':';
          started = true;
          if (record && leadingNul >= 0) return found(leadingNul);
        }
        if (head.size() <= kEndRecord.size()) head += c;
        continue;
      }
      if (!started) {
        if (leadingNul < 0) leadingNul = at;
      } else if (record && upperCased(head) != kEndRecord) {
        return found(at);
      }
    }
    offset += static_cast<long long>(size);
  }
}

}  // namespace

long firstBrokenRecordLine(const std::string& name) {
  FileDescriptor file = openForReading(name);
  PageBlock block = allocatePageBlock(kInputBlock);
  std::string line;
  long number = 1;
  bool afterReturn = false;
  // Whether the line just ended begins with ":" and is no record; records end at the end record.
  bool ended = false;
  const auto broken = [&] {
    if (line.empty() || line[0] != ':') return false;
    if (upperCased(line) == ":00000001FF") ended = true;
    HexRecord record;
    return !ended && (line.size() > kLongestRecordLine ||
                      parseHexRecord(line, record) == RecordParse::notARecord);
  };
  for (;;) {
    const std::size_t size = readSome(file.get(), block.get(), kInputBlock);
    if (size == 0) return broken() ? number : 0;
    const char* data = block.get();
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == kEndOfFile) return broken() ? number : 0;
      if (c == '\n' && afterReturn) {
        afterReturn = false;
        continue;
      }
      afterReturn = c == '\r';
      if (c == '\r' || c == '\n') {
        if (broken()) return number;
        if (ended) return 0;
        ++number;
        line.clear();
      } else if (line.size() <= kLongestRecordLine) {
        line += c;
      }
    }
  }
}

AddressReading readByAddress(const std::string& name, const BlockDone& onBlock,
                             bool* dataAfterEnd) {
  return readByAddress(openerOf(name), onBlock, dataAfterEnd);
}

AddressReading readByAddress(const FileOpener& open, const BlockDone& onBlock, bool* dataAfterEnd) {
  if (dataAfterEnd != nullptr) *dataAfterEnd = false;
  struct stat status {};
  FileDescriptor file = open(status);
  PageBlock block = allocatePageBlock(kInputBlock);
  AddressScanner scanner;
  scanner.reading().listed.stamp = stampOf(file.get());
  for (;;) {
    const std::size_t size = readSome(file.get(), block.get(), kInputBlock);
    if (size == 0) break;
    if (!scanner.block(block.get(), size)) {
      if (dataAfterEnd != nullptr) {
        const char* data = block.get();
        const auto end = static_cast<std::size_t>(std::find(data, data + size, kEndOfFile) - data);
        *dataAfterEnd = dataFollows(file.get(), block.get(), data, end, size);
      }
      break;
    }
    if (onBlock) onBlock();
  }
  AddressReading& reading = scanner.finish();
  if (reading.listNeedsOwnPass) {
    FileDescriptor again = open(status);
    findNulInRecord(again.get(), reading);
    again.close();
  }
  if (linesNeeded(reading)) {
    FileDescriptor again = open(status);
    numberLines(again.get(), reading);
    again.close();
  }
  file.close();
  return std::move(reading);
}

}  // namespace vx
