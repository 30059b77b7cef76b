// Images in every form: generated layouts of one EEPROM, what cannot be edited, raw dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "editor/image_summary.h"
#include "editor/main_flow.h"
#include "editor/scripted_run.h"
#include "support/hex_fixture.h"
#include "support/screen_text.h"
#include "support/scripted_terminal.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

const std::string kImage = "DTMF-ZEL.HEX";
const std::string kEnter(1, key::kEnter);

// The 64 cells of the test EEPROM: the good first cells, then bytes of their own.
std::vector<int> eepromCells() {
  std::vector<int> cells;
  for (std::size_t i = 0; i < test::kGoodFirstCells.size(); i += 2)
    cells.push_back(std::stoi(test::kGoodFirstCells.substr(i, 2), nullptr, 16));
  while (cells.size() < 64) cells.push_back(static_cast<int>((cells.size() * 37 + 11) & 0xFF));
  return cells;
}

// An Intel HEX record, worked out here: ":", count, address, type, data, checksum.
std::string record(int address, int type, const std::vector<int>& data, bool lower = false) {
  unsigned sum = static_cast<unsigned>(data.size() + (address >> 8) + (address & 0xFF) + type);
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                static_cast<unsigned>(address), static_cast<unsigned>(type));
  std::string text = buf;
  for (int b : data) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(b));
    text += buf;
    sum += static_cast<unsigned>(b);
  }
  std::snprintf(buf, sizeof buf, "%02X", (256 - sum % 256) % 256);
  text += buf;
  if (lower)
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A line with its own line end, as a file holds it.
struct Line {
  std::string text;
  std::string end;
};

std::string join(const std::vector<Line>& lines) {
  std::string bytes;
  for (const Line& l : lines) bytes += l.text + l.end;
  return bytes;
}

// Splits at CR LF, CR and LF, each line keeping its end.
std::vector<Line> split(const std::string& bytes) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back({bytes.substr(at), ""});
      break;
    }
    const std::size_t after = bytes.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    lines.push_back({bytes.substr(at, end - at), bytes.substr(end, after - end)});
    at = after;
  }
  return lines;
}

// The EEPROM as a programmer takes it from the file: every valid record by address, the upper
// address from type 04; -1 for a cell no record holds. A record with a wrong checksum fails.
std::vector<int> programmedEeprom(const std::string& bytes) {
  std::vector<int> cells(64, -1);
  long base = 0;
  for (const Line& l : split(bytes)) {
    if (l.text.empty() || l.text[0] != ':') continue;
    std::vector<int> b;
    for (std::size_t i = 1; i + 1 < l.text.size(); i += 2)
      b.push_back(std::stoi(l.text.substr(i, 2), nullptr, 16));
    int sum = 0;
    for (int x : b) sum += x;
    EXPECT_EQ(sum % 256, 0) << "checksum of " << l.text;
    EXPECT_EQ(b.size(), static_cast<std::size_t>(b[0] + 5)) << l.text;
    const long address = 256L * b[1] + b[2];
    if (b[3] == 4) base = (256L * b[4] + b[5]) << 16;
    if (b[3] != 0) continue;
    for (int k = 0; k < b[0]; ++k) {
      const long a = base + address + k - 0x4200;
      if (a < 0 || a >= 128) continue;
      if (a % 2 == 0) {
        cells[static_cast<std::size_t>(a / 2)] = b[4 + k];
      } else {
        EXPECT_EQ(b[4 + k], 0) << "high byte of " << l.text;
      }
    }
  }
  return cells;
}

// One layout of the test EEPROM, made from `seed`: records of random lengths from random start
// addresses (some before 4200h or running past 427Fh), in random order, random case and line ends,
// blank lines between, an upper-address record or none.
std::string generatedLayout(unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<int> cells = eepromCells();
  std::vector<int> words(128, 0);
  for (int i = 0; i < 64; ++i)
    words[static_cast<std::size_t>(2 * i)] = cells[static_cast<std::size_t>(i)];
  const char* ends[] = {"\r\n", "\n", "\r"};
  std::vector<Line> lines;
  auto add = [&](const std::string& text) {
    lines.push_back({text, ends[pick(3)]});
    if (pick(5) == 0) lines.push_back({"", ends[pick(3)]});
  };
  if (pick(2) == 0) add(record(0, 4, {0, 0}));
  add(record(0, 0, {0x05, 0x28, 0x00, 0x00}, pick(2) == 0));
  // Pieces covering 4200h-427Fh; the first may start early, the last may run past the end.
  std::vector<std::pair<int, int>> pieces;  // start, length, in bytes from 4200h
  int at = pick(3) == 0 ? -pick(16) : 0;
  while (at < 128) {
    const int length = pick(8) == 0 ? 1 + pick(255) : 1 + pick(40);
    pieces.emplace_back(at, length);
    at += length;
  }
  std::shuffle(pieces.begin(), pieces.end(), rng);
  for (const auto& [start, length] : pieces) {
    std::vector<int> data;
    for (int k = 0; k < length; ++k) {
      const int a = start + k;
      data.push_back(a >= 0 && a < 128 ? words[static_cast<std::size_t>(a)] : (a * 13) & 0xFF);
    }
    add(record(0x4200 + start, 0, data, pick(2) == 0));
  }
  add(record(0x400E, 0, {0xF1, 0x3F}));
  add(":00000001FF");
  return join(lines);
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class ImageForms : public ::testing::Test {
 protected:
  test::ScratchDir dir;

  Outcome scripted(ScriptedRequest request) {
    if (request.image.empty()) request.image = kImage;
    std::ostringstream out, err;
    const int status = runScripted(request, out, err);
    return {status, out.str(), err.str()};
  }
  Outcome set(const std::vector<std::pair<std::string, std::string>>& settings,
              const std::string& output = {}) {
    ScriptedRequest r;
    r.settings = settings;
    r.output = output;
    return scripted(r);
  }
  Outcome show(bool json, const std::string& name = kImage) {
    std::ostringstream out, err;
    const int status = showImage(name, out, err, {}, json);
    return {status, out.str(), err.str()};
  }
  nlohmann::json settingsOf(const std::string& name = kImage) {
    const Outcome o = show(true, name);
    return nlohmann::json::parse(o.out)["settings"];
  }
  std::string image() const { return test::readFile(kImage); }
};

TEST_F(ImageForms, GeneratedLayoutsOfOneEepromReadAndSaveAlike) {
  const std::vector<std::string> lines = test::goodImageLines();
  test::writeFile(kImage, test::joinCrLf(lines));
  const nlohmann::json reference = settingsOf();
  std::vector<int> wanted = eepromCells();
  wanted[1] = 45;  // minutes
  wanted[9] = 9;   // ch1.key

  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("layout " + std::to_string(seed));
    const std::string before = generatedLayout(seed);
    test::writeFile(kImage, before);
    ASSERT_EQ(programmedEeprom(before), eepromCells()) << "the generator's own fault";
    EXPECT_EQ(settingsOf(), reference) << before;

    if (seed <= 10) {
      // The interactive run saves the same way: channel 1 set to toggle, the rest kept.
      ScriptedTerminal term;
      Console con{term};
      term.keys({"0"});
      for (int i = 0; i < 18; ++i) term.keys({kEnter});
      runEditor(con);
      std::vector<int> toggled = eepromCells();
      toggled[2] = 0;
      EXPECT_EQ(programmedEeprom(image()), toggled);
      EXPECT_EQ(split(image()).size(), split(before).size());
      test::writeFile(kImage, before);
    }
    const Outcome o = set({{"ch1.key", "9"}, {"minutes", "45"}});
    ASSERT_EQ(o.status, 0) << o.err << before;
    const std::string after = image();
    EXPECT_EQ(programmedEeprom(after), wanted) << after;
    EXPECT_FALSE(fs::exists("actual.hex"));
    // Every line keeps its length, address, type and end; only lines holding cell 1 or 9 change.
    const std::vector<Line> was = split(before), now = split(after);
    ASSERT_EQ(was.size(), now.size());
    for (std::size_t i = 0; i < was.size(); ++i) {
      EXPECT_EQ(now[i].end, was[i].end) << "line " << i + 1;
      ASSERT_EQ(now[i].text.size(), was[i].text.size()) << "line " << i + 1;
      if (now[i].text == was[i].text) continue;
      EXPECT_EQ(now[i].text.substr(0, 9), was[i].text.substr(0, 9)) << "line " << i + 1;
      const bool lower = was[i].text.find_first_of("abcdef") != std::string::npos;
      EXPECT_EQ(now[i].text.find_first_of(lower ? "ABCDEF" : "abcdef"), std::string::npos)
          << "the case of line " << i + 1 << ": " << now[i].text;
      int differing = 0;
      for (std::size_t k = 0; k < was[i].text.size(); ++k)
        differing += was[i].text[k] != now[i].text[k] ? 1 : 0;
      EXPECT_LE(differing, 6) << was[i].text << " -> " << now[i].text;
    }
  }
}

// The scripted save of the maker's layout changes only the digits of changed cells and the
// checksum of their record: another record's lower-case or wrong checksum stays as it is.
TEST_F(ImageForms, ScriptedSaveOfTheMakersLayoutTouchesOnlyTheChangedRecord) {
  std::vector<std::string> lines = test::goodImageLines();
  lines[7] = ":104240001900ff00ff00ff00ff00ff00ff00ff00b0";  // lower case, its own checksum kept
  lines[8].back() = lines[8].back() == '0' ? '1' : '0';      // a wrong checksum
  const std::string before = test::joinCrLf(lines);
  test::writeFile(kImage, before);
  const Outcome o = set({{"ch1.key", "9"}});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> expected = lines;
  expected[4] = test::withChecksum(":10421000000009000200030004000D000E000F00");
  EXPECT_EQ(image(), test::joinCrLf(expected));
}

// Images that cannot be edited are refused by every mode before anything is written, and --show
// warns of the same.
struct Refusal {
  const char* name;
  std::string bytes;
  std::string message;  // a part of the refusal
};

std::vector<Refusal> refusals() {
  const std::vector<int> cells = eepromCells();
  auto words = [&](int from, int count) {
    std::vector<int> w;
    for (int i = from; i < from + count; ++i) {
      w.push_back(cells[static_cast<std::size_t>(i)]);
      w.push_back(0);
    }
    return w;
  };
  std::vector<std::string> good;
  for (int r = 0; r < 8; ++r) good.push_back(record(0x4200 + 16 * r, 0, words(8 * r, 8)));
  auto lfImage = [](std::vector<std::string> records) {
    std::string bytes = ":020000040000FA\n";
    for (const std::string& r : records) bytes += r + "\n";
    return bytes + ":00000001FF\n";
  };
  std::vector<std::string> badSum = good;
  badSum[1].back() = badSum[1].back() == '0' ? '1' : '0';
  std::vector<std::string> missing = good;
  missing.erase(missing.begin() + 2);
  std::vector<std::string> conflict = good;
  std::vector<int> other = words(0, 8);
  other[6] = 0x33;  // cell 3
  conflict.push_back(record(0x4200, 0, other));
  // The maker's layout with one more thing a programmer takes: the record list must not stand,
  // for its reading would show values the chip does not get.
  auto makers = [](const std::vector<std::string>& extra, std::size_t before) {
    std::vector<std::string> lines = test::goodImageLines();
    lines.insert(lines.begin() + static_cast<long>(before), extra.begin(), extra.end());
    return test::joinCrLf(lines);
  };
  const std::vector<std::string> makersLines = test::goodImageLines();
  const std::size_t endRecord = makersLines.size() - 1;
  std::array<std::string, 8> minutes45 = {"18", "2D", "01", "00", "01", "04", "07", "00"};
  std::string nulBeforeTheEnd =
      makers({record(0, 2, {0x00, 0x10}),
              record(0x4100, 0, {0x18, 0, 0x2D, 0, 1, 0, 0, 0, 1, 0, 4, 0, 7, 0, 0, 0})},
             endRecord);
  nulBeforeTheEnd.insert(nulBeforeTheEnd.rfind(":00000001FF"), 1, '\0');
  std::string blanked = test::joinCrLf(makersLines);
  blanked.insert(blanked.find("\r\n", blanked.find(":10420000")), " ");
  return {
      {"NinthRecordOfTheListDisagrees", makers({test::eepromRecord(0, minutes45)}, endRecord),
       "cell 1 is given as 2D here and as 1E before"},
      {"SegmentRecordBesideTheListWithANulByte", nulBeforeTheEnd,
       "cell 1 is given as 2D here and as 1E before"},
      {"BlanksAfterARecordOfTheEeprom", blanked, "followed by blanks"},
      {"BadChecksumOfEepromBytes", lfImage(badSum), "line 3: the record at 4210h carries EEPROM"},
      {"CellsMissing", lfImage(missing), "cells 16 to 21 are not in the image"},
      {"TwoRecordsDisagree", lfImage(conflict), "line 10: cell 3 is given as 33 here and as 00"},
      {"WordAddressedForm",
       ":010000002800D7\n:082100000018001E00010000000100040007000094\n:00000001FF\n",
       "the word-addressed form INHX16"},
  };
}

TEST_F(ImageForms, WhatCannotBeEditedIsRefusedByEveryModeAndWrittenNowhere) {
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.name);
    test::writeFile(kImage, c.bytes);
    const Outcome o = set({{"ch1.key", "9"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(image(), c.bytes);
    EXPECT_FALSE(fs::exists("actual.hex"));

    ScriptedTerminal term;
    Console con{term};
    term.keyAt(term.now() + 1.0, kEnter);  // the key that ends the failure's pause
    runEditor(con);
    EXPECT_EQ(term.keysLeft(), 0u);
    EXPECT_NE(test::trimmedRow(con, 3).find(c.message), std::string::npos)
        << test::trimmedRow(con, 3);
    EXPECT_NE(test::textAt(con, 3, 1, 4), "CH#1");
    EXPECT_EQ(image(), c.bytes);
    EXPECT_FALSE(fs::exists("actual.hex"));

    const Outcome shown = show(false);
    EXPECT_NE(shown.out.find(c.message), std::string::npos) << shown.out;
  }
}

// A second copy of a record of the maker's layout is programmed too: both copies get the change.
TEST_F(ImageForms, ANinthRecordThatRepeatsOneOfTheListIsSavedInBothPlaces) {
  std::vector<std::string> lines = test::goodImageLines();
  lines.insert(lines.end() - 1, lines[3]);
  const std::string before = test::joinCrLf(lines);
  test::writeFile(kImage, before);
  const Outcome o = set({{"minutes", "45"}});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "minutes 30 -> 45\n");
  const std::vector<int> chip = programmedEeprom(image());
  EXPECT_EQ(chip[1], 0x2D);
  const std::vector<Line> was = split(before), now = split(image());
  ASSERT_EQ(now.size(), was.size());
  for (std::size_t n = 0; n < was.size(); ++n)
    if (n != 3 && n != lines.size() - 2) {
      EXPECT_EQ(now[n].text, was[n].text) << "line " << n + 1;
    }
}

TEST_F(ImageForms, AnAllZeroEepromIsWarnedAsACodeProtectedReadBack) {
  test::writeFile(kImage, std::string(64, '\0'));
  const Outcome o = show(true);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("\"code\": \"all-zero\""), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("code-protected chip"), std::string::npos);
}

TEST_F(ImageForms, SettingsWhoseCellsAreMissingAreNullWithTheirWarning) {
  // A 22-cell table cut after cell 15, as a packed export might leave it.
  const std::vector<int> cells = eepromCells();
  std::vector<int> words;
  for (int i = 0; i < 16; ++i) words.insert(words.end(), {cells[static_cast<std::size_t>(i)], 0});
  test::writeFile(kImage, record(0x4200, 0, words) + "\n:00000001FF\n");
  const Outcome o = show(true);
  const nlohmann::json json = nlohmann::json::parse(o.out);
  EXPECT_TRUE(json["settings"]["ch4.reply"].is_null());
  EXPECT_TRUE(json["settings"]["ch5.mode"].is_null());
  EXPECT_TRUE(json["settings"]["seconds"].is_null());
  EXPECT_EQ(json["settings"]["ch1.key"], "1");
  bool warned = false;
  for (const auto& w : json["warnings"])
    if (w["setting"] == "ch5.mode" && w["code"] == "setting-missing") warned = true;
  EXPECT_TRUE(warned) << o.out;
}

// --- Raw EEPROM dumps ------------------------------------------------------------------------

std::string rawDump() {
  std::string bytes;
  for (int c : eepromCells()) bytes += static_cast<char>(c);
  return bytes;
}

TEST_F(ImageForms, RawDumpReadsAsTheSameSettings) {
  test::writeFile(kImage, test::joinCrLf(test::goodImageLines()));
  const nlohmann::json reference = settingsOf();
  test::writeFile("unit.bin", rawDump());
  EXPECT_EQ(settingsOf("unit.bin"), reference);
  const Outcome table = show(false, "unit.bin");
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(table.out.find("No warnings"), std::string::npos) << table.out;
}

TEST_F(ImageForms, RawDumpIsSavedInItsOwnFormByEveryMode) {
  std::string expected = rawDump();
  expected[9] = 9;
  // --set
  test::writeFile(kImage, rawDump());
  ASSERT_EQ(set({{"ch1.key", "9"}}).status, 0);
  EXPECT_EQ(image(), expected);
  // --apply, keeping the old dump as IMAGE~
  test::writeFile(kImage, rawDump());
  test::writeFile("unit.json", R"({"ch1.key": "9"})");
  ScriptedRequest apply;
  apply.settingsFile = "unit.json";
  apply.keepBackup = true;
  ASSERT_EQ(scripted(apply).status, 0);
  EXPECT_EQ(image(), expected);
  EXPECT_EQ(test::readFile(kImage + "~"), rawDump());
  // --output of another name keeps the form
  test::writeFile(kImage, rawDump());
  ASSERT_EQ(set({{"ch1.key", "9"}}, "copy.hex").status, 0);
  EXPECT_EQ(test::readFile("copy.hex"), expected);
  EXPECT_EQ(image(), rawDump());
  // the interactive run, every value kept with Enter
  ScriptedTerminal term;
  Console con{term};
  for (int i = 0; i < 18; ++i) term.keys({kEnter});
  runEditor(con);
  EXPECT_EQ(image(), rawDump());
  EXPECT_FALSE(fs::exists("actual.hex"));
}

TEST_F(ImageForms, OutputNamedBinIsTheRawEepromOfAnyImage) {
  // A 22-byte table as an assembler writes it, LF line ends.
  const std::vector<int> cells = eepromCells();
  std::vector<int> words;
  for (int i = 0; i < 22; ++i) words.insert(words.end(), {cells[static_cast<std::size_t>(i)], 0});
  const std::vector<int> first(words.begin(), words.begin() + 16);
  const std::vector<int> second(words.begin() + 16, words.begin() + 32);
  const std::vector<int> third(words.begin() + 32, words.end());
  const std::string bytes = ":020000040000FA\n" + record(0, 0, {0x00, 0x28}) + "\n" +
                            record(0x4200, 0, first) + "\n" + record(0x4210, 0, second) + "\n" +
                            record(0x4220, 0, third) + "\n:00000001FF\n";
  test::writeFile(kImage, bytes);
  ASSERT_EQ(set({{"ch1.key", "9"}}, "unit.BIN").status, 0);
  std::string expected;
  for (int i = 0; i < 64; ++i)
    expected += static_cast<char>(i < 22 ? cells[static_cast<std::size_t>(i)] : 0xFF);
  expected[9] = 9;
  EXPECT_EQ(test::readFile("unit.BIN"), expected);
  EXPECT_EQ(image(), bytes);
}

}  // namespace
}  // namespace vx
