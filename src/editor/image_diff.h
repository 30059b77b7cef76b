// `vostrelix --diff A B`: two images, dumps or settings files compared setting by setting.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vx {

// The settings one side holds, by the table's order; nullopt for one it does not hold. The
// version tag only for an image: a settings file has none of its own. A settings file may name
// only some settings; those it leaves out are not stated, and no difference.
struct SettingValues {
  std::optional<std::string> version;
  std::vector<std::optional<std::string>> values;  // one per setting of kSettings
  std::vector<bool> stated;                        // likewise
};

// Reads `name`: a settings file when its first character (after a byte-order mark and blanks) is
// "{" or it is UTF-16, otherwise an image in any layout the editor reads. nullopt when it cannot
// be read, with the reason on `err`.
std::optional<SettingValues> readSettingValues(const std::string& name, std::ostream& err);

// One line of the comparison: a setting (or "version") and its value on each side.
struct ValueDifference {
  std::string name;
  std::optional<std::string> a;
  std::optional<std::string> b;
};
std::vector<ValueDifference> differences(const SettingValues& a, const SettingValues& b);

// Compares the two and prints each difference ("ch3.key 3 | 7"), or with `asJson` one object of
// them. Returns 0 when they agree, 1 when they differ, 2 when either cannot be read.
int diffImages(const std::string& a, const std::string& b, std::ostream& out, std::ostream& err,
               bool asJson = false);

}  // namespace vx
