// Fuzzes the image reader: arbitrary bytes as DTMF-ZEL.HEX, cells checked against a model.
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "fuzz_support.h"
#include "image/eeprom_cells.h"
#include "image/image_reader.h"
#include "terminal/scripted_terminal.h"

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

void checkRead(const std::array<std::string, 64>& expected, std::size_t readCap) {
  const vxfuzz::CappedReads reads(readCap);
  const std::string how = readCap ? "reads of " + std::to_string(readCap) + " bytes: " : "";
  vx::ScriptedTerminal term;
  vx::Console con(term);
  con.moveTo(3, 1);  // where the main flow leaves the cursor after the title
  const vx::TextScreen before = con;

  vx::EepromCells cells;
  for (auto& c : cells) c = "stale";  // every cell must be overwritten
  bool ok = false;
  try {
    ok = vx::readImage(con, kImage, "18", cells, kCredit);
  } catch (const vx::SystemFailure& e) {
    vxfuzz::fail(how + std::string("readImage threw on a readable file: ") + e.what());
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
  checkRead(expected, 0);
  checkRead(expected, 1 + vxfuzz::mix(bytes, 16));
  return 0;
}
