// --show --json, then --apply: over generated images the editor accepts, the summary of one image
// reproduces every setting on the same image (no change) and on another.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "editor/image_summary.h"
#include "editor/scripted_run.h"
#include "image/eeprom_cells.h"
#include "support/hex_fixture.h"

namespace vx {
namespace {

// Where the settings live, by this test's own reading of the cell map.
constexpr int kModeCells[5] = {2, 3, 4, 17, 20};
constexpr int kSettingCells[] = {1,  2,  3,  4,  5,  6,  9,  10, 11, 12,
                                 13, 14, 15, 16, 17, 18, 19, 20, 21};

// A stored image the editor accepts, drawn at random: modes 0 or 1, a timer in use within its
// prompt's range and an unused one any byte, five different activation keys among all sixteen
// codes (* and # included), any reply and device-ID codes, any bytes elsewhere; digits of either
// case, and now and then records the summary only warns about (missing, a ninth, a stale
// checksum).
struct GeneratedImage {
  std::array<int, kEepromCells> bytes{};
  std::array<bool, kEepromCells> lowerCase{};
  int records = 8;
  bool ninthRecord = false;
  bool staleChecksum = false;

  std::string cell(int c) const {
    char two[3];
    std::snprintf(two, sizeof two, lowerCase[c] ? "%02x" : "%02X", bytes[c]);
    return two;
  }

  std::string text() const {
    std::vector<std::string> lines = {":020000040000FA",
                                      ":100000000528000000000000090083160730850065"};
    std::vector<std::string> records8;
    for (int n = 0; n < 8; ++n) {
      std::array<std::string, 8> cells;
      for (int m = 0; m < 8; ++m) cells[m] = cell(8 * n + m);
      records8.push_back(test::eepromRecord(n, cells));
    }
    if (staleChecksum) records8[1].replace(41, 2, records8[1].substr(41, 2) == "00" ? "01" : "00");
    lines.insert(lines.end(), records8.begin(), records8.begin() + records);
    // A ninth line of the list past the EEPROM: the list ignores it and no chip gets its bytes.
    if (ninthRecord) lines.push_back(test::withChecksum(":1042F000" + std::string(32, '0')));
    lines.push_back(":00000001FF");
    return test::joinCrLf(lines);
  }
};

GeneratedImage generate(std::mt19937& random) {
  auto draw = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  GeneratedImage g;
  for (int c = 0; c < kEepromCells; ++c) {
    g.bytes[c] = draw(0, 255);
    g.lowerCase[c] = draw(0, 3) == 0;
  }
  g.bytes[0] = 0x18;
  g.lowerCase[0] = false;
  bool minutesUsed = false;
  for (int ch = 0; ch < 5; ++ch) {
    g.bytes[kModeCells[ch]] = draw(0, 1);
    if (ch < 4 && g.bytes[kModeCells[ch]] == 1) minutesUsed = true;
  }
  // All four in toggle mode often enough to matter.
  if (draw(0, 3) == 0)
    for (int ch = 0; ch < 4; ++ch) g.bytes[kModeCells[ch]] = 0, minutesUsed = false;
  if (minutesUsed) g.bytes[1] = draw(1, 109);
  if (g.bytes[kModeCells[4]] == 1) g.bytes[21] = draw(1, 60);
  g.bytes[5] = draw(0, 15);
  g.bytes[6] = draw(0, 15);
  std::vector<int> codes(16);
  for (int k = 0; k < 16; ++k) codes[k] = k;
  std::shuffle(codes.begin(), codes.end(), random);
  const int keyCells[5] = {9, 10, 11, 12, 18};
  for (int ch = 0; ch < 5; ++ch) g.bytes[keyCells[ch]] = codes[ch];
  for (int c : {13, 14, 15, 16, 19}) g.bytes[c] = draw(0, 15);
  g.records = draw(0, 4) == 0 ? draw(3, 7) : 8;
  g.ninthRecord = g.records == 8 && draw(0, 5) == 0;
  g.staleChecksum = draw(0, 5) == 0;
  return g;
}

// UTF-8 as UTF-16 little-endian with its mark, as Windows PowerShell 5.1 writes a file.
std::string asUtf16(const std::string& utf8) {
  std::u32string points;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[at]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;  // the summary stays in the first plane
    char32_t c = length == 1 ? b : length == 2 ? b & 0x1Fu : b & 0x0Fu;
    for (int k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[at + k]) & 0x3Fu);
    points += c;
    at += static_cast<std::size_t>(length);
  }
  std::string out = "\xFF\xFE";
  for (char32_t c : points) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

nlohmann::json summaryOf(const std::string& name) {
  std::ostringstream out, err;
  const int status = showImage(name, out, err, {}, true);
  EXPECT_EQ(status, 0) << err.str();
  return nlohmann::json::parse(out.str());
}

struct Applied {
  int status;
  std::string out;
  std::string err;
};

Applied apply(const std::string& settingsFile, const std::string& image) {
  ScriptedRequest r;
  r.image = image;
  r.settingsFile = settingsFile;
  std::ostringstream out, err;
  const int status = runScripted(r, out, err);
  return {status, out.str(), err.str()};
}

// The cells of an image as the file holds them, by this test's own reading of the records.
std::array<std::string, kEepromCells> cellsOf(const std::string& text) {
  std::array<std::string, kEepromCells> cells;
  std::istringstream in(text);
  int slot = 0;
  for (std::string line; std::getline(in, line) && slot < 8;) {
    if (line.rfind(":1042", 0) != 0) continue;
    for (int m = 0; m < 8; ++m) cells[8 * slot + m] = line.substr(9 + 4 * m, 2);
    ++slot;
  }
  return cells;
}

TEST(SettingsRoundTrip, SummaryAppliedReproducesEverySettingOnTheSameAndAnotherImage) {
  std::mt19937 random(20261224);
  const std::set<std::string> warningsOnly = {"records-missing", "records-extra", "checksum"};
  test::ScratchDir dir;
  std::set<std::string> keysSeen;
  int allToggle = 0;
  for (int n = 0; n < 300; ++n) {
    SCOPED_TRACE("case " + std::to_string(n));
    const GeneratedImage a = generate(random);
    const GeneratedImage b = generate(random);
    test::writeFile("a.hex", a.text());
    test::writeFile("b.hex", b.text());

    // The generator's images are ones the editor accepts: warnings, never a refusal.
    const nlohmann::json summary = summaryOf("a.hex");
    for (const auto& w : summary["warnings"])
      ASSERT_TRUE(warningsOnly.count(w["code"].get<std::string>())) << summary.dump(2);
    for (const char* k : {"ch1.key", "ch2.key", "ch3.key", "ch4.key", "ch5.key"})
      keysSeen.insert(summary["settings"][k].get<std::string>());
    if (summary["settings"]["ch1.mode"] == "toggle" &&
        summary["settings"]["ch2.mode"] == "toggle" &&
        summary["settings"]["ch3.mode"] == "toggle" && summary["settings"]["ch4.mode"] == "toggle")
      ++allToggle;
    std::ostringstream json;
    showImage("a.hex", json, json, {}, true);
    test::writeFile("a.json", n % 3 == 0 ? asUtf16(json.str()) : json.str());

    const Applied same = apply("a.json", "a.hex");
    ASSERT_EQ(same.status, 0) << same.err << summary.dump(2);
    EXPECT_EQ(same.out, "no setting changed: a.hex is left as it was\n");
    EXPECT_EQ(test::readFile("a.hex"), a.text());

    const Applied other = apply("a.json", "b.hex");
    ASSERT_EQ(other.status, 0) << other.err << summary.dump(2);
    EXPECT_EQ(summaryOf("b.hex")["settings"], summary["settings"]);
    // A setting cell that already held A's value keeps its digits; one that did not holds A's
    // value (in the case of its record's digits, which the save's own tests pin); the cells of no
    // setting are B's own.
    const auto saved = cellsOf(test::readFile("b.hex"));
    for (int c = 0; c < 8 * b.records; ++c) {
      const bool setting = std::find(std::begin(kSettingCells), std::end(kSettingCells), c) !=
                           std::end(kSettingCells);
      if (!setting || b.bytes[c] == a.bytes[c]) {
        EXPECT_EQ(saved[c], b.cell(c)) << "cell " << c;
      } else {
        GeneratedImage upper = a;
        upper.lowerCase[c] = false;
        std::string got = saved[c];
        for (char& d : got) d = static_cast<char>(std::toupper(static_cast<unsigned char>(d)));
        EXPECT_EQ(got, upper.cell(c)) << "cell " << c;
      }
    }
  }
  // The generator reaches the values that were refused before: * and # as keys, unused timers.
  EXPECT_TRUE(keysSeen.count("*") && keysSeen.count("#"));
  EXPECT_GT(allToggle, 30);
}

}  // namespace
}  // namespace vx
