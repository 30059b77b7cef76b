// One run without a terminal: settings by name from the command line or a JSON file, checked as
// the prompts check them, saved as the editor saves.
#include "editor/scripted_run.h"

#include <memory>
#include <sstream>

#include "editor/configuration.h"
#include "editor/image_messages.h"
#include "editor/settings_file.h"
#include "image/image_writer.h"
#include "image/safe_file.h"
#include "text/unicode_text.h"

namespace vx {

namespace {

// A setting asked for, and where: a file's name and position, or nothing for --set.
struct Wanted {
  std::string name;
  std::string value;
  std::string where;
};

int runHeld(const ScriptedRequest& request, std::ostream& out, std::ostream& err) {
  std::vector<std::string> problems;
  std::vector<Wanted> wanted;
  if (!request.settingsFile.empty()) {
    SettingsFile file = readSettingsFile(request.settingsFile);
    problems = std::move(file.problems);
    for (FileSetting& s : file.settings)
      wanted.push_back({std::move(s.name), std::move(s.value), std::move(s.where)});
  }
  for (const auto& [name, value] : request.settings) wanted.push_back({name, value, {}});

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
    if (const auto standIn = whyTheVersionIsMissing(request.image, image->reading)) {
      err << utf8(standIn->message) << "\n" << request.image << " is left as it was\n";
    } else {
      writeVersionFailure(request.image, err);
    }
    return 1;
  }
  for (const Problem& p : checkImage(request.image, image->reading))
    if (p.refused) problems.push_back(utf8(p.message));
  // A new --output file is the caller's own; only a replaced image has an owner to keep.
  if (request.output.empty())
    if (const std::string owner = ownerRefusal(request.image); !owner.empty())
      problems.push_back(request.image + ": " + owner);

  EepromCells cells = image->cells;
  for (const auto& [name, value, where] : wanted) {
    const std::string from = where.empty() ? "" : where + ": ";
    const Setting* setting = findSetting(name);
    if (setting == nullptr) {
      problems.push_back(from + name + ": no such setting");
      continue;
    }
    const ParsedSetting parsed = parseSetting(*setting, value);
    if (!parsed.complaint.empty()) {
      problems.push_back(from + name + " = " + value + ": " + parsed.complaint);
      continue;
    }
    // A cell that already holds the value keeps its digits, lower case included.
    storeSetting(cells, parsed);
  }
  for (const Problem& p : checkConfiguration(cells))
    if (p.refused) problems.push_back(utf8(p.message));

  if (!problems.empty()) {
    for (const std::string& p : problems) err << p << "\n";
    err << request.image << " is left as it was\n";
    return 1;
  }

  std::ostringstream changes;
  for (const Setting& s : kSettings)
    if (const std::string line = changeLine(image->cells, cells, s); !line.empty())
      changes << line << "\n";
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

int runScripted(const ScriptedRequest& request, std::ostream& rawOut, std::ostream& rawErr) {
  // Names and values come from the user and the files: a control character in one is shown, not
  // sent to the terminal.
  ControlEscapingStream out(rawOut), err(rawErr);
  // A signal that would end the run waits until the run has said what it did; it is delivered
  // when the shield goes, after the report.
  const SignalShield shield;
  const int status = runHeld(request, out, err);
  out.flush();
  err.flush();
  return status;
}

}  // namespace vx
