// The DOS line rules of the image file, applied while streaming: no line is ever held whole.
#include "image/line_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/safe_file.h"

namespace vx {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kNul = '\0';
constexpr char kEndOfFile = '\x1A';

bool isSpecial(char c) {
  return c == kCarriageReturn || c == kNul || c == kEndOfFile;
}

// The CR, NUL and Ctrl-Z bytes of a block as a bit mask per 64 bytes: finding the next line end
// costs a bit scan, not a search of its own for every one of an image's short lines.
class SpecialBytes {
 public:
  SpecialBytes(const char* data, std::size_t size) : data_(data), size_(size) {}

  // The first position from `at` on that holds a CR, a NUL or a Ctrl-Z, or `size`.
  std::size_t next(std::size_t at) {
    std::size_t base = at & ~kChunkMask;
    if (base != base_) load(base);
    std::uint64_t hits = mask_ & (~std::uint64_t{0} << (at - base));
    while (hits == 0) {
      base += kChunk;
      if (base >= size_) return size_;
      load(base);
      hits = mask_;
    }
    return base + static_cast<std::size_t>(__builtin_ctzll(hits));
  }

 private:
  static constexpr std::size_t kChunk = 64;
  static constexpr std::size_t kChunkMask = kChunk - 1;

  void load(std::size_t base) {
    base_ = base;
    if (base + kChunk > size_) {  // the block's last bytes: only those that were read
      mask_ = 0;
      for (std::size_t i = base; i < size_; ++i)
        if (isSpecial(data_[i])) mask_ |= std::uint64_t{1} << (i - base);
      return;
    }
#if defined(__SSE2__)
    const __m128i returns = _mm_set1_epi8(kCarriageReturn);
    const __m128i nuls = _mm_setzero_si128();
    const __m128i ends = _mm_set1_epi8(kEndOfFile);
    std::uint64_t mask = 0;
    for (std::size_t part = 0; part < kChunk; part += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + base + part));
      __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, returns), _mm_cmpeq_epi8(v, nuls)),
                                  _mm_cmpeq_epi8(v, ends));
      mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << part;
    }
    mask_ = mask;
#else
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < kChunk; ++i)
      if (isSpecial(data_[base + i])) mask |= std::uint64_t{1} << i;
    mask_ = mask;
#endif
  }

  const char* data_;
  std::size_t size_;
  std::size_t base_ = ~std::size_t{0};
  std::uint64_t mask_ = 0;
};

bool isPadding(char c) {
  return c == kEndOfFile || c == kNul || c == kCarriageReturn || c == kLineFeed || c == ' ' ||
         c == '\t';
}

// Reads on from `data + at` to the end of the file, looking for anything that is not padding.
bool findDataAfterEnd(int fd, char* block, const char* data, std::size_t at, std::size_t size) {
  for (;;) {
    for (; at < size; ++at)
      if (!isPadding(data[at])) return true;
    size = readSome(fd, block, kInputBlock);
    if (size == 0) return false;
    data = block;
    at = 0;
  }
}

// A whole line that lies in the block, ended by a CR. For a sink that wants only records, a line
// that cannot be one is counted instead of handed over.
template <bool kRecordsOnly>
struct WholeLine {
  LineSink& sink;
  long passed = 0;

  void operator()(std::string_view line) {
    if constexpr (kRecordsOnly) {
      if (!isSelectedRecord(line)) {
        ++passed;
        return;
      }
      settle();
    }
    sink.line(line);
  }
  // Hands on the count of lines passed over before anything else reaches the sink.
  void settle() {
    if (passed == 0) return;
    sink.passedOver(passed);
    passed = 0;
  }
};

// The CRs in [from, to): each ends one line.
std::size_t countReturns(const char* data, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  std::size_t at = from;
#if defined(__SSE2__)
  // Each lane counts its CRs up to 255 times 16 bytes, then the lanes are summed: no popcount
  // instruction is assumed.
  const __m128i returns = _mm_set1_epi8(kCarriageReturn);
  const __m128i zero = _mm_setzero_si128();
  while (at + 16 <= to) {
    __m128i lanes = zero;
    for (int round = 0; round < 255 && at + 16 <= to; ++round, at += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, returns));
    }
    __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; at < to; ++at) count += data[at] == kCarriageReturn ? 1 : 0;
  return count;
}

// Whether the selected record could begin at `at`: ":" there and "42" as its address's first
// digits. Rare in an image, so it is what the search looks for.
bool mayBeRecord(const char* data, std::size_t at) {
  return data[at] == kRecordStart[0] && data[at + 3] == kRecordStart[3] &&
         data[at + 4] == kRecordStart[4];
}

// The search for records goes in steps of 64 bytes: a position that may begin one has ":" there
// and "42" three bytes on, the first digits of its address. A step scan goes on from `at` while
// the step's loads (68 bytes) stay before `end` and adds the CRs of every step it passes to
// `returns`. It stops at the first step that holds a NUL or a Ctrl-Z (`special` set, the mask 0)
// or such a position (their mask), with `at` at that step; 0 when it reached the end.
using StepScan = std::uint64_t (*)(const char* data, std::size_t& at, std::size_t end,
                                   std::size_t& returns, bool& special);
constexpr std::size_t kStep = 64;
constexpr std::size_t kStepReach = kStep + 4;

#if defined(__SSE2__)
std::uint64_t scanStepsSse2(const char* data, std::size_t& at, std::size_t end,
                            std::size_t& returns, bool& special) {
  const __m128i crs = _mm_set1_epi8(kCarriageReturn);
  const __m128i ends = _mm_set1_epi8(kEndOfFile);
  const __m128i colons = _mm_set1_epi8(kRecordStart[0]);
  const __m128i fours = _mm_set1_epi8(kRecordStart[3]);
  const __m128i twos = _mm_set1_epi8(kRecordStart[4]);
  const __m128i zero = _mm_setzero_si128();
  auto load = [&](std::size_t offset) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + offset));
  };
  while (at + kStepReach <= end) {
    // CRs in byte lanes, a lane gaining at most 4 a step: summed every 63 steps.
    __m128i lanes = zero;
    std::uint64_t mask = 0;
    for (int steps = 0; steps < 63 && at + kStepReach <= end; ++steps) {
      __m128i stepReturns = zero;
      __m128i specials = zero;
      __m128i hits[4];
      for (std::size_t part = 0; part < 4; ++part) {
        __m128i v = load(16 * part);
        stepReturns = _mm_sub_epi8(stepReturns, _mm_cmpeq_epi8(v, crs));
        specials =
            _mm_or_si128(specials, _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, ends)));
        hits[part] = _mm_and_si128(_mm_cmpeq_epi8(v, colons),
                                   _mm_and_si128(_mm_cmpeq_epi8(load(16 * part + 3), fours),
                                                 _mm_cmpeq_epi8(load(16 * part + 4), twos)));
      }
      // One test for the usual step, which holds neither.
      __m128i any = _mm_or_si128(_mm_or_si128(hits[0], hits[1]), _mm_or_si128(hits[2], hits[3]));
      if (_mm_movemask_epi8(_mm_or_si128(any, specials)) != 0) {
        if (_mm_movemask_epi8(specials) != 0) {
          special = true;
        } else {
          for (std::size_t part = 0; part < 4; ++part)
            mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits[part])))
                    << (16 * part);
        }
        break;
      }
      lanes = _mm_add_epi8(lanes, stepReturns);
      at += kStep;
    }
    __m128i sums = _mm_sad_epu8(lanes, zero);
    returns += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    if (special || mask != 0) return mask;
  }
  return 0;
}
#endif

std::uint64_t scanStepsPlain(const char* data, std::size_t& at, std::size_t end,
                             std::size_t& returns, bool& special) {
  for (; at + kStepReach <= end; at += kStep) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < kStep; ++i) {
      if (data[at + i] == kNul || data[at + i] == kEndOfFile) {
        special = true;
        return 0;
      }
      if (mayBeRecord(data, at + i)) mask |= std::uint64_t{1} << i;
    }
    if (mask != 0) return mask;
    returns += countReturns(data, at, at + kStep);
  }
  return 0;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same with 32 bytes a load, on processors that have AVX2.
__attribute__((target("avx2"))) std::uint64_t scanStepsAvx2(const char* data, std::size_t& at,
                                                            std::size_t end, std::size_t& returns,
                                                            bool& special) {
  const __m256i crs = _mm256_set1_epi8(kCarriageReturn);
  const __m256i colons = _mm256_set1_epi8(kRecordStart[0]);
  const __m256i fours = _mm256_set1_epi8(kRecordStart[3]);
  const __m256i twos = _mm256_set1_epi8(kRecordStart[4]);
  const __m256i zero = _mm256_setzero_si256();
  // A byte is NUL or Ctrl-Z when the entry for its low half is the byte itself; the entries
  // for every other low half match no byte, nor do bytes above 127, which look up zero.
  const __m256i specialOf =
      _mm256_setr_epi8(kNul, -1, -1, -1, -1, -1, -1, -1, -1, -1, kEndOfFile, -1, -1, -1, -1, -1,  //
                       kNul, -1, -1, -1, -1, -1, -1, -1, -1, -1, kEndOfFile, -1, -1, -1, -1, -1);
  std::size_t here = at;  // kept out of memory: a store through `at` could alias the data
  auto load = [&](std::size_t offset) __attribute__((target("avx2"))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + here + offset));
  };
  std::uint64_t mask = 0;
  while (here + kStepReach <= end && !special && mask == 0) {
    // CRs in byte lanes, a lane gaining at most 2 a step: summed every 127 steps.
    __m256i lanes = zero;
    for (int steps = 0; steps < 127 && here + kStepReach <= end; ++steps) {
      const __m256i first = load(0), second = load(32);
      const __m256i specials =
          _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(specialOf, first), first),
                          _mm256_cmpeq_epi8(_mm256_shuffle_epi8(specialOf, second), second));
      // A colon with the 4 of :1042 three bytes on: rare enough to look closer at.
      const __m256i firstNear =
          _mm256_and_si256(_mm256_cmpeq_epi8(first, colons), _mm256_cmpeq_epi8(load(3), fours));
      const __m256i secondNear =
          _mm256_and_si256(_mm256_cmpeq_epi8(second, colons), _mm256_cmpeq_epi8(load(35), fours));
      // One test for the usual step, which holds neither.
      const __m256i any = _mm256_or_si256(specials, _mm256_or_si256(firstNear, secondNear));
      if (!_mm256_testz_si256(any, any)) {
        if (!_mm256_testz_si256(specials, specials)) {
          special = true;
          break;
        }
        const __m256i firstHits = _mm256_and_si256(firstNear, _mm256_cmpeq_epi8(load(4), twos));
        const __m256i secondHits = _mm256_and_si256(secondNear, _mm256_cmpeq_epi8(load(36), twos));
        mask = static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(firstHits))) |
               static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(secondHits)))
                   << 32;
        if (mask != 0) break;
      }
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(first, crs));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(second, crs));
      here += kStep;
    }
    const __m256i sums = _mm256_sad_epu8(lanes, zero);
    returns += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
               static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
               static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
               static_cast<std::size_t>(_mm256_extract_epi64(sums, 3));
  }
  at = here;
  return special ? 0 : mask;
}
#endif

// The step scan for `search`, or nullptr where this build or processor lacks it.
StepScan stepScanFor(RecordSearch search) {
  switch (search) {
    case RecordSearch::plain:
      return scanStepsPlain;
    case RecordSearch::sse2:
#if defined(__SSE2__)
      return scanStepsSse2;
#else
      return nullptr;
#endif
    case RecordSearch::avx2:
#if defined(__GNUC__) && defined(__x86_64__)
      if (__builtin_cpu_supports("avx2")) return scanStepsAvx2;
#endif
      return nullptr;
  }
  return nullptr;
}

RecordSearch& chosenSearch() {
  static RecordSearch search = fastestRecordSearch();
  return search;
}

StepScan& chosenStepScan() {
  static StepScan scan = stepScanFor(chosenSearch());
  return scan;
}

constexpr std::size_t kNothingDone = ~std::size_t{0};

// Hands the selected records among the lines from `from` (a line start) through the CR at
// `lastReturn` to `whole`, and counts the others, without a step per line. A NUL or a Ctrl-Z
// changes what the lines around it are: the search stops at the last line end before it, which
// it returns, and leaves the rest to the scan by lines; kNothingDone when that is before `from`.
std::size_t recordsUpTo(const char* data, std::size_t from, std::size_t lastReturn,
                        WholeLine<true>& whole) {
  const StepScan scanSteps = chosenStepScan();
  const std::size_t end = lastReturn + 1;
  std::size_t at = from;
  std::size_t returns = 0;                   // the CRs in [from, at): every one ends a line
  std::size_t handed = 0;                    // of those lines, the ones the sink has been told of
  std::size_t lastRecordEnd = kNothingDone;  // the CR of the last record handed over
  auto check = [&](std::size_t start) {
    if (start + kRecordLength > lastReturn || data[start + kRecordLength] != kCarriageReturn)
      return;
    if (std::string_view(data + start, kRecordStart.size()) != kRecordStart) return;
    bool lineStart =
        start == from || data[start - 1] == kCarriageReturn ||
        (data[start - 1] == kLineFeed && start - 1 > from && data[start - 2] == kCarriageReturn);
    if (!lineStart) return;
    for (std::size_t i = start; i < start + kRecordLength; ++i)
      if (isSpecial(data[i])) return;
    std::size_t before = returns + countReturns(data, at, start);
    whole.passed += static_cast<long>(before - handed);
    whole(std::string_view(data + start, kRecordLength));
    handed = before + 1;
    lastRecordEnd = start + kRecordLength;
  };
  // Ends the search before the NUL or Ctrl-Z in the bytes from `at` on.
  auto stopBeforeSpecial = [&]() -> std::size_t {
    std::size_t stop = at;
    while (stop > from && data[stop - 1] != kCarriageReturn) --stop;
    if (stop == from) {
      if (lastRecordEnd == kNothingDone) return kNothingDone;
      stop = lastRecordEnd;
    } else {
      stop = lastRecordEnd != kNothingDone && lastRecordEnd >= stop ? lastRecordEnd : stop - 1;
    }
    // A record handed over may end beyond `at`; then its CR is the stop and counts too.
    if (stop >= at) returns += countReturns(data, at, stop + 1);
    whole.passed += static_cast<long>(returns - handed);
    return stop;
  };
  for (;;) {
    bool special = false;
    std::uint64_t mask = scanSteps(data, at, end, returns, special);
    if (special) return stopBeforeSpecial();
    if (mask == 0) break;
    for (; mask != 0; mask &= mask - 1) check(at + static_cast<std::size_t>(__builtin_ctzll(mask)));
    returns += countReturns(data, at, at + kStep);
    at += kStep;
  }
  for (; at < end; ++at) {
    if (data[at] == kNul || data[at] == kEndOfFile) return stopBeforeSpecial();
    if (at + 5 <= end && mayBeRecord(data, at)) check(at);
    if (data[at] == kCarriageReturn) ++returns;
  }
  whole.passed += static_cast<long>(returns - handed);
  return lastReturn;
}

// The position of the last CR of a block, or `size` when it holds none.
std::size_t lastReturnIn(const char* data, std::size_t size) {
  std::size_t back = size;  // the last line end lies a line's length from the end
  while (back > 0 && data[back - 1] != kCarriageReturn) --back;
  return back > 0 ? back - 1 : size;
}

// One pass over a file by the DOS line rules, block by block.
template <bool kRecordsOnly>
class DosScan {
 public:
  DosScan(int fd, LineSink& sink, bool* dataAfterEnd)
      : fd_(fd), sink_(sink), dataAfterEnd_(dataAfterEnd), whole_{sink} {}

  void run() {
    if (dataAfterEnd_ != nullptr) *dataAfterEnd_ = false;
    for (;;) {
      const std::size_t size = readSome(fd_, block_.get(), kInputBlock);
      if (size == 0) break;
      if (!scanBlock(block_.get(), size)) return;
      whole_.settle();
      sink_.blockDone();
    }
    whole_.settle();
    if (lineOpen_) sink_.end();
  }

 private:
  // False once a Ctrl-Z has ended the file.
  bool scanBlock(const char* data, std::size_t size) {
    data_ = data;
    size_ = size;
    at_ = 0;
    SpecialBytes specials(data, size);
    if (afterReturn_) {
      afterReturn_ = false;
      if (data[0] == kLineFeed) at_ = 1;
    }
    // Where the search for records without a step per line ends.
    std::size_t lastReturn = kRecordsOnly ? lastReturnIn(data, size) : size;
    while (at_ < size) {
      if constexpr (kRecordsOnly) {
        if (!lineOpen_ && at_ <= lastReturn && lastReturn < size) {
          const std::size_t stop = recordsUpTo(data, at_, lastReturn, whole_);
          lastReturn = size;
          if (stop != kNothingDone) pastLineEnd(stop);
          continue;
        }
      }
      const std::size_t special = specials.next(at_);
      if (!lineOpen_ && special < size && data[special] == kCarriageReturn) {
        whole_(std::string_view(data + at_, special - at_));
        pastLineEnd(special);
        continue;
      }
      whole_.settle();
      if (special > at_) {
        sink_.text(std::string_view(data + at_, special - at_));
        lineOpen_ = true;
      }
      if (special == size) break;
      if (!takeSpecial(special)) return false;
    }
    return true;
  }

  // The CR, NUL or Ctrl-Z at `special`, which ends a line begun in pieces or is dropped.
  bool takeSpecial(std::size_t special) {
    at_ = special + 1;
    switch (data_[special]) {
      case kEndOfFile:
        if (lineOpen_) sink_.end();
        if (dataAfterEnd_ != nullptr)
          *dataAfterEnd_ = findDataAfterEnd(fd_, block_.get(), data_, at_, size_);
        return false;
      case kCarriageReturn:
        sink_.end();
        lineOpen_ = false;
        pastLineEnd(special);
        return true;
      default:  // NUL: dropped
        return true;
    }
  }

  // Past the CR at `cr`, and past an LF right after it, which belongs to the line end.
  void pastLineEnd(std::size_t cr) {
    at_ = cr + 1;
    if (at_ == size_) {
      afterReturn_ = true;
    } else if (data_[at_] == kLineFeed) {
      ++at_;
    }
  }

  int fd_;
  LineSink& sink_;
  bool* dataAfterEnd_;
  PageBlock block_ = allocatePageBlock(kInputBlock);
  WholeLine<kRecordsOnly> whole_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  bool lineOpen_ = false;     // the current line has characters
  bool afterReturn_ = false;  // the last byte seen was the CR of a line end
};

}  // namespace

RecordSearch fastestRecordSearch() {
  for (RecordSearch search : {RecordSearch::avx2, RecordSearch::sse2})
    if (stepScanFor(search) != nullptr) return search;
  return RecordSearch::plain;
}

bool useRecordSearch(RecordSearch search) {
  StepScan scan = stepScanFor(search);
  if (scan == nullptr) return false;
  chosenStepScan() = scan;
  chosenSearch() = search;
  return true;
}

RecordSearch recordSearchInUse() {
  return chosenSearch();
}

void scanLines(int fd, LineSink& sink, bool* dataAfterEnd) {
  if (sink.recordsOnly()) {
    DosScan<true>(fd, sink, dataAfterEnd).run();
  } else {
    DosScan<false>(fd, sink, dataAfterEnd).run();
  }
}

std::string_view LineHead::take(std::string_view piece) {
  std::size_t room = sizeof data_ - size_;
  std::size_t n = piece.size() < room ? piece.size() : room;
  if (n != 0) std::memcpy(data_ + size_, piece.data(), n);
  size_ += n;
  piece.remove_prefix(n);
  return piece;
}

}  // namespace vx
