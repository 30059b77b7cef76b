// Where the bytes the readers look for lie, 64 at a time: the one home of the vector code.
#include "image/byte_search.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vx {

namespace {

constexpr char kEndOfFile = '\x1A';

// The masks of `n` bytes (at most 64), one byte at a time; `readable` bytes from `p` on may be
// looked at (at least n).
ChunkMasks masksPlain(const char* p, std::size_t n, std::size_t readable) {
  ChunkMasks m;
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

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) ChunkMasks masksAvx2(const char* p) {
  const __m256i lfs = _mm256_set1_epi8('\n'), crs = _mm256_set1_epi8('\r');
  const __m256i colons = _mm256_set1_epi8(':');
  const __m256i nuls = _mm256_setzero_si256(), ends = _mm256_set1_epi8(kEndOfFile);
  const __m256i zeros = _mm256_set1_epi8('0'), twos = _mm256_set1_epi8('2');
  const __m256i fours = _mm256_set1_epi8('4');
  ChunkMasks m;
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

// The steps that hold nothing `sought` and no NUL or Ctrl-Z, passed over with one test each.
__attribute__((target("avx2"))) std::size_t skipAvx2(const char* data, std::size_t at,
                                                     std::size_t size, SoughtRecords sought,
                                                     bool loneCr) {
  const __m256i colons = _mm256_set1_epi8(':'), zeros = _mm256_set1_epi8('0');
  const __m256i twos = _mm256_set1_epi8('2'), fours = _mm256_set1_epi8('4');
  auto load = [data](std::size_t offset) __attribute__((target("avx2"))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + offset));
  };
  // A byte is NUL or Ctrl-Z when the entry for its low half is the byte itself; the entries for
  // every other low half match no byte, nor do bytes above 127, which look up zero.
  const __m256i specialOf =
      _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, kEndOfFile, -1, -1, -1, -1, -1,  //
                       0, -1, -1, -1, -1, -1, -1, -1, -1, -1, kEndOfFile, -1, -1, -1, -1, -1);
  auto special = [specialOf](__m256i a) __attribute__((target("avx2"))) {
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(specialOf, a), a);
  };
  // Under another upper address: only address and end records (load address 0000) and the
  // record list's lines (":1042").
  auto controlOrListed = [&](__m256i a, std::size_t from) __attribute__((target("avx2"))) {
    const __m256i t = load(from + 3), f = load(from + 4);
    const __m256i control =
        _mm256_and_si256(_mm256_cmpeq_epi8(t, zeros), _mm256_cmpeq_epi8(f, zeros));
    const __m256i listed =
        _mm256_and_si256(_mm256_cmpeq_epi8(t, fours), _mm256_cmpeq_epi8(f, twos));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, colons), _mm256_or_si256(control, listed));
  };
  auto nearEeprom = [&](__m256i a, std::size_t from) __attribute__((target("avx2"))) {
    const __m256i n = load(from + 1), t = load(from + 3);
    const __m256i addressed =
        _mm256_or_si256(_mm256_cmpeq_epi8(t, twos), _mm256_cmpeq_epi8(t, fours));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, colons),
                            _mm256_or_si256(_mm256_cmpeq_epi8(n, zeros), addressed));
  };
  // A line start that is neither ":" nor a line end: a line that is no record.
  const __m256i crs = _mm256_set1_epi8('\r'), lfs = _mm256_set1_epi8('\n');
  auto oddStart = [&](__m256i a, std::size_t from) __attribute__((target("avx2"))) {
    const __m256i before = load(from - 1);
    const __m256i start =
        _mm256_or_si256(_mm256_cmpeq_epi8(before, crs), _mm256_cmpeq_epi8(before, lfs));
    const __m256i plain =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, colons), _mm256_cmpeq_epi8(a, crs)),
                        _mm256_cmpeq_epi8(a, lfs));
    return _mm256_andnot_si256(plain, start);
  };
  // A CR just before a byte that is no LF; the step's first byte is checked against the last of
  // the step before.
  auto lone = [&](__m256i a, std::size_t from) __attribute__((target("avx2"))) {
    return _mm256_andnot_si256(_mm256_cmpeq_epi8(a, lfs), _mm256_cmpeq_epi8(load(from - 1), crs));
  };
  const __m256i none = _mm256_setzero_si256();
  auto skip = [&](auto maybe) __attribute__((target("avx2"))) {
    while (at + kChunk + 4 <= size) {
      const __m256i a0 = load(at), a1 = load(at + 32);
      const __m256i lones = loneCr ? _mm256_or_si256(lone(a0, at), lone(a1, at + 32)) : none;
      const __m256i any = _mm256_or_si256(
          lones,
          _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(special(a0), special(a1)),
                                          _mm256_or_si256(maybe(a0, at), maybe(a1, at + 32))),
                          _mm256_or_si256(oddStart(a0, at), oddStart(a1, at + 32))));
      if (!_mm256_testz_si256(any, any)) break;
      at += kChunk;
    }
  };
  // A step's first byte may begin a line that is no record, which only the chunk tells.
  if (at == 0) return at;
  if (sought == SoughtRecords::controlOrListed) {
    skip(controlOrListed);
  } else {
    skip(nearEeprom);
  }
  return at;
}
#endif

std::uint64_t lineEndsPlain(const char* p, std::size_t n) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] == '\r' || p[i] == '\0' || p[i] == kEndOfFile) mask |= std::uint64_t{1} << i;
  return mask;
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) void lineEndsAvx2(const char* data, std::size_t chunks,
                                                  std::uint64_t* masks) {
  const __m256i crs = _mm256_set1_epi8('\r');
  const __m256i nuls = _mm256_setzero_si256(), ends = _mm256_set1_epi8(kEndOfFile);
  for (std::size_t k = 0; k < chunks; ++k) {
    std::uint64_t mask = 0;
    for (std::size_t part = 0; part < kChunk; part += 32) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + kChunk * k + part));
      const __m256i hits =
          _mm256_or_si256(_mm256_cmpeq_epi8(v, crs),
                          _mm256_or_si256(_mm256_cmpeq_epi8(v, nuls), _mm256_cmpeq_epi8(v, ends)));
      mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(hits))) << part;
    }
    masks[k] = mask;
  }
}
#endif

bool haveAvx2() {
#if defined(__GNUC__) && defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

RecordSearch& chosenSearch() {
  static RecordSearch search = fastestRecordSearch();
  return search;
}

}  // namespace

RecordSearch fastestRecordSearch() {
  return haveAvx2() ? RecordSearch::avx2 : RecordSearch::plain;
}

bool useRecordSearch(RecordSearch search) {
  if (search == RecordSearch::avx2 && !haveAvx2()) return false;
  chosenSearch() = search;
  return true;
}

ChunkMasks chunkMasks(const char* p, std::size_t n, std::size_t readable) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (n == kChunk && readable >= kChunk + 3 && chosenSearch() == RecordSearch::avx2)
    return masksAvx2(p);
#endif
  return masksPlain(p, n, readable);
}

void lineEndMasks(const char* data, std::size_t size, std::uint64_t* masks) {
  std::size_t whole = size / kChunk;
  std::size_t k = 0;
#if defined(__GNUC__) && defined(__x86_64__)
  if (chosenSearch() == RecordSearch::avx2) {
    lineEndsAvx2(data, whole, masks);
    k = whole;
  }
#endif
  for (; k < whole; ++k) masks[k] = lineEndsPlain(data + kChunk * k, kChunk);
  if (size % kChunk != 0) masks[whole] = lineEndsPlain(data + kChunk * whole, size % kChunk);
}

std::size_t skipQuietSteps(const char* data, std::size_t at, std::size_t size, SoughtRecords sought,
                           bool loneCr) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (chosenSearch() == RecordSearch::avx2) return skipAvx2(data, at, size, sought, loneCr);
#endif
  static_cast<void>(data);
  static_cast<void>(size);
  static_cast<void>(sought);
  static_cast<void>(loneCr);
  return at;
}

}  // namespace vx
