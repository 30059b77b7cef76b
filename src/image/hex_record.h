// One Intel HEX record line: its bytes, its checksum and the data-EEPROM record's layout. The
// only place a checksum is computed, for reading, patching and rebuilding alike.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vx {

// The data-EEPROM record layout shared by the reader and the writer.
inline constexpr std::size_t kRecordLength = 43;
inline constexpr std::string_view kRecordStart = ":1042";

// A line that is exactly 43 characters and begins ":1042". Inline: it runs for every line.
inline bool isSelectedRecord(std::string_view line) {
  return line.size() == kRecordLength && line.starts_with(kRecordStart);
}

// Byte count, address, type, 255 data bytes and the checksum.
inline constexpr std::size_t kMostRecordBytes = 5 + 255;

// The bytes of a record line, its colon left off.
struct HexRecord {
  std::array<int, kMostRecordBytes> bytes;
  int count() const { return bytes[0]; }
  int address() const { return 256 * bytes[1] + bytes[2]; }
  int type() const { return bytes[3]; }
  int data(int k) const { return bytes[4 + static_cast<std::size_t>(k)]; }
  // All bytes before the checksum, added up modulo 256.
  int sumBeforeChecksum() const;
  bool checksumOk() const;
};

enum class RecordParse {
  record,       // a valid record, its length that of its byte count
  wordCounted,  // its length counts words, as the word-addressed form writes it
  notARecord,   // no record: not whole hex pairs, too short or too long
};

// Reads `line` (":" and hex pairs, 11 characters or more) into `record`.
RecordParse parseHexRecord(std::string_view line, HexRecord& record);
// The first four bytes alone (count, address, type) of a line of 9 characters or more: false
// when they are not hex digits.
bool parseRecordHead(std::string_view line, HexRecord& record);

// The checksum byte that makes bytes adding up to `sum` add up to 0 modulo 256.
int checksumFor(int sum);

// The Intel HEX checksum of ":" and 40 hex digits, as two upper-case hex digits. Each pair is
// read by the hex parsing rule (digits up to the first other character).
std::string recordChecksum(std::string_view record);

}  // namespace vx
