// The DOS line rules of the image file, applied while streaming: no line is ever held whole.
#include "image/line_scanner.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/byte_search.h"
#include "image/safe_file.h"

namespace vx {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kNul = '\0';
constexpr char kEndOfFile = '\x1A';

// The CR, NUL and Ctrl-Z bytes of a block as a bit mask per 64 bytes, made for the whole block at
// once: finding the next line end costs a bit scan, not a search of its own for every one of an
// image's short lines.
class SpecialBytes {
 public:
  SpecialBytes(const char* data, std::size_t size, std::vector<std::uint64_t>& masks)
      : size_(size), masks_(masks) {
    masks_.resize((size + kChunk - 1) / kChunk);
    lineEndMasks(data, size, masks_.data());
  }

  // The first position from `at` on that holds a CR, a NUL or a Ctrl-Z, or `size`.
  std::size_t next(std::size_t at) const {
    std::size_t k = at / kChunk;
    std::uint64_t hits = masks_[k] & (~std::uint64_t{0} << (at % kChunk));
    while (hits == 0) {
      if (++k == masks_.size()) return size_;
      hits = masks_[k];
    }
    return kChunk * k + static_cast<std::size_t>(__builtin_ctzll(hits));
  }

 private:
  std::size_t size_;
  std::vector<std::uint64_t>& masks_;
};

bool isPadding(char c) {
  return c == kEndOfFile || c == kNul || c == kCarriageReturn || c == kLineFeed || c == ' ' ||
         c == '\t';
}

// One pass over a file by the DOS line rules, block by block.
class DosScan {
 public:
  DosScan(int fd, LineSink& sink, bool* dataAfterEnd)
      : fd_(fd), sink_(sink), dataAfterEnd_(dataAfterEnd) {}

  void run() {
    if (dataAfterEnd_ != nullptr) *dataAfterEnd_ = false;
    for (;;) {
      const std::size_t size = readSome(fd_, block_.get(), kInputBlock);
      if (size == 0) break;
      sink_.blockRead(std::string_view(block_.get(), size));
      if (!scanBlock(block_.get(), size)) return;
      sink_.blockDone();
    }
    if (lineOpen_) sink_.end();
  }

 private:
  // False once a Ctrl-Z has ended the file.
  bool scanBlock(const char* data, std::size_t size) {
    data_ = data;
    size_ = size;
    at_ = 0;
    const SpecialBytes specials(data, size, masks_);
    if (afterReturn_) {
      afterReturn_ = false;
      if (data[0] == kLineFeed) at_ = 1;
    }
    while (at_ < size) {
      const std::size_t special = specials.next(at_);
      // Most lines lie whole in the block, ended by a CR.
      if (!lineOpen_ && special < size && data[special] == kCarriageReturn) {
        sink_.line(std::string_view(data + at_, special - at_));
        pastLineEnd(special);
        continue;
      }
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
          *dataAfterEnd_ = dataFollows(fd_, block_.get(), data_, at_, size_);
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
  std::vector<std::uint64_t> masks_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  bool lineOpen_ = false;     // the current line has characters
  bool afterReturn_ = false;  // the last byte seen was the CR of a line end
};

}  // namespace

bool dataFollows(int fd, char* block, const char* data, std::size_t at, std::size_t size) {
  for (;;) {
    for (; at < size; ++at)
      if (!isPadding(data[at])) return true;
    size = readSome(fd, block, kInputBlock);
    if (size == 0) return false;
    data = block;
    at = 0;
  }
}

void scanLines(int fd, LineSink& sink, bool* dataAfterEnd) {
  DosScan(fd, sink, dataAfterEnd).run();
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
