// The save that keeps an image's own form: the file copied byte for byte, only the digits of the
// changed cells and the checksums of their records written anew; and the raw EEPROM dump.
#include "image/image_patcher.h"

#include <algorithm>
#include <vector>

#include "image/hex_record.h"
#include "image/image_writer.h"
#include "image/line_scanner.h"
#include "image/safe_file.h"
#include "text/number_text.h"

namespace vx {

namespace {

struct Patch {
  long long offset;
  char byte;
};

// Only lowers A to F and never raises a letter, so callers pass upper-case digits.
std::string inCase(std::string digits, bool lower) {
  if (lower)
    for (char& c : digits)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return digits;
}

// A cell whose value changes, its digits checked.
bool changes(const std::string& before, const std::string& after, int cell) {
  // An empty `before` is a cell the image lacks: there are no digits to overwrite. A mere
  // difference in case, such as 0a and 0A, leaves the file's digits alone.
  if (before.empty() || upperCased(before) == upperCased(after)) return false;
  if (!isHexPair(after))
    throw SystemFailure("cell " + std::to_string(cell) + " cannot be saved: \"" + after +
                        "\" is not two hexadecimal digits");
  return true;
}

void put(std::vector<Patch>& patches, long long offset, const std::string& digits) {
  for (std::size_t i = 0; i < digits.size(); ++i)
    patches.push_back({offset + static_cast<long long>(i), digits[i]});
}

// The changed cells' digits at every place the reading by address found them, and the new
// checksum of each record they lie in.
void patchByAddress(const AddressReading& a, const EepromCells& cells,
                    std::vector<Patch>& patches) {
  std::vector<int> sums;
  std::vector<bool> touched(a.records.size(), false);
  for (const EepromRecord& r : a.records) sums.push_back(r.sum);
  for (int i = 0; i < kEepromCells; ++i) {
    if (!changes(a.cells[i], cells[i], i)) continue;
    const int before = parseHex(a.cells[i]), after = parseHex(cells[i]);
    for (const CellPlace& place : a.places[i]) {
      const EepromRecord& r = a.records[place.record];
      put(patches, place.offset, inCase(toHexPair(after), r.lowerCase));
      sums[place.record] += after - before;
      touched[place.record] = true;
    }
  }
  for (std::size_t n = 0; n < a.records.size(); ++n) {
    if (!touched[n]) continue;
    const EepromRecord& r = a.records[n];
    put(patches, r.offset + static_cast<long long>(r.length) - 2,
        inCase(toHexPair(checksumFor(sums[n])), r.lowerCase));
  }
}

// The changed cells' digits in the record list's records, and each changed record's checksum.
void patchRecordList(const ImageReading& reading, const EepromCells& cells,
                     std::vector<Patch>& patches) {
  const ImageRecords& list = reading.records;
  for (int k = 0; k < list.count; ++k) {
    std::string record = list.slots[k];
    const bool lower = lowerCaseDigits(record);
    const long long at = reading.address.listedOffsets[k];
    bool changed = false;
    for (int m = 0; m < 8; ++m) {
      const int i = 8 * k + m;
      if (!changes(reading.cells[i], cells[i], i)) continue;
      const std::string digits = inCase(upperCased(cells[i]), lower);
      record.replace(9 + 4 * static_cast<std::size_t>(m), 2, digits);
      put(patches, at + 9 + 4 * m, digits);
      changed = true;
    }
    if (changed) put(patches, at + 41, inCase(recordChecksum(record.substr(0, 41)), lower));
  }
}

std::vector<Patch> patchesFor(const ImageReading& reading, const EepromCells& cells) {
  std::vector<Patch> patches;
  if (reading.form == ImageForm::byAddress) {
    patchByAddress(reading.address, cells, patches);
  } else {
    patchRecordList(reading, cells, patches);
  }
  std::sort(patches.begin(), patches.end(),
            [](const Patch& x, const Patch& y) { return x.offset < y.offset; });
  return patches;
}

// Reads all of `source` through the scanner, handing each block on to `copy` once it is read.
template <typename Copy>
AddressReading rereadAll(int source, Copy copy) {
  PageBlock block = allocatePageBlock(kInputBlock);
  AddressScanner scanner;
  bool scanning = true;
  long long offset = 0;
  for (;;) {
    const std::size_t size = readSome(source, block.get(), kInputBlock);
    if (size == 0) break;
    if (scanning) scanning = scanner.block(block.get(), size);
    copy(offset, block.get(), size);
    offset += static_cast<long long>(size);
  }
  return std::move(scanner.finish());
}

// The maker's layout is in CR LF lines with upper-case digits: only it is rebuilt by the
// interactive save, so that any other keeps its own form there as well.
bool inMakersForm(const ImageReading& reading) {
  if (reading.address.loneCr) return false;
  for (int k = 0; k < reading.records.count; ++k)
    if (lowerCaseDigits(reading.records.slots[k])) return false;
  return true;
}

}  // namespace

void checkUnchanged(const ImageReading& reading, const AddressReading& again,
                    const std::string& name) {
  if (!(again == reading.address)) throw NamedFailure(imageChangedMessage(name));
}

ContentPlan planFor(const ImageReading& reading, bool scripted, const std::string& output) {
  ContentPlan plan{SaveContent::rebuiltRecordList, &reading};
  if (nameEnding(output) == ".BIN" || reading.form == ImageForm::rawDump) {
    plan = {SaveContent::rawBytes, &reading};
  } else if (reading.form == ImageForm::byAddress ||
             ((scripted || !inMakersForm(reading)) &&
              (!reading.address.listNeedsOwnPass || reading.listKeptInPlace))) {
    plan = {SaveContent::ownForm, &reading};
  }
  return plan;
}

std::string rawBytes(const EepromCells& cells) {
  std::string bytes;
  for (const std::string& c : cells) bytes += static_cast<char>(c.empty() ? 0xFF : parseHex(c));
  return bytes;
}

void copyPlanned(int source, int out, const ContentPlan& plan, const EepromCells& cells,
                 const std::string& name) {
  const ImageReading& reading = *plan.reading;
  if (plan.content == SaveContent::rawBytes) {
    for (int i = 0; i < kEepromCells; ++i)
      if (!cells[i].empty() && !isHexPair(cells[i]))
        throw SystemFailure("cell " + std::to_string(i) + " cannot be saved: \"" + cells[i] +
                            "\" is not two hexadecimal digits");
    if (reading.form == ImageForm::rawDump) {
      std::string again;
      rereadAll(source,
                [&](long long, const char* data, std::size_t size) { again.append(data, size); });
      if (again != rawBytes(reading.cells)) throw NamedFailure(imageChangedMessage(name));
    } else {
      checkUnchanged(reading, rereadAll(source, [](long long, const char*, std::size_t) {}), name);
    }
    writeAll(out, rawBytes(cells));
    return;
  }
  const std::vector<Patch> patches = patchesFor(reading, cells);
  std::size_t next = 0;
  const AddressReading again =
      rereadAll(source, [&](long long offset, char* data, std::size_t size) {
        const long long end = offset + static_cast<long long>(size);
        for (; next < patches.size() && patches[next].offset < end; ++next)
          data[patches[next].offset - offset] = patches[next].byte;
        writeAll(out, std::string_view(data, size));
      });
  checkUnchanged(reading, again, name);
}

}  // namespace vx
