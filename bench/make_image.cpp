// Writes a large, valid Intel HEX image for the rewrite figures: bulk program records, then an
// ordinary image's own lines, so that its data-EEPROM records come last.
//
//   vx_bench_image [--record-bytes N] BYTES OUT EXAMPLE
//
// The bulk is data records of N bytes (16 unless given; 1, 2, 4, ... 128) of fixed pseudo-random
// bytes in 64 KiB segments 1, 2, ... (extended linear address records), valid checksums, each
// line ended as EXAMPLE's end record is (CR LF or LF). EXAMPLE's lines follow as they are (its
// own segment 0: program, configuration, the data-EEPROM records, the end record), so a reader
// finds the records only at the end of the file: the maker's image for the records the editor
// selects by their place, or the same image as srec_cat writes it (32-byte records, LF) for the
// reading by address. Each bulk segment leaves out 4200h-42FFh: a 16-byte record there would
// read as a data-EEPROM record to the editor, and in any layout its bytes would be EEPROM
// cells. Stops at the first whole record at or past BYTES; prints the size in bytes.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const char kHex[] = "0123456789ABCDEF";

void putByte(std::string& line, unsigned byte, unsigned& sum) {
  line += kHex[(byte >> 4) & 15];
  line += kHex[byte & 15];
  sum += byte;
}

std::string record(unsigned address, unsigned type, const std::uint8_t* data, unsigned count,
                   const std::string& lineEnd) {
  std::string line = ":";
  unsigned sum = 0;
  putByte(line, count, sum);
  putByte(line, address >> 8, sum);
  putByte(line, address & 0xFF, sum);
  putByte(line, type, sum);
  for (unsigned i = 0; i < count; ++i) putByte(line, data[i], sum);
  putByte(line, (256 - (sum & 0xFF)) & 0xFF, sum);
  return line + lineEnd;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned recordBytes = 16;
  if (argc == 6 && std::strcmp(argv[1], "--record-bytes") == 0) {
    recordBytes = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    argv += 2;
    argc -= 2;
  }
  // A power of two up to 128 divides the segment and the left-out range, so no record is cut.
  if (argc != 4 || recordBytes == 0 || recordBytes > 128 ||
      (recordBytes & (recordBytes - 1)) != 0) {
    std::fprintf(stderr, "usage: vx_bench_image [--record-bytes N] BYTES OUT EXAMPLE\n");
    return 2;
  }
  const std::uint64_t target = std::strtoull(argv[1], nullptr, 10);
  std::ifstream exampleFile(argv[3], std::ios::binary);
  const std::string example{std::istreambuf_iterator<char>(exampleFile), {}};
  std::string lineEnd = "\r\n";
  std::size_t endAt = example.rfind(":00000001FF\r\n");
  if (endAt == std::string::npos) {
    lineEnd = "\n";
    endAt = example.rfind(":00000001FF\n");
  }
  if (example.empty() || endAt == std::string::npos) {
    std::fprintf(stderr, "vx_bench_image: %s has no end record ended by CR LF or LF\n", argv[3]);
    return 2;
  }
  const std::string endRecord = ":00000001FF" + lineEnd;
  const std::string tail = example.substr(0, endAt) + endRecord;

  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::uint64_t written = 0;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;  // fixed: every run writes the same image
  auto put = [&](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    written += text.size();
  };
  for (unsigned segment = 1; written + tail.size() < target && segment <= 0xFFFF; ++segment) {
    const std::uint8_t upper[2] = {static_cast<std::uint8_t>(segment >> 8),
                                   static_cast<std::uint8_t>(segment & 0xFF)};
    put(record(0, 4, upper, 2, lineEnd));
    for (unsigned address = 0; address < 0x10000 && written + tail.size() < target;
         address += recordBytes) {
      if (address >= 0x4200 && address < 0x4300) continue;
      std::uint8_t data[128];
      for (unsigned i = 0; i < recordBytes; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        data[i] = static_cast<std::uint8_t>(state >> 24);
      }
      put(record(address, 0, data, recordBytes, lineEnd));
    }
  }
  put(tail);
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("%" PRIu64 "\n", written);
  return 0;
}
