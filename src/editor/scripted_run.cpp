// One run without a terminal: settings by name from the command line or a JSON file, checked as
// the prompts check them, saved as the editor saves.
#include "editor/scripted_run.h"

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "editor/configuration.h"
#include "image/image_writer.h"
#include "image/safe_file.h"

namespace vx {

namespace {

using Wanted = std::vector<std::pair<std::string, std::string>>;

// The settings of a JSON object, or of the "settings" member of a summary from --show --json.
void readSettingsFile(const std::string& path, Wanted& wanted, std::vector<std::string>& problems) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problems.push_back(path + ": cannot be read");
    return;
  }
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    problems.push_back(path + ": not a JSON object");
    return;
  }
  if (json.contains("settings") && json["settings"].is_object()) json = json["settings"];
  for (const auto& [name, value] : json.items()) {
    if (value.is_string()) {
      wanted.emplace_back(name, value.get<std::string>());
    } else if (value.is_number_integer()) {
      wanted.emplace_back(name, std::to_string(value.get<long long>()));
    } else {
      problems.push_back(path + ": " + name + ": the value must be a text or a whole number");
    }
  }
}

}  // namespace

namespace {

int runHeld(const ScriptedRequest& request, std::ostream& out, std::ostream& err) {
  std::vector<std::string> problems;
  Wanted wanted;
  if (!request.settingsFile.empty()) readSettingsFile(request.settingsFile, wanted, problems);
  wanted.insert(wanted.end(), request.settings.begin(), request.settings.end());

  // From the load to the rename no other save may come in between.
  std::unique_ptr<SaveLock> lock;
  if (fileExists(request.image)) {
    try {
      lock = lockForSave(request.image, request.output);
    } catch (const NamedFailure& failure) {
      err << failure.what() << "\n" << request.image << " is left as it was\n";
      return 1;
    } catch (const SystemFailure&) {
      // The load says it, in its own words.
    }
  }
  const std::optional<LoadedImage> image = loadImage(request.image, err);
  if (!image) return 1;
  if (!image->versionMatches) {
    for (const Problem& p : checkImage(request.image, image->reading))
      if (p.code == kWordFormCode) err << utf8(p.message) << "\n";
    writeVersionFailure(request.image, err);
    return 1;
  }
  for (const Problem& p : checkImage(request.image, image->reading))
    if (p.refused) problems.push_back(utf8(p.message));
  // A new --output file is the caller's own; only a replaced image has an owner to keep.
  if (request.output.empty())
    if (const std::string owner = ownerRefusal(request.image); !owner.empty())
      problems.push_back(request.image + ": " + owner);

  EepromCells cells = image->cells;
  for (const auto& [name, value] : wanted) {
    const Setting* setting = findSetting(name);
    if (setting == nullptr) {
      problems.push_back(name + ": no such setting");
      continue;
    }
    const ParsedSetting parsed = parseSetting(*setting, value);
    if (!parsed.complaint.empty()) {
      problems.push_back(name + " = " + value + ": " + parsed.complaint);
      continue;
    }
    // An unchanged value keeps its cells exactly as they were, lower-case digits included.
    EepromCells changed = cells;
    storeSetting(changed, parsed);
    if (settingText(changed, *setting) != settingText(cells, *setting)) cells = changed;
  }
  for (const Problem& p : checkConfiguration(cells))
    if (p.refused) problems.push_back(utf8(p.message));

  if (!problems.empty()) {
    for (const std::string& p : problems) err << p << "\n";
    err << request.image << " is left as it was\n";
    return 1;
  }

  std::ostringstream changes;
  for (const Setting& s : kSettings) {
    const std::string before = settingText(image->cells, s);
    const std::string after = settingText(cells, s);
    if (before != after) changes << s.name << " " << before << " -> " << after << "\n";
  }
  if (changes.str().empty() && request.output.empty()) {
    out << "no setting changed: " << request.image << " is left as it was\n";
    return 0;
  }
  SaveRequest save;
  save.cells = cells;
  save.loaded = &image->reading.records;
  // The image keeps its own form: only the digits of changed cells and their checksums change.
  save.plan = planFor(image->reading, true, request.output);
  save.keepBackup = request.keepBackup;
  save.output = request.output;
  save.force = request.force;
  try {
    saveImageFile(request.image, save, lock.get());
  } catch (const SavedButFailure& failure) {
    out << changes.str();
    err << failure.what() << "\n";
    return kSavedButStatus;
  } catch (const NamedFailure& failure) {
    err << failure.what() << "\n";
    err << request.image << " is left as it was\n";
    return 1;
  } catch (const SystemFailure& failure) {
    const std::string& target = request.output.empty() ? request.image : request.output;
    err << target << ": " << failure.what() << "\n";
    err << request.image << " is left as it was\n";
    return 1;
  }
  out << changes.str();
  if (changes.str().empty()) out << "no setting changed: " << request.output << " is a copy\n";
  return 0;
}

}  // namespace

int runScripted(const ScriptedRequest& request, std::ostream& out, std::ostream& err) {
  // A signal that would end the run waits until the run has said what it did; it is delivered
  // when the shield goes, after the report.
  const SignalShield shield;
  const int status = runHeld(request, out, err);
  out.flush();
  err.flush();
  return status;
}

}  // namespace vx
