// `vostrelix --units UNITS.csv IMAGE`: one image per row of a table, every row checked first.
#include "editor/units_run.h"

#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include "editor/configuration.h"
#include "editor/csv_table.h"
#include "editor/image_messages.h"
#include "editor/scripted_run.h"
#include "image/image_patcher.h"
#include "image/image_writer.h"
#include "image/safe_file.h"
#include "text/unicode_text.h"

namespace vx {

namespace {

// Far above any table of units a user keeps; a larger file is not held in memory.
constexpr std::size_t kMaxTableSize = std::size_t{256} << 20;

// One row turned into a unit: its output, its cells, and the line that reports it.
struct Unit {
  int row;
  std::string output;
  EepromCells cells;
  std::string changes;
  bool givesDeviceId = false;
  bool givesKeys = false;
};

// The header's columns: where `file` is, and the setting each other column names.
struct Columns {
  std::size_t file = 0;
  std::vector<const Setting*> settings;  // nullptr for the file column
};

std::optional<std::string> readTable(const std::string& name, std::ostream& err) {
  try {
    FileDescriptor file = openForReading(name);
    std::string bytes = readToEnd(file.get(), kMaxTableSize, "larger than a table of units can be");
    file.close();
    return bytes;
  } catch (const NamedFailure& failure) {
    err << failure.what() << "\n";
  } catch (const SystemFailure& failure) {
    err << name << ": " << failure.what() << "\n";
  }
  return std::nullopt;
}

std::optional<Columns> columnsOf(const std::string& table, const CsvRow& header,
                                 std::vector<std::string>& problems) {
  Columns columns;
  std::optional<std::size_t> file;
  std::map<std::string, std::size_t> seen;
  for (std::size_t k = 0; k < header.fields.size(); ++k) {
    const std::string& name = header.fields[k];
    const Setting* setting = findSetting(name);
    columns.settings.push_back(setting);
    if (!seen.emplace(name, k).second)
      problems.push_back(table + ": row 1: column " + shortenedForMessage(name) +
                         " is given twice");
    else if (name == "file")
      file = k;
    else if (setting == nullptr)
      problems.push_back(table + ": row 1: column " + shortenedForMessage(name) + " is no setting");
  }
  if (!file) problems.push_back(table + ": row 1: no column file names the outputs");
  if (!problems.empty()) return std::nullopt;
  columns.file = *file;
  return columns;
}

// "row 7, column ch3.key, value "Z": ".
std::string cellPlace(const std::string& table, int row, std::string_view column,
                      std::string_view value) {
  return table + ": row " + std::to_string(row) + ", column " + std::string(column) + ", value \"" +
         shortenedForMessage(value) + "\": ";
}

// Why the save would refuse `output` before it writes, so that no unit is written before it:
// the image itself under another name, or the save's temporary name.
std::string outputRefusal(const std::string& output, const std::string& imageName, bool force) {
  if (output.empty()) return "names no output";
  // The last part of the name, by either separator: Windows takes both.
  std::string base = output.substr(output.find_last_of("/\\") + 1);
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base == kTemporaryImage) return std::string("is the name of the save's temporary file");
  try {
    if (stampOfPath(output).sameFile(stampOfPath(imageName))) return "is the image itself";
  } catch (const SystemFailure& failure) {
    return failure.what();
  }
  if (!force && fileExists(output)) return "exists already; --force replaces it";
  return {};
}

// The unit of one row over the image's cells; its problems, each named by row, column and value.
Unit unitOf(const std::string& table, const CsvRow& row, const Columns& columns,
            const LoadedImage& image, const UnitsRequest& request,
            std::vector<std::string>& problems) {
  Unit unit{row.number, {}, image.cells, {}};
  if (row.fields.size() != columns.settings.size()) {
    problems.push_back(table + ": row " + std::to_string(row.number) + ": " +
                       std::to_string(row.fields.size()) + " fields, the header has " +
                       std::to_string(columns.settings.size()));
    return unit;
  }
  unit.output = row.fields[columns.file];
  if (const std::string why = outputRefusal(unit.output, request.image, request.force);
      !why.empty())
    problems.push_back(cellPlace(table, row.number, "file", unit.output) + why);
  std::map<std::string_view, std::string> given;
  for (std::size_t k = 0; k < row.fields.size(); ++k) {
    const Setting* setting = columns.settings[k];
    const std::string& value = row.fields[k];
    // An empty cell keeps the image's value.
    if (setting == nullptr || value.empty()) continue;
    given[setting->name] = value;
    unit.givesDeviceId = unit.givesDeviceId || setting->kind == SettingKind::kDeviceId;
    unit.givesKeys = unit.givesKeys || setting->kind == SettingKind::kKey;
    const ParsedSetting parsed = parseSetting(*setting, value);
    if (!parsed.complaint.empty())
      problems.push_back(cellPlace(table, row.number, setting->name, value) + parsed.complaint);
    else
      storeSetting(unit.cells, parsed);
  }
  for (const Problem& p : checkConfiguration(unit.cells)) {
    if (!p.refused) continue;
    const auto asked = given.find(p.setting);
    std::string message = utf8(p.message);
    // The check's "minutes = 110: " is said by the place already.
    const std::string stated = p.setting + " = ";
    if (asked != given.end() && message.starts_with(stated) &&
        message.find(": ") != std::string::npos)
      message.erase(0, message.find(": ") + 2);
    problems.push_back((asked != given.end()
                            ? cellPlace(table, row.number, p.setting, asked->second)
                            : table + ": row " + std::to_string(row.number) + ": ") +
                       message);
  }
  for (const Setting& s : kSettings)
    if (const std::string line = changeLine(image.cells, unit.cells, s); !line.empty())
      unit.changes += (unit.changes.empty() ? "" : ", ") + line;
  return unit;
}

// Two rows that write one file are refused; two that give one device ID or one set of
// activation keys are only warned of, since a user may mean it. Rows that keep the image's
// value are not compared: the table does not say what they are for.
void compareRows(const std::string& table, const std::vector<Unit>& units,
                 std::vector<std::string>& problems, std::ostream& err) {
  std::map<std::string, int> outputs, deviceIds, keySets;
  const Setting& deviceId = *findSetting("device-id");
  for (const Unit& u : units) {
    if (!u.output.empty()) {
      const auto [at, fresh] = outputs.emplace(u.output, u.row);
      if (!fresh)
        problems.push_back(table + ": rows " + std::to_string(at->second) + " and " +
                           std::to_string(u.row) + " both write " + u.output);
    }
    if (u.givesDeviceId) {
      const std::string id = settingText(u.cells, deviceId);
      if (const auto [at, fresh] = deviceIds.emplace(id, u.row); !fresh)
        err << table << ": warning: rows " << at->second << " and " << u.row
            << " give one device ID, " << id << "\n";
    }
    if (!u.givesKeys) continue;
    std::string keys;
    for (int ch = 0; ch < 5; ++ch)
      keys += settingText(u.cells, channelSetting(SettingKind::kKey, ch)) + " ";
    if (const auto [at, fresh] = keySets.emplace(keys, u.row); !fresh)
      err << table << ": warning: rows " << at->second << " and " << u.row
          << " give one set of activation keys, " << keys.substr(0, keys.size() - 1) << "\n";
  }
}

// After a failed save: which units are in place and which are not.
void reportPartWay(const std::vector<Unit>& units, std::size_t failed, std::ostream& err) {
  std::string written, notWritten;
  for (std::size_t k = 0; k < units.size(); ++k)
    (k < failed ? written : notWritten) += " " + units[k].output;
  err << "written:" << (written.empty() ? " none" : written) << "\n"
      << "not written:" << notWritten << "\n";
}

int writeUnits(const UnitsRequest& request, const LoadedImage& image,
               const std::vector<Unit>& units, std::ostream& out, std::ostream& err) {
  int status = 0;
  for (std::size_t k = 0; k < units.size(); ++k) {
    const Unit& u = units[k];
    SaveRequest save;
    save.cells = u.cells;
    save.loaded = &image.reading.records;
    save.plan = planFor(image.reading, true, u.output);
    save.output = u.output;
    save.force = request.force;
    try {
      saveImageFile(request.image, save);
    } catch (const SavedButFailure& failure) {
      err << failure.what() << "\n";
      status = kSavedButStatus;
    } catch (const NamedFailure& failure) {
      err << failure.what() << "\n";
      reportPartWay(units, k, err);
      return 1;
    } catch (const SystemFailure& failure) {
      err << u.output << ": " << failure.what() << "\n";
      reportPartWay(units, k, err);
      return 1;
    }
    out << u.output << ": " << (u.changes.empty() ? "no setting changed" : u.changes) << "\n";
  }
  return status;
}

// The status of a run refused before its first unit.
int nothingWritten(std::ostream& err) {
  err << "nothing written\n";
  return 1;
}

int runChecked(const UnitsRequest& request, std::ostream& out, std::ostream& err) {
  const std::optional<std::string> bytes = readTable(request.table, err);
  if (!bytes) return nothingWritten(err);
  const CsvTable table = decodeCsvTable(*bytes);
  if (table.problem) {
    err << request.table << ": " << *table.problem << "\n";
    return nothingWritten(err);
  }
  if (table.rows.empty()) {
    err << request.table << ": no header row\n";
    return nothingWritten(err);
  }
  std::vector<std::string> problems;
  const std::optional<Columns> columns = columnsOf(request.table, table.rows[0], problems);
  const std::optional<LoadedImage> image = loadImage(request.image, err);
  if (!image) return nothingWritten(err);
  if (!image->versionMatches) {
    writeVersionRefusal(request.image, image->reading, err);
    return nothingWritten(err);
  }
  for (const Problem& p : checkImage(request.image, image->reading))
    if (p.refused) problems.push_back(utf8(p.message));
  std::vector<Unit> units;
  if (columns)
    for (std::size_t k = 1; k < table.rows.size(); ++k)
      units.push_back(unitOf(request.table, table.rows[k], *columns, *image, request, problems));
  compareRows(request.table, units, problems, err);
  if (!problems.empty()) {
    for (const std::string& p : problems) err << p << "\n";
    return nothingWritten(err);
  }
  return writeUnits(request, *image, units, out, err);
}

}  // namespace

int runUnits(const UnitsRequest& request, std::ostream& rawOut, std::ostream& rawErr) {
  // Names and values come from the table: a control character in one is shown, not sent.
  ControlEscapingStream out(rawOut), err(rawErr);
  // A signal waits until the run has said what it wrote.
  const SignalShield shield;
  return runChecked(request, out, err);
}

}  // namespace vx
