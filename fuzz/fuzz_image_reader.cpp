// Fuzzes the image reader: arbitrary bytes as DTMF-ZEL.HEX, cells checked against the models of
// the record list and of the reading by address, by the form the reader finds.
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "editor/image_messages.h"
#include "fuzz_support.h"
#include "image/eeprom_cells.h"
#include "image/image_form.h"
#include "image/image_reader.h"
#include "support/scripted_terminal.h"

namespace {

using vxfuzz::show;

constexpr const char* kImage = "DTMF-ZEL.HEX";
constexpr std::string_view kCredit =
    "  Credit line the fuzzer passes in, eighty characters wide, yellow on blue      ";
constexpr std::string_view kVersionFailure = "Hex data file NOT FOUND or INVALID version! ";

bool sameScreen(const vx::TextScreen& a, const vx::TextScreen& b) {
  for (int r = 1; r <= vx::TextScreen::kRows; ++r)
    for (int c = 1; c <= vx::TextScreen::kColumns; ++c)
      if (!(a.cell(r, c) == b.cell(r, c))) return false;
  return a.row() == b.row() && a.column() == b.column() && a.foreground() == b.foreground() &&
         a.background() == b.background();
}

void checkRead(std::string_view bytes, const std::array<std::string, 64>& listed,
               std::size_t readCap) {
  const vxfuzz::CappedReads reads(readCap);
  const std::string how = readCap ? "reads of " + std::to_string(readCap) + " bytes: " : "";
  vx::ScriptedTerminal term;
  vx::Console con(term);
  con.moveTo(3, 1);  // where the main flow leaves the cursor after the title
  const vx::TextScreen before = con;

  vx::EepromCells cells;
  for (auto& c : cells) c = "stale";  // every cell must be overwritten
  bool ok = false;
  vx::ImageReading reading;
  try {
    ok = vx::readImage(con, kImage, "18", cells, kCredit, &reading);
  } catch (const vx::SystemFailure& e) {
    // What is named rather than read: a finding of the image's form that explains why its
    // version cell is missing, word for word.
    const std::string what = e.what();
    for (const vx::ImageFinding& f : vx::checkImageForm(vx::readImageFile(kImage)))
      if (vx::explainsMissingVersion(f.code) && what == std::string(kImage) + ": " + f.message)
        return;
    vxfuzz::fail(how + std::string("readImage threw on a readable file: ") + e.what());
  }
  std::array<std::string, 64> expected = listed;
  if (vxfuzz::isRawDump(bytes)) {
    VX_CHECK(reading.form == vx::ImageForm::rawDump, how + "64 bytes not read as a raw dump");
    for (std::size_t i = 0; i < 64; ++i)
      expected[i] = vxfuzz::hex2(static_cast<unsigned char>(bytes[i]));
  } else if (reading.form == vx::ImageForm::byAddress) {
    expected = vxfuzz::addressModel(bytes).cells;
  } else {
    VX_CHECK(reading.form == vx::ImageForm::recordList, how + "a raw dump that is none");
    // The record list is the reading only with three records or more, at the addresses of their
    // slots.
    const std::vector<std::string> lines = vxfuzz::dosLines(bytes);
    int slot = 0;
    for (const auto& line : lines) {
      if (!vxfuzz::isEepromRecord(line) || slot >= 8) continue;
      VX_CHECK(line.substr(5, 1) == std::to_string(slot) && line.substr(6, 1) == "0",
               how + "the record list is the reading with record " + show(line) + " in slot " +
                   std::to_string(slot + 1));
      ++slot;
    }
    VX_CHECK(slot >= 3,
             how + "the record list is the reading with " + std::to_string(slot) + " records");
    // What a programmer takes from the file is what the list shows: no record it does not
    // select may give a cell another value.
    const vxfuzz::AddressModel programmed = vxfuzz::addressModel(bytes);
    VX_CHECK(!programmed.conflict,
             how + "the record list is the reading where two records disagree");
    for (std::size_t i = 0; i < 64; ++i)
      VX_CHECK(programmed.cells[i].empty() || programmed.cells[i] == listed[i],
               how + "the record list is the reading with cell " + std::to_string(i) + " " +
                   show(listed[i]) + " where a programmer takes " + show(programmed.cells[i]));
  }

  for (int i = 0; i < vx::kEepromCells; ++i) {
    VX_CHECK(cells[i].size() <= 2, how + "cell " + std::to_string(i) + " is " + show(cells[i]));
    VX_CHECK(cells[i] == expected[i], how + "cell " + std::to_string(i) + " is " + show(cells[i]) +
                                          ", the model says " + show(expected[i]));
  }
  VX_CHECK(ok == (expected[0] == "18"), how + "readImage returned " + std::to_string(ok) +
                                            " with the first record's byte " + show(expected[0]));
  if (ok) {
    VX_CHECK(cells[0] == "18", how + "returned true with version cell " + show(cells[0]));
    VX_CHECK(sameScreen(before, con),
             how + "a successful read drew on the screen or moved the cursor");
    VX_CHECK(term.beeps().empty() && term.tones().empty(), how + "a successful read made a sound");
  } else {
    VX_CHECK(con.rowText(4).rfind(kVersionFailure, 0) == 0,
             how + "no version-failure text on row 4: " + show(con.rowText(4)));
    VX_CHECK(term.beeps().size() == 1,
             how + "version failure beeped " + std::to_string(term.beeps().size()) + " times");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vxfuzz::enterPrivateDirectory(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vxfuzz::writeBytes(kImage, bytes);

  const std::vector<std::string> lines = vxfuzz::dosLines(bytes);
  const auto expected = vxfuzz::cellsOf(lines);
  for (const auto& line : lines)
    VX_CHECK(vx::isSelectedRecord(line) == vxfuzz::isEepromRecord(line),
             "isSelectedRecord disagrees on " + show(line));

  // Once reading the file whole, once in reads of a few bytes.
  checkRead(bytes, expected, 0);
  checkRead(bytes, expected, 1 + vxfuzz::mix(bytes, 16));
  return 0;
}
