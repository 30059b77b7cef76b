// The read-only summary of an image that `vostrelix --show` prints.
#include "editor/image_summary.h"

#include <array>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "editor/configuration.h"
#include "editor/image_messages.h"
#include "editor/main_flow.h"
#include "editor/parameter_block.h"
#include "terminal/host.h"
#include "text/number_text.h"

namespace vx {

namespace {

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

// Everything the configuration model finds, the settings' problems first.
std::vector<Problem> allProblems(const std::string& name, const LoadedImage& image) {
  std::vector<Problem> problems = checkConfiguration(image.cells);
  for (Problem& p : checkImage(name, image.reading)) problems.push_back(std::move(p));
  return problems;
}

// Of an image whose version does not match, what its form says: an all-zero read-back, say.
std::vector<Problem> formProblems(const std::string& name, const LoadedImage& image) {
  if (image.reading.form == ImageForm::recordList) return {};
  std::vector<Problem> problems;
  for (Problem& p : checkImage(name, image.reading))
    if (p.code != "setting-missing") problems.push_back(std::move(p));
  return problems;
}

// The records that hold the EEPROM's bytes.
int recordCount(const ImageReading& reading) {
  switch (reading.form) {
    case ImageForm::recordList:
      return reading.records.count;
    case ImageForm::byAddress:
      return static_cast<int>(reading.address.records.size());
    case ImageForm::rawDump:
      break;
  }
  return 0;
}

void addWarnings(nlohmann::ordered_json& warnings, const std::vector<Problem>& problems) {
  for (const Problem& p : problems)
    warnings.push_back({{"code", p.code},
                        {"setting", p.setting.empty() ? nlohmann::ordered_json()
                                                      : nlohmann::ordered_json(p.setting)},
                        {"message", utf8(p.message)}});
}

void writeJson(const std::string& name, const LoadedImage& image, std::ostream& out) {
  nlohmann::ordered_json json;
  json["image"] = name;
  json["version"] = image.cells[cell::kVersion];
  json["version-matches"] = image.versionMatches;
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
  if (image.versionMatches) {
    for (const Setting& s : kSettings) {
      const std::string text = settingText(image.cells, s);
      if (!settingPresent(image.cells, s)) {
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
  // Replacement keeps a cell's stray bytes from making the output invalid UTF-8.
  out << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace

int showImage(const std::string& name, std::ostream& out, std::ostream& err,
              const SummaryStyle& style, bool asJson) {
  const std::optional<LoadedImage> image = loadImage(name, err);
  if (!image) return 1;
  if (asJson) writeJson(name, *image, out);
  const std::string& version = image->cells[cell::kVersion];
  if (!image->versionMatches) {
    const std::vector<Problem> warnings = formProblems(name, *image);
    if (!asJson) {
      out << "Version:    " << (version.empty() ? "(none)" : version) << " (this release needs "
          << kVersionTag << ")\n";
      if (!warnings.empty()) {
        out << style.warning << "Warnings:" << style.reset << "\n";
        for (const Problem& w : warnings) out << "  - " << utf8(w.message) << "\n";
      }
    }
    if (const auto standIn = whyTheVersionIsMissing(name, image->reading)) {
      err << utf8(standIn->message) << "\n";
    } else {
      writeVersionFailure(name, err);
    }
    return 1;
  }
  if (asJson) return 0;

  ParameterBlock block;
  block.cells = image->cells;
  normaliseForDisplay(block);
  const EepromCells& shown = block.cells;
  const EepromCells& raw = image->cells;

  std::array<std::string, 5> modes;
  for (int ch = 0; ch < 5; ++ch) {
    const std::string& m = shown[cell::kMode[ch]];
    modes[ch] = raw[cell::kMode[ch]].empty() ? "(missing)"
                : m == "1"                   ? "timer"
                : m == "0"                   ? "toggle"
                                             : "? (" + raw[cell::kMode[ch]] + ")";
  }
  const int minutes = parseHex(shown[cell::kMinutes]);
  const int seconds = parseHex(shown[cell::kSeconds]);
  auto keyOrMark = [&](int c) { return raw[c].empty() ? std::string("?") : shown[c]; };
  const std::string deviceId = keyOrMark(cell::kDeviceId[0]) + keyOrMark(cell::kDeviceId[1]);

  std::ostringstream o;
  o << "Image:      " << name << "\n"
    << "Version:    " << version << " (matches release r1.8)\n"
    << "Device ID:  " << deviceId << "\n\n"
    << style.emphasis << "Channel  Mode      Activation key  Reply symbol  Timer" << style.reset
    << "\n";
  for (int ch = 0; ch < 5; ++ch) {
    std::string timer = noTimer();
    if (modes[ch] == "timer" && raw[ch < 4 ? cell::kMinutes : cell::kSeconds].empty())
      timer = "?";
    else if (modes[ch] == "timer")
      timer = ch < 4 ? toDecimal(minutes) + " minutes " + hoursAndMinutes(minutes)
                     : toDecimal(seconds) + " seconds";
    o << "   " << ch + 1 << "     " << padded(modes[ch], 10)
      << padded(keyOrMark(cell::kActivation[ch]), 16) << padded(keyOrMark(cell::kReply[ch]), 14)
      << timer << "\n";
  }
  o << "\n";
  const std::vector<Problem> warnings = allProblems(name, *image);
  if (warnings.empty()) {
    o << "No warnings: the editor would accept every stored value.\n";
  } else {
    o << style.warning << "Warnings:" << style.reset << "\n";
    for (const Problem& w : warnings) o << "  - " << utf8(w.message) << "\n";
  }
  out << o.str();
  return 0;
}

}  // namespace vx
