// The DOS line rules of the image file, applied while streaming (no line is ever held whole),
// and the record list of the maker's layout that they give.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "image/eeprom_cells.h"
#include "image/file_stamp.h"
#include "image/hex_record.h"

namespace vx {

// Receives the lines of a file in pieces: `text` any number of times (the pieces of one line in
// order, NUL bytes already dropped), then `end` once the line is complete.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void text(std::string_view piece) = 0;
  virtual void end() = 0;
  // A whole line at once, as most lines of a file arrive; the same as text then end.
  virtual void line(std::string_view whole) {
    text(whole);
    end();
  }
  // Each block as it was read, before its lines: for a sink that reads the bytes another way too.
  virtual void blockRead(std::string_view bytes) { static_cast<void>(bytes); }
  // After each block of the file: a file can be large enough for a load to be seen waiting.
  virtual void blockDone() {}
};

// Reads `fd` to its end in large blocks and feeds its lines to `sink`: a CR ends a line and an LF
// right after it belongs to the line end; a lone LF stays in the line; NUL bytes are dropped; a
// byte 1Ah (Ctrl-Z) ends the file and nothing after it is read; a last line without a line end
// counts when it has at least one character. Throws SystemFailure when reading fails.
// With `dataAfterEnd`, the rest of the file is read too and it tells whether anything but
// padding (Ctrl-Z, NUL, CR, LF, blanks) follows the first Ctrl-Z.
void scanLines(int fd, LineSink& sink, bool* dataAfterEnd = nullptr);

// How much of an image one read takes, for every pass over it.
inline constexpr std::size_t kInputBlock = 256 * 1024;

// Whether anything but padding (Ctrl-Z, NUL, CR, LF, blanks, tabs) lies in data[at, size) or in
// the rest of `fd`, read on into `block` (kInputBlock bytes). Throws SystemFailure.
bool dataFollows(int fd, char* block, const char* data, std::size_t at, std::size_t size);

// Keeps the first characters of a line, enough to tell whether it is a selected record; what a
// longer line brings beyond that is left to the owner.
class LineHead {
 public:
  // Takes a piece of the line; returns the part that did not fit in the head, which is all of it
  // once the head is full.
  std::string_view take(std::string_view piece);
  std::string_view text() const { return {data_, size_}; }
  // True when the line so far is longer than any selected record.
  bool overflowed() const { return size_ > kRecordLength; }
  void clear() { size_ = 0; }

 private:
  char data_[kRecordLength + 1];
  std::size_t size_ = 0;
};

// What one pass over an image finds of its data-EEPROM records by the DOS line rules.
struct ImageRecords {
  std::array<std::string, kEepromRecords> slots;  // the first 8 selected records; empty after them
  std::array<long, kEepromRecords> lines{};       // the line number of each, from 1
  int count = 0;                                  // records in the slots
  long selectedLines = 0;                         // in all, the ninth and later too
  bool dataAfterEnd = false;                      // more than padding follows a Ctrl-Z
  FileStamp stamp;                                // the file as it was opened for this pass
};

// Called after each block of a file is read: a file can be large enough for a load to be seen
// waiting, and the caller may deal with what arrived meanwhile (a signal, an end of the run).
using BlockDone = std::function<void()>;

// The record list of the image `name`, line numbers and all, read by the DOS line rules alone.
// Throws SystemFailure when it cannot be read.
ImageRecords scanImage(const std::string& name, const BlockDone& onBlock = {});

}  // namespace vx
