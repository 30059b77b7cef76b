// One run without a terminal: settings by name from the command line or a JSON file, checked as
// the prompts check them, saved as the editor saves.
#include "editor/scripted_run.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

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

// Says that the image is untouched; the exit status of a refused run.
int leftAsItWas(const ScriptedRequest& request, std::ostream& err) {
  err << escapeControls(request.image) << " is left as it was\n";
  return 1;
}

// Of the settings asked for the same name, only the last one: what an earlier one would have
// said or stored does not count.
std::vector<Wanted> lastOfEachName(std::vector<Wanted> wanted) {
  std::vector<Wanted> last;
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    bool overridden = false;
    for (std::size_t later = k + 1; later < wanted.size() && !overridden; ++later)
      overridden = wanted[later].name == wanted[k].name;
    if (!overridden) last.push_back(std::move(wanted[k]));
  }
  return last;
}

// The file's settings, then those of --set, so that a later one wins; the file's refusals go to
// `problems`.
std::vector<Wanted> wantedSettings(const ScriptedRequest& request,
                                   std::vector<std::string>& problems) {
  std::vector<Wanted> wanted;
  if (!request.settingsFile.empty()) {
    SettingsFile file = readSettingsFile(request.settingsFile);
    problems = std::move(file.problems);
    for (FileSetting& s : file.settings)
      wanted.push_back({std::move(s.name), std::move(s.value), std::move(s.where)});
  }
  for (const auto& [name, value] : request.settings) wanted.push_back({name, value, {}});
  return lastOfEachName(std::move(wanted));
}

// "unit.json: line 3, column 5: " for a setting the file asked for, or nothing.
std::string whereAsked(const std::vector<Wanted>& wanted, std::string_view setting) {
  for (const Wanted& w : wanted)
    if (w.name == setting && !w.where.empty()) return w.where + ": ";
  return {};
}

// From the load to the rename no other save may come in between. False when the lock is refused,
// said on `err`; an image that cannot be opened is left for the load to report.
bool lockImage(const ScriptedRequest& request, std::unique_ptr<SaveLock>& lock, std::ostream& err) {
  if (!fileExists(request.image)) return true;
  try {
    lock = lockForSave(request.image, request.output);
    // From here on the image is read where the lock was taken, never through its path again.
    requireImageInPlace(request.image, *lock);
  } catch (const NamedFailure& failure) {
    err << escapeControls(failure.what()) << "\n";
    leftAsItWas(request, err);
    return false;
  } catch (const SystemFailure& failure) {
    // Before the lock, the load says it in its own words; once it is held, the place is fixed.
    if (!lock) return true;
    err << request.image << ": " << failure.what() << "\n";
    leftAsItWas(request, err);
    return false;
  }
  return true;
}

// The image as the editor would load it; nullopt when it would not, said on `err`.
std::optional<LoadedImage> loadOfThisRelease(const ScriptedRequest& request, const SaveLock* lock,
                                             std::ostream& err) {
  std::optional<LoadedImage> image =
      lock != nullptr ? loadImage(request.image, err, imageOpener(request.image, *lock))
                      : loadImage(request.image, err);
  if (!image || image->versionMatches) return image;
  if (writeVersionRefusal(request.image, image->reading, err)) leftAsItWas(request, err);
  return std::nullopt;
}

// What the editor refuses of the image itself, and the owner a replaced image would lose.
void addImageRefusals(const ScriptedRequest& request, const LoadedImage& image,
                      std::vector<std::string>& problems) {
  for (const Problem& p : checkImage(request.image, image.reading))
    if (p.refused) problems.push_back(utf8(p.message));
  // A new --output file is the caller's own; only a replaced image has an owner to keep.
  if (request.output.empty())
    if (const std::string owner = ownerRefusal(request.image); !owner.empty())
      problems.push_back(request.image + ": " + owner);
}

// The wanted settings stored in `cells`; a name or value that cannot be taken goes to `problems`.
void storeWanted(const std::vector<Wanted>& wanted, EepromCells& cells,
                 std::vector<std::string>& problems) {
  for (const auto& [name, value, where] : wanted) {
    const std::string from = where.empty() ? "" : where + ": ";
    const Setting* setting = findSetting(name);
    if (setting == nullptr) {
      problems.push_back(from + shortenedForMessage(name) + ": no such setting");
      continue;
    }
    const ParsedSetting parsed = parseSetting(*setting, value);
    if (!parsed.complaint.empty()) {
      problems.push_back(from + name + " = " + shortenedForMessage(value) + ": " +
                         parsed.complaint);
      continue;
    }
    // A cell that already holds the value keeps its digits, lower case included.
    storeSetting(cells, parsed);
  }
}

// One line per setting that differs, in the order of the settings.
std::string changeLines(const EepromCells& before, const EepromCells& after) {
  std::string lines;
  for (const Setting& s : kSettings)
    if (const std::string line = changeLine(before, after, s); !line.empty())
      lines += escapeControls(line) + "\n";
  return lines;
}

// Saves `cells` as the editor saves and reports it; returns the exit status. `saved` is set once
// the image (or the output) holds the new content.
int saveChanges(const ScriptedRequest& request, const LoadedImage& image, const EepromCells& cells,
                const std::string& changes, SaveLock* lock, std::ostream& out, std::ostream& err,
                bool& saved) {
  SaveRequest save;
  save.cells = cells;
  save.loaded = &image.reading.records;
  // The image keeps its own form: only the digits of changed cells and their checksums change.
  save.plan = planFor(image.reading, true, request.output);
  save.keepBackup = request.keepBackup;
  save.output = request.output;
  save.force = request.force;
  try {
    saveImageFile(request.image, save, lock);
    saved = true;
  } catch (const SavedButFailure& failure) {
    saved = true;
    out << changes;
    err << escapeControls(failure.what()) << "\n";
    return kSavedButStatus;
  } catch (const NamedFailure& failure) {
    err << escapeControls(failure.what()) << "\n";
    return leftAsItWas(request, err);
  } catch (const SystemFailure& failure) {
    const std::string& target = request.output.empty() ? request.image : request.output;
    err << escapeControls(target) << ": " << escapeControls(failure.what()) << "\n";
    return leftAsItWas(request, err);
  }
  out << changes;
  if (changes.empty())
    out << "no setting changed: " << escapeControls(request.output) << " is a copy\n";
  return 0;
}

int runHeld(const ScriptedRequest& request, std::ostream& out, std::ostream& err, bool& saved) {
  std::vector<std::string> problems;
  const std::vector<Wanted> wanted = wantedSettings(request, problems);
  std::unique_ptr<SaveLock> lock;
  if (!lockImage(request, lock, err)) return 1;
  const std::optional<LoadedImage> image = loadOfThisRelease(request, lock.get(), err);
  if (!image) return 1;
  addImageRefusals(request, *image, problems);

  EepromCells cells = image->cells;
  storeWanted(wanted, cells, problems);
  for (const Problem& p : checkConfiguration(cells))
    if (p.refused) problems.push_back(whereAsked(wanted, p.setting) + utf8(p.message));
  if (!problems.empty()) {
    for (const std::string& p : problems) err << escapeControls(p) << "\n";
    return leftAsItWas(request, err);
  }

  const std::string changes = changeLines(image->cells, cells);
  if (changes.empty() && request.output.empty()) {
    out << "no setting changed: " << escapeControls(request.image) << " is left as it was\n";
    return 0;
  }
  return saveChanges(request, *image, cells, changes, lock.get(), out, err, saved);
}

}  // namespace

int runScripted(const ScriptedRequest& request, std::ostream& rawOut, std::ostream& rawErr) {
  // Names and values come from the user and the files: a control character in one is shown, not
  // sent to the terminal. Each line is escaped where it is written, its line feeds too; the
  // streams catch what a line written elsewhere may hold.
  ControlEscapingStream out(rawOut), err(rawErr);
  // A signal that would end the run waits until the run has said what it did; it is delivered
  // when the shield goes, after the report.
  const SignalShield shield;
  bool saved = false;
  const int status = runHeld(request, out, err, saved);
  out.flush();
  err.flush();
  // A report that never reached its reader (a full disk, a closed pipe) is a failure too.
  if (rawOut.flush().fail() || rawErr.flush().fail()) {
    if (!rawErr.fail()) rawErr << "the report could not be written to standard output" << std::endl;
    return saved ? kSavedButStatus : (status == 0 ? 1 : status);
  }
  return status;
}

int reportedStatus(int status, bool saved) {
  const bool coutLost = std::cout.flush().fail();
  const bool stdoutLost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  const bool errLost = std::cerr.flush().fail() || std::fflush(stderr) != 0 || std::ferror(stderr);
  if (!coutLost && !stdoutLost && !errLost) return status;
  if (!errLost) std::fprintf(stderr, "the report could not be written to standard output\n");
  return saved ? kSavedButStatus : (status == 0 ? 1 : status);
}

}  // namespace vx
