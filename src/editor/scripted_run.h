// One run without a terminal: settings by name from the command line or a JSON file, checked as
// the prompts check them, saved as the editor saves.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vx {

struct ScriptedRequest {
  std::string image;
  std::vector<std::pair<std::string, std::string>> settings;  // NAME, VALUE; a later one wins
  std::string settingsFile;  // a JSON object of settings, taken before `settings`; may be empty
  std::string output;        // where the result goes instead of `image`; may be empty
  bool force = false;        // an existing `output` may be replaced
  bool keepBackup = false;   // the old image stays as IMAGE~
};

// The exit status of a run whose new file is in place although a step after the rename failed.
inline constexpr int kSavedButStatus = 3;

// `status`, or a failure when what the run printed on standard output or error never reached its
// reader (a full disk, a closed pipe), said on standard error where it can be: after a save the
// saved-but status, as for any failure once the image is replaced.
int reportedStatus(int status, bool saved);

// Returns the exit status: 0 saved (one line per changed setting on `out`) or nothing to change
// (the file untouched, said on `out`); 1 refused, every problem on `err` and nothing written;
// kSavedButStatus saved (the change lines on `out`), and on `err` the step after the rename that
// failed. A signal that arrives meanwhile ends the process once the report is written.
int runScripted(const ScriptedRequest& request, std::ostream& out, std::ostream& err);

}  // namespace vx
