// Fuzzes the record list's read, normalise, commit, widen, rebuild and read back on arbitrary
// images and values.
//
// Input: the first 19 bytes choose the edited values (modes, minutes, seconds, device ID,
// activation and reply codes, always within what the prompts can produce); the rest is the image.
// The upper seven bits of the first byte, when not zero, cap every file read at that many bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "editor/parameter_block.h"
#include "fuzz_support.h"
#include "image/eeprom_cells.h"
#include "image/image_reader.h"
#include "image/image_writer.h"
#include "image/save_shortcuts.h"

namespace {

using vxfuzz::show;

constexpr const char* kImage = "DTMF-ZEL.HEX";
constexpr std::size_t kValueBytes = 19;

vx::EditedValues valuesFrom(const std::uint8_t* b) {
  vx::EditedValues v;
  auto i16 = [](int x) { return static_cast<std::int16_t>(x); };
  for (int ch = 0; ch < 5; ++ch) v.mode[ch] = i16(b[ch] & 1);
  v.minutes = i16(b[5] % 110);
  v.seconds = i16(b[6] % 61);
  for (int k = 0; k < 2; ++k) v.deviceId[k] = i16(b[7 + k] & 15);
  for (int ch = 0; ch < 5; ++ch) v.activation[ch] = i16(b[9 + ch] & 15);
  for (int ch = 0; ch < 5; ++ch) v.reply[ch] = i16(b[14 + ch] & 15);
  return v;
}

// Cells 1-21 as the commit must leave them: two upper-case hex digits each, 7 and 8 zero.
std::array<std::string, 22> committedCells(const vx::EditedValues& v) {
  std::array<std::string, 22> c;
  c[1] = vxfuzz::hex2(v.minutes);
  c[21] = vxfuzz::hex2(v.seconds);
  const int mode[5] = {2, 3, 4, 17, 20}, activation[5] = {9, 10, 11, 12, 18},
            reply[5] = {13, 14, 15, 16, 19};
  for (int ch = 0; ch < 5; ++ch) {
    c[mode[ch]] = vxfuzz::hex2(v.mode[ch]);
    c[activation[ch]] = vxfuzz::hex2(v.activation[ch]);
    c[reply[ch]] = vxfuzz::hex2(v.reply[ch]);
  }
  c[5] = vxfuzz::hex2(v.deviceId[0]);
  c[6] = vxfuzz::hex2(v.deviceId[1]);
  c[7] = c[8] = "00";
  return c;
}

// Splits the written file at CR LF, failing on a CR that is not followed by LF or on bytes
// after the last line end.
std::vector<std::string> crlfLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t cr = bytes.find('\r', start);
    if (cr == std::string::npos) break;
    VX_CHECK(cr + 1 < bytes.size() && bytes[cr + 1] == '\n',
             "written CR at byte " + std::to_string(cr) + " is not followed by LF");
    lines.push_back(bytes.substr(start, cr - start));
    start = cr + 2;
  }
  VX_CHECK(start == bytes.size(), "written file ends without CR LF: " + show(bytes.substr(start)));
  return lines;
}

// The record as it must be rebuilt, from the expected cells alone, and its checksum worked out
// pair by pair here.
std::string expectedRecord(const std::array<std::string, 64>& cells, int slot) {
  std::string body = ":1042" + std::to_string(slot) + "000";
  for (int m = 0; m < 8; ++m) body += cells[static_cast<std::size_t>(8 * slot + m)] + "00";
  return body + vxfuzz::checksumOf(body);
}

void checkRecord(const std::string& record, int slot) {
  const std::string where = "record " + std::to_string(slot + 1) + " " + show(record);
  VX_CHECK(record.size() == vxfuzz::kRecordChars, where + " is not 43 characters");
  VX_CHECK(record.rfind(":1042" + std::to_string(slot) + "000", 0) == 0,
           where + " has the wrong address");
  for (int m = 0; m < 8; ++m)
    VX_CHECK(record.substr(static_cast<std::size_t>(11 + 4 * m), 2) == "00",
             where + " has a high byte that is not 00");
  const std::string sum = record.substr(41, 2);
  VX_CHECK(vxfuzz::hexDigit(sum[0]) >= 0 && vxfuzz::hexDigit(sum[1]) >= 0 &&
               sum == vxfuzz::hex2(vxfuzz::pairValue(sum[0], sum[1])),
           where + " checksum is not two upper-case hex digits");
  bool allHex = true;
  for (std::size_t i = 1; i < 41; ++i) allHex = allHex && vxfuzz::hexDigit(record[i]) >= 0;
  unsigned total = 0;
  for (std::size_t i = 1; i < 43; i += 2)
    total += static_cast<unsigned>(vxfuzz::pairValue(record[i], record[i + 1]));
  // With proper hex data the Intel rule holds directly: all 21 bytes add up to 0 modulo 256.
  if (allHex) VX_CHECK(total % 256 == 0, where + " fails the Intel HEX checksum");
  VX_CHECK(sum == vxfuzz::checksumOf(record.substr(0, 41)),
           where + " checksum differs from the pair-by-pair sum");
}

// The record list's reading alone; which reading stands for an image is fuzz_address_reader's.
void readRecordList(const std::string& name, vx::EepromCells& cells) {
  vx::takeAllCells(vx::scanImage(name), cells);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vxfuzz::enterPrivateDirectory(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kValueBytes) return 0;
  const vx::EditedValues values = valuesFrom(data);
  const std::string image(reinterpret_cast<const char*>(data) + kValueBytes, size - kValueBytes);
  vxfuzz::writeBytes(kImage, image);
  ::unlink(vx::kTemporaryImage);
  const vxfuzz::CappedReads reads(data[0] >> 1);

  // What the files must hold, from the models alone.
  const std::vector<std::string> lines = vxfuzz::dosLines(image);
  std::vector<std::size_t> recordLines;
  const auto asRead = vxfuzz::cellsOf(lines, &recordLines);
  const int records = static_cast<int>(recordLines.size());
  const auto committed = committedCells(values);
  std::array<std::string, 64> written = asRead;
  for (int i = 1; i <= 21; ++i) written[i] = committed[i];
  std::vector<std::string> expectedLines = lines;
  for (int k = 0; k < records; ++k) expectedLines[recordLines[k]] = expectedRecord(written, k);

  // The editor's path. A version mismatch would end the run there; the writer does not care, so
  // such images are carried on to keep hostile cell 0 texts in play.
  vx::ParameterBlock block;
  std::string afterWrite;
  try {
    readRecordList(kImage, block.cells);
    vx::normaliseForDisplay(block);
    vx::commitValues(block, values);
    for (int i = 1; i <= 21; ++i)
      VX_CHECK(block.cells[i] == committed[i], "commit left cell " + std::to_string(i) + " as " +
                                                   show(block.cells[i]) + ", expected " +
                                                   show(committed[i]));
    vx::widenCells(block.cells);
    // Cells of records the file lacks stay empty, except those the commit writes.
    for (int i = 0; i < 64; ++i) {
      const std::string want = i / 8 < records ? written[i]
                               : i <= 21       ? committed[i]
                                               : std::string();
      VX_CHECK(block.cells[i] == want, "cell " + std::to_string(i) + " before writing is " +
                                           show(block.cells[i]) + ", expected " + show(want));
    }
  } catch (const vx::SystemFailure& e) {
    vxfuzz::fail(std::string("SystemFailure on a readable image: ") + e.what());
  }

  // Records after a Ctrl-Z would be lost by a save, so such an image must be refused whole,
  // by both steps, and left as it was with no temporary file.
  if (vxfuzz::dataAfterEnd(image)) {
    for (auto* save : {&vx::writeImage, &vx::test::replaceImage}) {
      bool refused = false;
      try {
        save(kImage, block.cells);
      } catch (const vx::SystemFailure&) {
        refused = true;
      }
      std::string now, leftover;
      VX_CHECK(refused, "an image with data after its Ctrl-Z was saved");
      VX_CHECK(vxfuzz::readBytes(kImage, now) && now == image, "a refused save changed the image");
      VX_CHECK(!vxfuzz::readBytes(vx::kTemporaryImage, leftover),
               "a refused save left actual.hex behind");
    }
    return 0;
  }

  try {
    vx::writeImage(kImage, block.cells);
  } catch (const vx::SystemFailure& e) {
    vxfuzz::fail(std::string("writeImage threw on a readable image: ") + e.what());
  }
  std::string unchanged;
  VX_CHECK(vxfuzz::readBytes(kImage, unchanged) && unchanged == image,
           "writeImage changed the image itself");
  VX_CHECK(vxfuzz::readBytes(vx::kTemporaryImage, afterWrite), "writeImage left no actual.hex");

  const std::vector<std::string> out = crlfLines(afterWrite);
  VX_CHECK(out.size() == expectedLines.size(), "written " + std::to_string(out.size()) +
                                                   " lines, read " +
                                                   std::to_string(expectedLines.size()));
  for (int k = 0; k < records; ++k) checkRecord(out[recordLines[k]], k);
  for (std::size_t i = 0; i < out.size(); ++i)
    VX_CHECK(out[i] == expectedLines[i], "written line " + std::to_string(i + 1) + " is " +
                                             show(out[i]) + ", expected " + show(expectedLines[i]));

  // Reading the written file back gives the cells that were written.
  vx::EepromCells again;
  try {
    readRecordList(vx::kTemporaryImage, again);
  } catch (const vx::SystemFailure& e) {
    vxfuzz::fail(std::string("reading actual.hex back threw: ") + e.what());
  }
  for (int i = 0; i < 64; ++i) {
    const std::string want = i / 8 < records ? written[i] : std::string();
    VX_CHECK(again[i] == want, "cell " + std::to_string(i) + " read back as " + show(again[i]) +
                                   ", written " + show(want));
  }

  // The save path proper: the image then holds exactly those bytes and no temporary file stays.
  try {
    vx::test::replaceImage(kImage, block.cells);
  } catch (const vx::SystemFailure& e) {
    vxfuzz::fail(std::string("replaceImage threw: ") + e.what());
  }
  std::string replaced, leftover;
  VX_CHECK(vxfuzz::readBytes(kImage, replaced) && replaced == afterWrite,
           "after replaceImage the image differs from what writeImage wrote");
  VX_CHECK(!vxfuzz::readBytes(vx::kTemporaryImage, leftover),
           "replaceImage left actual.hex behind");
  return 0;
}
