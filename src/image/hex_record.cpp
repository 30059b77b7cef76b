// One Intel HEX record line: its bytes, its checksum and the data-EEPROM record's layout.
#include "image/hex_record.h"

#include "text/number_text.h"

namespace vx {

namespace {

// Bytes [from, to) of the pairs after the colon; false at the first pair that is not hex.
bool readPairs(std::string_view line, std::size_t from, std::size_t to, HexRecord& record) {
  for (std::size_t i = from; i < to; ++i) {
    const int hi = hexDigitValue(line[1 + 2 * i]), lo = hexDigitValue(line[2 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    record.bytes[i] = 16 * hi + lo;
  }
  return true;
}

}  // namespace

int HexRecord::sumBeforeChecksum() const {
  int sum = 0;
  for (int i = 0; i < count() + 4; ++i) sum += bytes[static_cast<std::size_t>(i)];
  return sum & 255;
}

bool HexRecord::checksumOk() const {
  return (sumBeforeChecksum() + bytes[static_cast<std::size_t>(count()) + 4]) % 256 == 0;
}

bool parseRecordHead(std::string_view line, HexRecord& record) {
  return readPairs(line, 0, 4, record);
}

RecordParse parseHexRecord(std::string_view line, HexRecord& record) {
  if (line.size() < 11 || line.size() % 2 == 0) return RecordParse::notARecord;
  const std::size_t pairs = (line.size() - 1) / 2;
  if (pairs > kMostRecordBytes || !readPairs(line, 0, pairs, record))
    return RecordParse::notARecord;
  const auto count = static_cast<std::size_t>(record.count());
  if (line.size() == 11 + 2 * count) return RecordParse::record;
  return line.size() == 11 + 4 * count ? RecordParse::wordCounted : RecordParse::notARecord;
}

int checksumFor(int sum) {
  return (256 - (sum % 256 + 256) % 256) % 256;
}

std::string recordChecksum(std::string_view record) {
  int sum = 0;
  for (std::size_t pair = 0; pair < 20; ++pair) {
    const std::size_t at = 1 + 2 * pair;
    if (at < record.size()) sum += parseHex(record.substr(at, 2));
  }
  return toHexPair(checksumFor(sum));
}

}  // namespace vx
