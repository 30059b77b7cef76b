// The read-only summary of an image that `vostrelix --show` prints.
#include "editor/image_summary.h"

#include <array>
#include <sstream>
#include <vector>

#include "console/host.h"
#include "console/number_text.h"
#include "editor/main_flow.h"
#include "editor/parameter_block.h"
#include "image/image_reader.h"
#include "image/image_writer.h"

namespace vx {

namespace {

struct SelectedRecord {
  std::string text;
  long line;
};

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The editor's own annotation of a minutes value: (45min), (1hrs and 30min).
std::string hoursAndMinutes(int minutes) {
  std::string s = "(";
  if (minutes >= 60) s += toDecimal(minutes / 60) + "hrs and ";
  return s + toDecimal(minutes % 60) + "min)";
}

std::string padded(std::string s, std::size_t width) {
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

const char* noTimer() {
  return outputIsUtf8() ? "\u2014" : "-";
}

}  // namespace

int showImage(const std::string& name, std::ostream& out, std::ostream& err,
              const SummaryStyle& style) {
  if (!fileExists(name)) {
    err << "File " << name << " not found, program aborted!\n";
    return 1;
  }
  std::vector<SelectedRecord> records;
  long lineNumber = 0;
  try {
    readLines(name, [&](std::string_view line) {
      ++lineNumber;
      if (isSelectedRecord(line) && records.size() < kEepromRecords)
        records.push_back({std::string(line), lineNumber});
    });
  } catch (const SystemFailure& failure) {
    err << name << ": " << failure.what() << "\n";
    return 1;
  }

  ParameterBlock block;
  for (std::size_t n = 0; n < records.size(); ++n)
    takeRecordCells(records[n].text, static_cast<int>(n) + 1, block.cells);
  const std::string version = block.cells[cell::kVersion];
  if (version != kVersionTag) {
    out << "Version:    " << (version.empty() ? "(none)" : version) << " (this release needs "
        << kVersionTag << ")\n";
    err << "Hex data file NOT FOUND or INVALID version!\n"
        << "With r1.8 of Vostrelix Editor you MUST utilize r1.8 of " << name << ".\n";
    return 1;
  }

  const EepromCells raw = block.cells;
  normaliseForDisplay(block);
  const EepromCells& shown = block.cells;
  std::vector<std::string> warnings;

  std::array<std::string, 5> modes;
  bool anyMinutesTimer = false;
  for (int ch = 0; ch < 5; ++ch) {
    const std::string& m = shown[cell::kMode[ch]];
    modes[ch] = m == "1" ? "timer" : m == "0" ? "toggle" : "? (" + raw[cell::kMode[ch]] + ")";
    if (m != "0" && m != "1")
      warnings.push_back("channel " + toDecimal(ch + 1) + " mode " + raw[cell::kMode[ch]] +
                         " is neither 0 nor 1");
    if (ch < 4 && m == "1") anyMinutesTimer = true;
  }
  const int minutes = parseHex(shown[cell::kMinutes]);
  const int seconds = parseHex(shown[cell::kSeconds]);
  if (anyMinutesTimer && (minutes == 0 || minutes > 109))
    warnings.push_back("timer of channels 1-4 is " + toDecimal(minutes) +
                       " minutes, outside 1-109");
  if (shown[cell::kMode[4]] == "1" && (seconds == 0 || seconds > 60))
    warnings.push_back("timer of channel 5 is " + toDecimal(seconds) + " seconds, outside 1-60");

  auto keyOrCode = [&](int c, const std::string& what) {
    if (!shown[c].empty()) return shown[c];
    warnings.push_back(what + " has code " + raw[c] + ", above 15");
    return std::string("?");
  };
  const std::string deviceId = keyOrCode(cell::kDeviceId[0], "device ID symbol 1") +
                               keyOrCode(cell::kDeviceId[1], "device ID symbol 2");
  std::array<std::string, 5> keys, replies;
  for (int ch = 0; ch < 5; ++ch) {
    const std::string c = "channel " + toDecimal(ch + 1);
    keys[ch] = keyOrCode(cell::kActivation[ch], c + " activation key");
    replies[ch] = keyOrCode(cell::kReply[ch], c + " reply symbol");
  }
  for (int a = 0; a < 5; ++a)
    for (int b = a + 1; b < 5; ++b)
      if (keys[a] != "?" && keys[a] == keys[b])
        warnings.push_back("channels " + toDecimal(a + 1) + " and " + toDecimal(b + 1) +
                           " share the activation key " + keys[a]);

  if (records.size() < kEepromRecords)
    warnings.push_back("only " + toDecimal(static_cast<int>(records.size())) +
                       " of the 8 data-EEPROM records are present");
  for (const SelectedRecord& r : records) {
    const std::string want = recordChecksum(std::string_view(r.text).substr(0, 41));
    const std::string have = upper(r.text.substr(41, 2));
    if (want != have)
      warnings.push_back("record " + r.text.substr(3, 4) + " (line " + std::to_string(r.line) +
                         ") has checksum " + have + ", its contents need " + want);
  }

  std::ostringstream o;
  o << "Image:      " << name << "\n"
    << "Version:    " << version << " (matches release r1.8)\n"
    << "Device ID:  " << deviceId << "\n\n"
    << style.emphasis << "Channel  Mode      Activation key  Reply symbol  Timer" << style.reset
    << "\n";
  for (int ch = 0; ch < 5; ++ch) {
    std::string timer = noTimer();
    if (modes[ch] == "timer")
      timer = ch < 4 ? toDecimal(minutes) + " minutes " + hoursAndMinutes(minutes)
                     : toDecimal(seconds) + " seconds";
    o << "   " << ch + 1 << "     " << padded(modes[ch], 10) << padded(keys[ch], 16)
      << padded(replies[ch], 14) << timer << "\n";
  }
  o << "\n";
  if (warnings.empty()) {
    o << "No warnings: the editor would accept every stored value.\n";
  } else {
    o << style.warning << "Warnings:" << style.reset << "\n";
    for (const auto& w : warnings) o << "  - " << w << "\n";
  }
  out << o.str();
  return 0;
}

}  // namespace vx
