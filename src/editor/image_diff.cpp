// `vostrelix --diff A B`: two images, dumps or settings files compared setting by setting.
#include "editor/image_diff.h"

#include <nlohmann/json.hpp>

#include "editor/configuration.h"
#include "editor/image_messages.h"
#include "editor/settings_file.h"
#include "image/safe_file.h"
#include "text/unicode_text.h"

namespace vx {

namespace {

// Whether `name` opens as a settings file. A file that cannot be opened is left to the image's
// reader, whose wording says why.
bool looksLikeSettingsFile(const std::string& name) {
  std::string head(64, '\0');
  try {
    FileDescriptor file = openForReading(name);
    head.resize(readSome(file.get(), head.data(), head.size()));
  } catch (const SystemFailure&) {
    return false;
  }
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return true;
  std::size_t at = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (at < head.size() &&
         (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n'))
    ++at;
  return at < head.size() && head[at] == '{';
}

// A value in the form an image's cells give it ("a" and "010" are "A" and "10"), so that a file
// and an image that mean the same agree; a value no cell could hold stays as written.
std::string canonical(const Setting& s, const std::string& text) {
  const ParsedSetting parsed = parseSetting(s, text);
  if (!parsed.complaint.empty()) return text;
  EepromCells cells;
  storeSetting(cells, parsed);
  return settingText(cells, s);
}

std::optional<SettingValues> fileValues(const std::string& name, std::ostream& err) {
  const SettingsFile file = readSettingsFile(name);
  if (!file.problems.empty()) {
    for (const std::string& p : file.problems) err << p << "\n";
    return std::nullopt;
  }
  SettingValues values;
  values.values.resize(std::size(kSettings));
  values.stated.resize(std::size(kSettings), false);
  for (const FileSetting& f : file.settings)
    if (const Setting* s = findSetting(f.name)) {
      const auto k = static_cast<std::size_t>(s - kSettings);
      values.values[k] = canonical(*s, f.value);
      values.stated[k] = true;
    }
  return values;
}

std::optional<SettingValues> imageValues(const std::string& name, std::ostream& err) {
  const std::optional<LoadedImage> image = loadImage(name, err);
  if (!image) return std::nullopt;
  SettingValues values;
  values.version = image->cells[cell::kVersion];
  values.stated.resize(std::size(kSettings), true);
  for (const Setting& s : kSettings)
    values.values.push_back(settingPresent(image->cells, s)
                                ? std::optional<std::string>(settingText(image->cells, s))
                                : std::nullopt);
  return values;
}

std::string shown(const std::optional<std::string>& value) {
  return value ? escapeControls(*value) : "(none)";
}

// A value as --show --json gives it: a timer as a number, nothing as null.
nlohmann::ordered_json jsonValue(const std::string& name, const std::optional<std::string>& value) {
  if (!value) return nullptr;
  const Setting* s = findSetting(name);
  const bool number = s && (s->kind == SettingKind::kMinutes || s->kind == SettingKind::kSeconds);
  if (number && !value->empty() && value->size() < 4 &&
      value->find_first_not_of("0123456789") == std::string::npos)
    return std::stoi(*value);
  return *value;
}

}  // namespace

std::optional<SettingValues> readSettingValues(const std::string& name, std::ostream& err) {
  return looksLikeSettingsFile(name) ? fileValues(name, err) : imageValues(name, err);
}

std::vector<ValueDifference> differences(const SettingValues& a, const SettingValues& b) {
  std::vector<ValueDifference> found;
  // A settings file says nothing of the version: only two images can disagree on it.
  if (a.version && b.version && *a.version != *b.version)
    found.push_back({"version", a.version, b.version});
  for (std::size_t k = 0; k < std::size(kSettings); ++k)
    if (a.stated[k] && b.stated[k] && a.values[k] != b.values[k])
      found.push_back({std::string(kSettings[k].name), a.values[k], b.values[k]});
  return found;
}

int diffImages(const std::string& a, const std::string& b, std::ostream& out, std::ostream& err,
               bool asJson) {
  const std::optional<SettingValues> first = readSettingValues(a, err);
  const std::optional<SettingValues> second = readSettingValues(b, err);
  if (!first || !second) return 2;
  const std::vector<ValueDifference> found = differences(*first, *second);
  if (asJson) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const ValueDifference& d : found)
      json[d.name] = {jsonValue(d.name, d.a), jsonValue(d.name, d.b)};
    out << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  } else {
    for (const ValueDifference& d : found)
      out << d.name << " " << shown(d.a) << " | " << shown(d.b) << "\n";
  }
  return found.empty() ? 0 : 1;
}

}  // namespace vx
