// The settings file of --apply: a JSON object of settings, or a summary from --show --json.
#pragma once

#include <string>
#include <vector>

namespace vx {

struct FileSetting {
  std::string name;
  std::string value;  // a text as it is, a whole number in decimal
  std::string where;  // "unit.json: line 3, column 5", for the messages about it
};

struct SettingsFile {
  std::vector<FileSetting> settings;  // in the file's order
  std::vector<std::string> problems;  // each names the file; none when `settings` can be used
};

// Reads `path`: UTF-8 (a byte-order mark allowed) or UTF-16 with its byte-order mark. Taken is
// one object whose members are all settings, or a summary (an object with a "settings" object),
// whose own other members are then passed over. Refused, each with the file's name: a file that
// cannot be read (the system's reason), a syntax error (line and column), a name given twice, a
// member that is no setting, a value that is neither a text nor a whole number.
SettingsFile readSettingsFile(const std::string& path);

}  // namespace vx
