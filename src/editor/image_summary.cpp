// The read-only summary of an image that `vostrelix --show` prints.
#include "editor/image_summary.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "editor/configuration.h"
#include "editor/csv_table.h"
#include "editor/image_messages.h"
#include "editor/parameter_block.h"
#include "editor/release.h"
#include "editor/setting_table.h"
#include "terminal/host.h"
#include "text/number_text.h"

namespace vx {

namespace {

// Only lengthens: text already at `width` or beyond comes back uncut, so a long cell pushes the
// rest of its row to the right instead of losing characters.
std::string padded(std::string s, std::size_t width) {
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

const char* noTimer() {
  return outputIsUtf8() ? "\u2014" : "-";
}

// Everything the configuration model finds, the settings' problems first.
std::vector<Problem> allProblems(const std::string& name, const LoadedImage& image) {
  std::vector<Problem> problems = checkConfiguration(image.cells);
  for (Problem& p : checkImage(name, image.reading)) problems.push_back(std::move(p));
  return problems;
}

// Of an image whose version does not match, what its form says: an all-zero read-back, say.
std::vector<Problem> formProblems(const std::string& name, const LoadedImage& image) {
  // Of the maker's layout only what any layout would say: its record checks are the version's.
  const bool recordList = image.reading.form == ImageForm::recordList;
  std::vector<Problem> problems;
  for (Problem& p : checkImage(name, image.reading))
    if (recordList ? p.code == "all-zero" : p.code != "setting-missing")
      problems.push_back(std::move(p));
  return problems;
}

// The records that hold the EEPROM's bytes.
int recordCount(const ImageReading& reading) {
  switch (reading.form) {
    case ImageForm::recordList:
      return reading.records.count;
    case ImageForm::byAddress:
      return static_cast<int>(reading.address.records.size());
    // A raw dump has no records, so it falls through to 0.
    case ImageForm::rawDump:
      break;
  }
  return 0;
}

// What the editor refuses of the image itself before the first prompt; the owner of the file,
// which is about who runs the editor and not about what the image holds, is no part of it.
std::vector<Problem> imageRefusals(const std::string& name, const LoadedImage& image) {
  std::vector<Problem> refusals;
  for (Problem& p : checkImage(name, image.reading))
    if (p.refused) refusals.push_back(std::move(p));
  return refusals;
}

// The image with the cells its refusals dispute taken out, so that no setting shows a value the
// chip may not get. A refusal about one cell (two records that disagree) disputes that cell; one
// about the image as a whole (data after a Ctrl-Z, a record with blanks after it or a wrong
// checksum) disputes every cell. Cells the image lacks are out already.
LoadedImage undisputed(const LoadedImage& image, const std::vector<Problem>& refusals) {
  LoadedImage shown = image;
  bool all = false;
  for (const Problem& p : refusals)
    all = all ||
          (p.code != "cell-conflict" && p.code != "cells-missing" && p.code != "records-too-few");
  for (const ImageFinding& f : checkImageForm(image.reading))
    if (f.refused && f.cell > 0 && f.cell < kEepromCells) shown.cells[f.cell].clear();
  // Cell 0 is the version, which the version check has already taken.
  if (all)
    for (int c = 1; c < kEepromCells; ++c) shown.cells[c].clear();
  return shown;
}

// A problem with no setting gets a JSON null there, which marks it as being about the whole image.
// Messages leave code page 437 here, since JSON text must be UTF-8.
void addWarnings(nlohmann::ordered_json& warnings, const std::vector<Problem>& problems) {
  for (const Problem& p : problems)
    warnings.push_back({{"code", p.code},
                        {"setting", p.setting.empty() ? nlohmann::ordered_json()
                                                      : nlohmann::ordered_json(p.setting)},
                        {"message", utf8(p.message)}});
}

// JSON text whose strings hold no character a terminal acts on: the library escapes C0 itself;
// DEL, C1 and the bidirectional controls, which it leaves, become \u escapes of the same text.
std::string terminalSafeJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t at = 0; at < json.size();) {
    const CodePoint c = nextCodePoint(json, at);
    const std::string_view piece = json.substr(at, c.length);
    at += c.length;
    // Below 20h only the line ends of the layout remain: the library escaped the rest.
    if (!c.value || *c.value < 0x20 || escapeControls(piece) == piece) {
      out += piece;
      continue;
    }
    constexpr char kDigits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(*c.value >> shift) & 15];
  }
  return out;
}

void writeJson(const std::string& name, const LoadedImage& image,
               const std::vector<Problem>& refusals, std::ostream& out) {
  const LoadedImage shown = undisputed(image, refusals);
  nlohmann::ordered_json json;
  json["image"] = name;
  json["version"] = image.cells[cell::kVersion];
  json["version-matches"] = image.versionMatches;
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
  if (image.versionMatches) {
    for (const Setting& s : kSettings) {
      const std::string text = settingText(shown.cells, s);
      if (!settingPresent(shown.cells, s)) {
        settings[std::string(s.name)] = nullptr;  // never a value the image does not hold
      } else if (s.kind == SettingKind::kMinutes || s.kind == SettingKind::kSeconds) {
        settings[std::string(s.name)] = std::stoi(text);
      } else {
        settings[std::string(s.name)] = text;
      }
    }
    addWarnings(warnings, allProblems(name, image));
  } else {
    addWarnings(warnings, formProblems(name, image));
  }
  json["settings"] = settings;
  json["records"] = recordCount(image.reading);
  json["warnings"] = warnings;
  if (!refusals.empty()) {
    nlohmann::ordered_json refused = nlohmann::ordered_json::array();
    for (const Problem& p : refusals)
      refused.push_back({{"code", p.code}, {"message", utf8(p.message)}});
    json["refused"] = refused;
  }
  // Replacement keeps a cell's stray bytes from making the output invalid UTF-8.
  out << terminalSafeJson(
             json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
      << "\n";
}

// Of an image of another release: its version and what its form says.
void writeOtherRelease(const std::string& name, const LoadedImage& image, const SummaryStyle& style,
                       std::ostream& out) {
  const std::string& version = image.cells[cell::kVersion];
  out << "Version:    " << (version.empty() ? "(none)" : escapeControls(version))
      << " (this release needs " << kVersionTag << ")\n";
  const std::vector<Problem> warnings = formProblems(name, image);
  if (warnings.empty()) return;
  out << style.warning << "Warnings:" << style.reset << "\n";
  for (const Problem& w : warnings) out << "  - " << escapeControls(utf8(w.message)) << "\n";
}

// The cells as read and as the prompts show them.
struct SummaryCells {
  const EepromCells& raw;
  const EepromCells& shown;
  const EepromCells& read;  // as the image holds them, the disputed ones too
  bool disputed(int c) const { return raw[c].empty() && !read[c].empty(); }
  // A key, or "?" where the image holds none.
  std::string keyOrMark(int c) const { return raw[c].empty() ? std::string("?") : shown[c]; }
};

std::string modeText(const SummaryCells& cells, int ch) {
  const int c = channelSetting(SettingKind::kMode, ch).cells[0];
  const std::string& m = cells.shown[c];
  return cells.disputed(c)      ? "(unknown)"
         : cells.raw[c].empty() ? "(missing)"
         : m == "1"             ? "timer"
         : m == "0"             ? "toggle"
                                : "? (" + escapeControls(cells.raw[c]) + ")";
}

std::string timerText(const SummaryCells& cells, int ch, const std::string& mode) {
  const Setting& timer = timerOf(ch);
  const int c = timer.cells[0];
  if (mode != "timer") return noTimer();
  if (cells.raw[c].empty()) return "?";
  const int value = parseHex(cells.shown[c]);
  return timer.kind == SettingKind::kMinutes
             ? toDecimal(value) + " minutes " + hoursAndMinutes(value)
             : toDecimal(value) + " seconds";
}

// A key setting's symbols, "?" for each cell the image does not hold.
std::string keysText(const SummaryCells& cells, const Setting& s) {
  std::string text;
  for (int c : s.cells) text += cells.keyOrMark(c);
  return escapeControls(text);
}

// The summary as a table of the channels, then the warnings.
std::string summaryText(const std::string& name, const LoadedImage& image,
                        const std::vector<Problem>& refusals, const SummaryStyle& style) {
  const LoadedImage shown = undisputed(image, refusals);
  ParameterBlock block;
  block.cells = shown.cells;
  normaliseForDisplay(block);
  const SummaryCells cells{shown.cells, block.cells, image.cells};

  std::ostringstream o;
  o << "Image:      " << escapeControls(name) << "\n"
    << "Version:    " << escapeControls(image.cells[cell::kVersion]) << " (matches release "
    << kReleaseName << ")\n"
    << "Device ID:  " << keysText(cells, channelSetting(SettingKind::kDeviceId, 0)) << "\n\n"
    << style.emphasis << "Channel  Mode      Activation key  Reply symbol  Timer" << style.reset
    << "\n";
  for (int ch = 0; ch < 5; ++ch) {
    const std::string mode = modeText(cells, ch);
    o << "   " << ch + 1 << "     " << padded(mode, 10)
      << padded(keysText(cells, channelSetting(SettingKind::kKey, ch)), 16)
      << padded(keysText(cells, channelSetting(SettingKind::kReply, ch)), 14)
      << timerText(cells, ch, mode) << "\n";
  }
  o << "\n";
  const std::vector<Problem> warnings = allProblems(name, image);
  if (warnings.empty()) {
    o << "No warnings: the editor would accept every stored value.\n";
  } else {
    o << style.warning << "Warnings:" << style.reset << "\n";
    for (const Problem& w : warnings) o << "  - " << escapeControls(utf8(w.message)) << "\n";
  }
  if (!refusals.empty()) {
    o << "\n" << style.warning << "The editor refuses this image:" << style.reset << "\n";
    for (const Problem& r : refusals) o << "    " << escapeControls(utf8(r.message)) << "\n";
  }
  return o.str();
}

void writeCsvHeader(std::ostream& out) {
  out << "file";
  for (const Setting& s : kSettings) out << "," << s.name;
  out << kCsvLineEnd;
}

// One image's row; 0 when the image is clean, as showImage counts it.
int writeCsvRow(const std::string& name, std::ostream& out, std::ostream& err) {
  const std::optional<LoadedImage> image = loadImage(name, err);
  std::optional<LoadedImage> shown;
  int status = 1;
  if (image && !image->versionMatches) {
    writeVersionRefusal(name, image->reading, err);
  } else if (image) {
    const std::vector<Problem> refusals = imageRefusals(name, *image);
    for (const Problem& p : allProblems(name, *image))
      err << escapeControls(name) << ": " << escapeControls(utf8(p.message)) << "\n";
    for (const Problem& p : refusals)
      err << escapeControls(name) << ": refused: " << escapeControls(utf8(p.message)) << "\n";
    shown = undisputed(*image, refusals);
    status = refusals.empty() ? 0 : 1;
  }
  out << csvField(escapeControls(name));
  for (const Setting& s : kSettings) {
    out << ",";
    if (shown && settingPresent(shown->cells, s))
      out << csvField(escapeControls(settingText(shown->cells, s)));
  }
  out << kCsvLineEnd;
  return status;
}

}  // namespace

int showImages(const std::vector<std::string>& names, std::ostream& out, std::ostream& err,
               const SummaryStyle& style, SummaryForm form) {
  int status = 0;
  if (form == SummaryForm::kCsv) {
    writeCsvHeader(out);
    for (const std::string& name : names) status = std::max(status, writeCsvRow(name, out, err));
    return status;
  }
  const bool asJson = form == SummaryForm::kJson;
  if (names.size() == 1) return showImage(names[0], out, err, style, asJson);
  if (asJson) out << "[\n";
  bool first = true;
  for (const std::string& name : names) {
    std::ostringstream one;
    status = std::max(status, showImage(name, one, err, style, asJson));
    std::string text = one.str();
    // An image that cannot be read has no summary, only its message on `err`.
    if (text.empty()) continue;
    // Each object ends its own line: the array's separators go between them.
    if (asJson && text.back() == '\n') text.pop_back();
    if (!first) out << (asJson ? ",\n" : "\n");
    first = false;
    out << text;
  }
  if (asJson) out << "\n]\n";
  return status;
}

int showImage(const std::string& name, std::ostream& out, std::ostream& err,
              const SummaryStyle& style, bool asJson) {
  const std::optional<LoadedImage> image = loadImage(name, err);
  if (!image) return 1;
  // Of another release only the version is refused: what its cells would mean is not known.
  const std::vector<Problem> refusals =
      image->versionMatches ? imageRefusals(name, *image) : std::vector<Problem>{};
  if (asJson) writeJson(name, *image, refusals, out);
  if (!image->versionMatches) {
    if (!asJson) writeOtherRelease(name, *image, style, out);
    writeVersionRefusal(name, image->reading, err);
    return 1;
  }
  if (!asJson) out << summaryText(name, *image, refusals, style);
  return refusals.empty() ? 0 : 1;
}

}  // namespace vx
