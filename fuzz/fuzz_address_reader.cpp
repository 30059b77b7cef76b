// Fuzzes the reading by address and the save that keeps the file's form, against a plain model.
//
// Input: the image. New cell values come from a hash of it; every cell the image holds may change.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/address_reader.h"
#include "image/image_form.h"
#include "image/image_patcher.h"
#include "image/line_scanner.h"
#include "image/safe_file.h"

namespace {

using vxfuzz::show;

// Both names are relative, so the files land in whatever directory LLVMFuzzerInitialize has
// entered.
constexpr const char* kImage = "DTMF-ZEL.HEX";
constexpr const char* kCopy = "copy.hex";

// Needs two characters at least, so an empty cell must not get here. "2A" gives 2 * 16 + 10 = 42.
int valueOf(const std::string& two) {
  return vxfuzz::hexDigitOf(two[0]) * 16 + vxfuzz::hexDigitOf(two[1]);
}

// Compares cells as text, then the file offsets of their digits and of the records, because the
// save below relies on those offsets as much as on the values. `how` opens each message with the
// read size in force.
void checkReading(const vx::AddressReading& r, const vxfuzz::AddressModel& m,
                  const std::string& how) {
  for (std::size_t i = 0; i < 64; ++i) {
    VX_CHECK(r.cells[i] == m.cells[i], how + "cell " + std::to_string(i) + " is " +
                                           show(r.cells[i]) + ", the model says " +
                                           show(m.cells[i]));
    VX_CHECK(r.places[i].size() == m.places[i].size(),
             how + "cell " + std::to_string(i) + " has " + std::to_string(r.places[i].size()) +
                 " places, the model " + std::to_string(m.places[i].size()));
    // The shorter list bounds the loop, so a difference in length is reported above without
    // indexing past either end.
    for (std::size_t k = 0; k < r.places[i].size() && k < m.places[i].size(); ++k)
      VX_CHECK(r.places[i][k].offset == static_cast<long long>(m.places[i][k]),
               how + "cell " + std::to_string(i) + " at the wrong offset");
  }
  VX_CHECK(r.records.size() == m.records.size(), how + std::to_string(r.records.size()) +
                                                     " EEPROM records, the model " +
                                                     std::to_string(m.records.size()));
  for (std::size_t n = 0; n < r.records.size() && n < m.records.size(); ++n)
    VX_CHECK(r.records[n].offset == static_cast<long long>(m.records[n]) &&
                 r.records[n].length == m.lengths[n],
             how + "EEPROM record " + std::to_string(n) + " is not where the model has it");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vxfuzz::enterPrivateDirectory(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  vxfuzz::writeBytes(kImage, bytes);
  const vxfuzz::AddressModel model = vxfuzz::addressModel(bytes);

  // Each step of the search in turn, as the input picks it.
  const vx::RecordSearch searches[] = {vx::RecordSearch::plain, vx::RecordSearch::avx2};
  // The choice comes from the input's own bytes, so a failing input repeats with the same search.
  // If the picked one is refused, the fastest takes its place.
  if (!vx::useRecordSearch(searches[vxfuzz::mix(bytes, 2)]))
    vx::useRecordSearch(vx::fastestRecordSearch());
  vx::AddressReading first;
  // The same model judges both passes: the size of the reads must not show in the result. Cap 0
  // sets no limit.
  for (std::size_t cap : {std::size_t{0}, 1 + vxfuzz::mix(bytes, 97)}) {
    const vxfuzz::CappedReads reads(cap);
    const std::string how = cap ? "reads of " + std::to_string(cap) + " bytes: " : "";
    vx::AddressReading r;
    try {
      r = vx::readByAddress(kImage);
    } catch (const vx::SystemFailure& e) {
      vxfuzz::fail(how + "readByAddress threw on a readable file: " + e.what());
    }
    checkReading(r, model, how);
    if (cap == 0) first = r;
  }

  // The save in the file's own form: new values for the cells the image holds, then only their
  // digits and their records' checksums may differ, and the copy reads back as the new values.
  if (model.conflict) return 0;
  // The reading is put together by hand from the uncapped pass. Cells and places must come from
  // the same pass, since the places say where each cell's digits stand.
  vx::ImageReading reading;
  reading.form = vx::ImageForm::byAddress;
  reading.address = first;
  reading.cells = first.cells;
  vx::EepromCells cells = first.cells;
  std::size_t h = vxfuzz::mix(bytes, 1u << 30);
  // Cells the image lacks stay empty, having no digits to overwrite. For the others, the bits from
  // 16 up decide whether a cell changes and bits 8 to 15 give its new value, which may equal the
  // old one.
  for (std::size_t i = 0; i < 64; ++i) {
    if (cells[i].empty()) continue;
    h = h * 1103515245u + 12345u;
    if ((h >> 16) % 3 == 0) cells[i] = vxfuzz::hex2(static_cast<int>((h >> 8) & 0xFF));
  }
  // The plan only points at `reading`, which therefore has to outlive the copy.
  const vx::ContentPlan plan{vx::SaveContent::ownForm, &reading};
  std::string copy;
  {
    const int in = ::open(kImage, O_RDONLY | O_CLOEXEC);
    // O_TRUNC matters: the tail of a longer copy from an earlier input would otherwise spoil the
    // size check.
    const int out = ::open(kCopy, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) vxfuzz::fail("cannot open the files of the copy");
    try {
      vx::copyPlanned(in, out, plan, cells, kImage);
    } catch (const vx::SystemFailure& e) {
      vxfuzz::fail(std::string("the copy threw on an unchanged image: ") + e.what());
    }
    ::close(in);
    ::close(out);
  }
  VX_CHECK(vxfuzz::readBytes(kCopy, copy), "no copy");
  // Equal sizes also let the model's offsets into the image serve for the copy below.
  VX_CHECK(copy.size() == bytes.size(), "the copy is " + std::to_string(copy.size()) +
                                            " bytes, the image " + std::to_string(bytes.size()));
  std::vector<bool> mayChange(bytes.size(), false);
  // A cell held by several agreeing records has several places, and its two digits may change at
  // each.
  for (std::size_t i = 0; i < 64; ++i)
    for (std::size_t at : model.places[i]) mayChange[at] = mayChange[at + 1] = true;
  for (std::size_t n = 0; n < model.records.size(); ++n) {
    // The checksum is the record's last two characters: a record of 43 characters at offset 100
    // has it at 141 and 142.
    const std::size_t sum = model.records[n] + model.lengths[n] - 2;
    mayChange[sum] = mayChange[sum + 1] = true;
  }
  for (std::size_t k = 0; k < bytes.size() && k < copy.size(); ++k)
    VX_CHECK(mayChange[k] || copy[k] == bytes[k],
             "byte " + std::to_string(k) + " changed, and it is no cell's nor a checksum's");

  // The model reads the copy back, not readByAddress, so a mistake shared by reader and writer
  // cannot cancel out here.
  const vxfuzz::AddressModel again = vxfuzz::addressModel(copy);
  for (std::size_t i = 0; i < 64; ++i) {
    VX_CHECK(again.cells[i].empty() == cells[i].empty(), "cell " + std::to_string(i) + " lost");
    if (!cells[i].empty())
      VX_CHECK(valueOf(again.cells[i]) == valueOf(cells[i]),
               "cell " + std::to_string(i) + " saved as " + show(again.cells[i]) + ", set to " +
                   show(cells[i]));
  }
  // A record whose cells changed gets the checksum its bytes need.
  for (std::size_t n = 0; n < model.records.size(); ++n) {
    const std::string line = copy.substr(model.records[n], model.lengths[n]);
    // A record left as it was is not judged, whatever checksum it came with.
    if (line == bytes.substr(model.records[n], model.lengths[n])) continue;
    int sum = 0;
    // Starts past the colon and takes in the checksum itself, so the total must be a multiple of
    // 256. For ":0142000018A5" it is 1 + 66 + 0 + 0 + 24 + 165 = 256.
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) sum += valueOf(line.substr(i, 2));
    VX_CHECK(sum % 256 == 0, "changed record " + show(line) + " fails its checksum");
  }
  return 0;
}
