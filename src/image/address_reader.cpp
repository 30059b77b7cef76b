// Reads an Intel HEX image by address: records of any length at any address, any line ends.
#include "image/address_reader.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/hex_record.h"
#include "image/line_scanner.h"
#include "image/safe_file.h"
#include "text/number_text.h"

namespace vx {

namespace {

constexpr std::size_t kChunk = 64;
// The longest line that can be a record: ":", 255 data bytes and five more.
constexpr std::size_t kLongestRecordLine = 1 + 2 * 260 + 1;
constexpr char kEndOfFile = '\x1A';

using Masks = ChunkMasks;

// The masks of `n` bytes (at most 64), one byte at a time; `readable` bytes from `p` on may be
// looked at (at least n).
Masks masksPlain(const char* p, std::size_t n, std::size_t readable) {
  Masks m;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (i + 3 >= readable || p[i + 3] == '2' || p[i + 3] == '4' || p[i + 1] == '0') m.maybe |= bit;
    switch (p[i]) {
      case '\n':
        m.lf |= bit;
        break;
      case '\r':
        m.cr |= bit;
        break;
      case ':':
        m.colon |= bit;
        break;
      case '\0':
      case kEndOfFile:
        m.special |= bit;
        break;
      default:
        break;
    }
  }
  return m;
}

#if defined(__SSE2__)
Masks masksSse2(const char* p) {
  const __m128i lfs = _mm_set1_epi8('\n'), crs = _mm_set1_epi8('\r'), colons = _mm_set1_epi8(':');
  const __m128i nuls = _mm_setzero_si128(), ends = _mm_set1_epi8(kEndOfFile);
  const __m128i zeros = _mm_set1_epi8('0'), twos = _mm_set1_epi8('2'), fours = _mm_set1_epi8('4');
  Masks m;
  for (std::size_t part = 0; part < kChunk; part += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + part));
    auto bits = [&](__m128i hits) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << part;
    };
    m.lf |= bits(_mm_cmpeq_epi8(v, lfs));
    m.cr |= bits(_mm_cmpeq_epi8(v, crs));
    m.colon |= bits(_mm_cmpeq_epi8(v, colons));
    m.special |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, nuls), _mm_cmpeq_epi8(v, ends)));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + part + 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + part + 3));
    m.maybe |=
        bits(_mm_or_si128(_mm_cmpeq_epi8(next, zeros),
                          _mm_or_si128(_mm_cmpeq_epi8(third, twos), _mm_cmpeq_epi8(third, fours))));
  }
  return m;
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"), always_inline)) inline Masks masksAvx2(const char* p) {
  const __m256i lfs = _mm256_set1_epi8('\n'), crs = _mm256_set1_epi8('\r');
  const __m256i colons = _mm256_set1_epi8(':');
  const __m256i nuls = _mm256_setzero_si256(), ends = _mm256_set1_epi8(kEndOfFile);
  const __m256i zeros = _mm256_set1_epi8('0'), twos = _mm256_set1_epi8('2');
  const __m256i fours = _mm256_set1_epi8('4');
  Masks m;
  for (std::size_t part = 0; part < kChunk; part += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + part));
    auto bits = [&](__m256i hits) __attribute__((target("avx2"))) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(hits))) << part;
    };
    m.lf |= bits(_mm256_cmpeq_epi8(v, lfs));
    m.cr |= bits(_mm256_cmpeq_epi8(v, crs));
    m.colon |= bits(_mm256_cmpeq_epi8(v, colons));
    m.special |= bits(_mm256_or_si256(_mm256_cmpeq_epi8(v, nuls), _mm256_cmpeq_epi8(v, ends)));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + part + 1));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + part + 3));
    m.maybe |= bits(_mm256_or_si256(
        _mm256_cmpeq_epi8(next, zeros),
        _mm256_or_si256(_mm256_cmpeq_epi8(third, twos), _mm256_cmpeq_epi8(third, fours))));
  }
  return m;
}
// The function pointer's form of the same.
__attribute__((target("avx2"))) Masks masksAvx2Call(const char* p) {
  return masksAvx2(p);
}
#endif

using WholeChunk = Masks (*)(const char*);

Masks wholeChunkPlain(const char* p) {
  return masksPlain(p, kChunk, kChunk + 3);
}

WholeChunk wholeChunkFor(RecordSearch search) {
  switch (search) {
    case RecordSearch::avx2:
#if defined(__GNUC__) && defined(__x86_64__)
      if (__builtin_cpu_supports("avx2")) return masksAvx2Call;
#endif
      break;
    case RecordSearch::sse2:
#if defined(__SSE2__)
      return masksSse2;
#endif
      break;
    case RecordSearch::plain:
      break;
  }
  return wholeChunkPlain;
}

std::uint64_t below(std::size_t bit) {
  return bit >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bit) - 1;
}

std::string addressText(int address) {
  std::string text = toHex(address);
  return std::string(text.size() < 4 ? 4 - text.size() : 0, '0') + text + "h";
}

bool isPadding(char c) {
  return c == kEndOfFile || c == '\0' || c == '\r' || c == '\n' || c == ' ' || c == '\t';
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
                                                                 Masks m) {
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
  const bool prevEnds = prev1_ == '\r' || prev1_ == '\n';
  const std::uint64_t starts = ((m.cr | m.lf) << 1) | (prevEnds ? 1 : 0);
  const std::uint64_t lineStarts = m.colon & starts;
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
  whole_ = wholeChunkFor(recordSearchInUse());
#if defined(__GNUC__) && defined(__x86_64__)
  if (whole_ == masksAvx2Call) {
    scanAvx2(data, size);
  } else
#endif
  {
    for (std::size_t at = 0; at < size && !ended_; at += kChunk) {
      const std::size_t n = size - at < kChunk ? size - at : kChunk;
      chunk(data, at, n, size,
            at + kChunk + 3 <= size ? whole_(data + at) : masksPlain(data + at, n, size - at));
    }
  }
  blockOffset_ += static_cast<long long>(size);
  return !ended_;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same on processors with AVX2, in steps of 64 bytes: the usual step holds no record worth
// reading and no NUL or Ctrl-Z and is passed over with one test; a step that holds one is taken by
// the chunk loop above.
__attribute__((target("avx2"))) void AddressScanner::scanAvx2(const char* data, std::size_t size) {
  const __m256i colons = _mm256_set1_epi8(':'), zeros = _mm256_set1_epi8('0');
  const __m256i twos = _mm256_set1_epi8('2'), fours = _mm256_set1_epi8('4');
  auto load = [data](std::size_t at) __attribute__((target("avx2"))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
  };
  // A byte is NUL or Ctrl-Z when the entry for its low half is the byte itself; the entries for
  // every other low half match no byte, nor do bytes above 127, which look up zero.
  const __m256i specialOf =
      _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, kEndOfFile, -1, -1, -1, -1, -1,  //
                       0, -1, -1, -1, -1, -1, -1, -1, -1, -1, kEndOfFile, -1, -1, -1, -1, -1);
  auto special = [specialOf](__m256i a) __attribute__((target("avx2"))) {
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(specialOf, a), a);
  };
  std::size_t at = 0;
  while (at < size && !ended_) {
    // Two loops, as the upper address decides what is worth reading; a step that stops either
    // goes to the chunk loop, which may change the upper address.
    if (!everyRecord_ && base_ != 0) {
      // Under another upper address: only address and end records (load address 0000) and the
      // record list's lines (":1042").
      while (at + kChunk + 4 <= size) {
        const __m256i a0 = load(at), a1 = load(at + 32);
        auto maybe = [&](__m256i a, std::size_t from) __attribute__((target("avx2"))) {
          const __m256i t = load(from + 3), f = load(from + 4);
          const __m256i control =
              _mm256_and_si256(_mm256_cmpeq_epi8(t, zeros), _mm256_cmpeq_epi8(f, zeros));
          const __m256i listed =
              _mm256_and_si256(_mm256_cmpeq_epi8(t, fours), _mm256_cmpeq_epi8(f, twos));
          return _mm256_and_si256(_mm256_cmpeq_epi8(a, colons), _mm256_or_si256(control, listed));
        };
        const __m256i any = _mm256_or_si256(_mm256_or_si256(special(a0), special(a1)),
                                            _mm256_or_si256(maybe(a0, at), maybe(a1, at + 32)));
        if (!_mm256_testz_si256(any, any)) break;
        at += kChunk;
      }
    } else if (!everyRecord_) {
      while (at + kChunk + 4 <= size) {
        const __m256i a0 = load(at), a1 = load(at + 32);
        auto maybe = [&](__m256i a, std::size_t from) __attribute__((target("avx2"))) {
          const __m256i n = load(from + 1), t = load(from + 3);
          const __m256i addressed =
              _mm256_or_si256(_mm256_cmpeq_epi8(t, twos), _mm256_cmpeq_epi8(t, fours));
          return _mm256_and_si256(_mm256_cmpeq_epi8(a, colons),
                                  _mm256_or_si256(_mm256_cmpeq_epi8(n, zeros), addressed));
        };
        const __m256i any = _mm256_or_si256(_mm256_or_si256(special(a0), special(a1)),
                                            _mm256_or_si256(maybe(a0, at), maybe(a1, at + 32)));
        if (!_mm256_testz_si256(any, any)) break;
        at += kChunk;
      }
    }
    if (at >= size) break;
    if (at >= 2) {
      prev1_ = data[at - 1];
      prev2_ = data[at - 2];
    }
    const std::size_t n = size - at < kChunk ? size - at : kChunk;
    chunk(data, at, n, size,
          at + kChunk + 3 <= size ? masksAvx2(data + at) : masksPlain(data + at, n, size - at));
    at += n;
  }
}
#endif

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
  const bool control = d1 == '0' && (d2 == '0' || d2 == '2') && d3 == '0' && d4 == '0';
  const bool near = base_ == 0 && ((d3 == '4' && (d4 == '1' || d4 == '2')) ||
                                   (d3 == '2' && (d4 == '0' || d4 == '1')));
  const bool listLike = d1 == '1' && d2 == '0' && d3 == '4' && d4 == '2';
  return control || near || listLike;
}

void AddressScanner::takeLine(std::string_view text, char end) {
  // The same choice for a line that ran into the next block as for any other.
  if (text.size() < 5 || !worthReading(text.data())) return;
  // The record list's rule: 43 characters beginning ":1042" that a CR, the end or a Ctrl-Z ends.
  bool slotted = false;
  if (dosStart_ && end != '\n' && isSelectedRecord(text) &&
      text.find('\0') == std::string_view::npos) {
    ImageRecords& l = out_.listed;
    ++l.selectedLines;
    if (l.count < kEepromRecords) {
      l.lines[l.count] = 0;
      l.slots[l.count] = text;
      out_.listedOffsets[l.count] = lineOffset_;
      ++l.count;
      slotted = true;
    }
  }
  if (dosStart_ && end == '\n' && text.size() < kRecordLength && text.starts_with(kRecordStart))
    out_.listNeedsOwnPass = true;
  const std::string_view record = text;
  // Blanks after a record make it no record here, yet some programmers take it all the same:
  // at the EEPROM's addresses the chip might get bytes that the editor never saw.
  if (const std::size_t kept = record.find_last_not_of(" \t");
      kept != std::string_view::npos && kept + 1 < record.size() &&
      reachesEeprom(record.substr(0, kept + 1))) {
    note(AddressIssue::Kind::blankedRecord);
    return;
  }
  HexRecord parsed;
  switch (parseHexRecord(record, parsed)) {
    case RecordParse::notARecord:
      note(AddressIssue::Kind::notARecord);
      return;
    case RecordParse::wordCounted:
      noteWordForm(parsed.address());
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
  const long first = base_ + head.address();
  return first < kEepromAddress + kEepromBytes && first + head.count() > kEepromAddress;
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
  const long from = first > kEepromAddress ? first : kEepromAddress;
  const long to = std::min(first + record.count(), kEepromAddress + kEepromBytes);
  if (from >= to) {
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
  for (long a = from; a < to; ++a) takeEepromByte(text, record, a - first, a);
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
  if (!r.issues.empty() || r.wordFormOffset >= 0) return true;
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
}

}  // namespace

AddressReading readByAddress(const std::string& name, const BlockDone& onBlock,
                             bool* dataAfterEnd) {
  if (dataAfterEnd != nullptr) *dataAfterEnd = false;
  FileDescriptor file = openForReading(name);
  PageBlock block = allocatePageBlock(kInputBlock);
  AddressScanner scanner;
  scanner.reading().listed.stamp = stampOf(file.get());
  for (;;) {
    const std::size_t size = readSome(file.get(), block.get(), kInputBlock);
    if (size == 0) break;
    if (!scanner.block(block.get(), size)) {
      if (dataAfterEnd != nullptr) {
        const char* data = block.get();
        std::size_t at = static_cast<std::size_t>(std::find(data, data + size, kEndOfFile) - data);
        std::size_t n = size;
        for (;;) {
          for (; at < n; ++at)
            if (!isPadding(data[at])) {
              *dataAfterEnd = true;
              break;
            }
          if (*dataAfterEnd) break;
          n = readSome(file.get(), block.get(), kInputBlock);
          if (n == 0) break;
          at = 0;
        }
      }
      break;
    }
    if (onBlock) onBlock();
  }
  AddressReading& reading = scanner.finish();
  if (linesNeeded(reading)) {
    FileDescriptor again = openForReading(name);
    numberLines(again.get(), reading);
    again.close();
  }
  file.close();
  return std::move(reading);
}

}  // namespace vx
