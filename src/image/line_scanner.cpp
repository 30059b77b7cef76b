// The DOS line rules of the image file, applied while streaming: no line is ever held whole.
#include "image/line_scanner.h"

#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/safe_file.h"

namespace vx {

namespace {

constexpr std::size_t kInputBlock = 256 * 1024;
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kNul = '\0';
constexpr char kEndOfFile = '\x1A';

bool isSpecial(char c) {
  return c == kCarriageReturn || c == kNul || c == kEndOfFile;
}

// The first position from `at` on that holds a CR, a NUL or a Ctrl-Z, or `size`. Many bytes at a
// time, since an image is nearly all ordinary characters.
#if defined(__SSE2__)
std::size_t findSpecial(const char* data, std::size_t at, std::size_t size) {
  const __m128i returns = _mm_set1_epi8(kCarriageReturn);
  const __m128i nuls = _mm_setzero_si128();
  const __m128i ends = _mm_set1_epi8(kEndOfFile);
  while (at + 16 <= size) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, returns), _mm_cmpeq_epi8(v, nuls)),
                                _mm_cmpeq_epi8(v, ends));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
    at += 16;
  }
  while (at < size && !isSpecial(data[at])) ++at;
  return at;
}
#else
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether any of the eight bytes is zero (exact as a yes/no answer).
constexpr std::uint64_t anyZeroByte(std::uint64_t v) {
  return (v - kOnes) & ~v & kHighBits;
}

std::size_t findSpecial(const char* data, std::size_t at, std::size_t size) {
  while (at + 8 <= size) {
    std::uint64_t v;
    std::memcpy(&v, data + at, 8);
    if (anyZeroByte(v) | anyZeroByte(v ^ (kOnes * 0x0D)) | anyZeroByte(v ^ (kOnes * 0x1A))) break;
    at += 8;
  }
  while (at < size && !isSpecial(data[at])) ++at;
  return at;
}
#endif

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

}  // namespace

void scanLines(int fd, LineSink& sink, bool* dataAfterEnd) {
  if (dataAfterEnd != nullptr) *dataAfterEnd = false;
  PageBlock block = allocatePageBlock(kInputBlock);
  bool lineOpen = false;     // the current line has characters
  bool afterReturn = false;  // the last byte seen was the CR of a line end
  for (;;) {
    std::size_t size = readSome(fd, block.get(), kInputBlock);
    if (size == 0) break;
    const char* data = block.get();
    std::size_t at = 0;
    if (afterReturn) {
      afterReturn = false;
      if (data[0] == kLineFeed) at = 1;
    }
    while (at < size) {
      std::size_t special = findSpecial(data, at, size);
      if (!lineOpen && special < size && data[special] == kCarriageReturn) {
        sink.line(std::string_view(data + at, special - at));
        at = special + 1;
        if (at == size) {
          afterReturn = true;
        } else if (data[at] == kLineFeed) {
          ++at;
        }
        continue;
      }
      if (special > at) {
        sink.text(std::string_view(data + at, special - at));
        lineOpen = true;
      }
      if (special == size) break;
      at = special + 1;
      switch (data[special]) {
        case kEndOfFile:
          if (lineOpen) sink.end();
          if (dataAfterEnd != nullptr)
            *dataAfterEnd = findDataAfterEnd(fd, block.get(), data, at, size);
          return;
        case kCarriageReturn:
          sink.end();
          lineOpen = false;
          if (at == size) {
            afterReturn = true;
          } else if (data[at] == kLineFeed) {
            ++at;
          }
          break;
        default:  // NUL: dropped
          break;
      }
    }
    sink.blockDone();
  }
  if (lineOpen) sink.end();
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
