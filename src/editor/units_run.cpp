// `vostrelix --units UNITS.csv IMAGE`: one image per row of a table, every row checked first.
#include "editor/units_run.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "editor/configuration.h"
#include "editor/csv_table.h"
#include "editor/image_messages.h"
#include "editor/progress_bar.h"
#include "editor/scripted_run.h"
#include "image/image_patcher.h"
#include "image/image_writer.h"
#include "image/safe_file.h"
#include "terminal/host.h"
#include "terminal/line_tty.h"
#include "text/unicode_text.h"

namespace vx {

namespace {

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

// The table, read from its start as often as the run needs it and never held whole, so that a
// table of any length takes the same memory: its rows a block at a time.
class TableReader {
 public:
  // With `checked`, the table must still be the file that an earlier reading found.
  TableReader(const std::string& name, const FileStamp* checked)
      : name_(name), file_(openForReading(name)), stamp_(stampOf(file_.get())), checked_(checked) {
    requireAsChecked();
  }
  // The next row, the header first; false after the last. Throws NamedFailure when the text is
  // no CSV or the file changed since it was checked.
  bool next(CsvRow& row) {
    while (at_ == rows_.size()) {
      if (ended_) return false;
      rows_.clear();
      at_ = 0;
      fill();
    }
    row = std::move(rows_[at_++]);
    return true;
  }
  const FileStamp& stamp() const { return stamp_; }

 private:
  static constexpr std::size_t kBlock = 16384;
  void fill() {
    char block[kBlock];
    const std::size_t got = readSome(file_.get(), block, kBlock);
    requireAsChecked();
    if (got == 0) {
      decoder_.finish(rows_);
      ended_ = true;
      file_.close();
    } else {
      decoder_.feed(std::string_view(block, got), rows_);
    }
    if (decoder_.problem()) throw NamedFailure(name_ + ": " + *decoder_.problem());
  }
  void requireAsChecked() const {
    if (checked_ != nullptr && !stampOf(file_.get()).unchangedSince(*checked_))
      throw NamedFailure(name_ + " was changed by another program since it was checked");
  }
  std::string name_;
  FileDescriptor file_;
  FileStamp stamp_;
  const FileStamp* checked_;
  CsvFileDecoder decoder_;
  std::vector<CsvRow> rows_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// Which values came before, in the same memory for any number of rows (a Bloom filter): a value
// whose bits are all set may have come before, and such values are looked at again exactly in a
// second reading. Three bits of two million keep those few for a table of 100 000 rows.
class SeenValues {
 public:
  SeenValues() : bits_(kBits / 64) {}
  // Marks `value`; true when it may have been marked before.
  bool markAgain(std::string_view value) {
    const std::uint64_t h = std::hash<std::string_view>{}(value);
    const std::uint64_t step = (h >> 32) | 1;
    bool seen = true;
    for (std::uint64_t k = 0; k < 3; ++k) {
      const std::uint64_t at = (h + k * step) % kBits;
      const std::uint64_t bit = std::uint64_t{1} << (at % 64);
      seen = seen && (bits_[at / 64] & bit) != 0;
      bits_[at / 64] |= bit;
    }
    return seen;
  }

 private:
  static constexpr std::uint64_t kBits = std::uint64_t{1} << 21;
  std::vector<std::uint64_t> bits_;
};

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
  if (isTemporaryName(base)) return std::string("is the name of the save's temporary file");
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

// The values two rows may share: one output file (refused), one device ID or one set of activation
// keys (warned of, since a user may mean it). Values a row keeps from the image are not compared:
// the table does not say what they are for. Empty where the row gives none.
std::array<std::string, 3> sharedValues(const Unit& u) {
  // Two spellings of one file ("a.hex", "./a.hex", a link to the folder) are one output.
  std::array<std::string, 3> values{u.output.empty() ? std::string() : fileKey(u.output)};
  if (u.givesDeviceId) values[1] = settingText(u.cells, *findSetting("device-id"));
  if (u.givesKeys) {
    for (int ch = 0; ch < 5; ++ch)
      values[2] +=
          (ch == 0 ? "" : " ") + settingText(u.cells, channelSetting(SettingKind::kKey, ch));
  }
  return values;
}

// What the run knows once the table is read: the image, the columns, the rows, and the values
// rows may share.
struct Checked {
  LoadedImage image;
  Columns columns;
  FileStamp stamp;
  std::size_t units = 0;
  std::array<std::set<std::string>, 3> maybeShared;
};

// Every row's unit, one at a time, read again from the table: false once it ends. The
// problems of a row go to `problems`.
class UnitRows {
 public:
  UnitRows(const UnitsRequest& request, const Checked& checked)
      : request_(request), checked_(checked), table_(request.table, &checked.stamp) {
    CsvRow header;
    table_.next(header);
  }
  bool next(Unit& unit, std::vector<std::string>& problems) {
    CsvRow row;
    if (!table_.next(row)) return false;
    unit = unitOf(request_.table, row, checked_.columns, checked_.image, request_, problems);
    return true;
  }

 private:
  const UnitsRequest& request_;
  const Checked& checked_;
  TableReader table_;
};

// Rows whose values may be shared, compared exactly: two that write one file are refused, two
// that give one device ID or one set of keys warned of, in the order of the rows.
void compareRows(const UnitsRequest& request, const Checked& checked,
                 std::vector<std::string>& problems, std::ostream& err) {
  std::array<std::map<std::string, int>, 3> first;
  UnitRows rows(request, checked);
  std::vector<std::string> again;
  for (Unit u; rows.next(u, again);) {
    const std::array<std::string, 3> values = sharedValues(u);
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (values[k].empty() || !checked.maybeShared[k].contains(values[k])) continue;
      const auto [at, fresh] = first[k].emplace(values[k], u.row);
      if (fresh) continue;
      const std::string both =
          "rows " + std::to_string(at->second) + " and " + std::to_string(u.row);
      if (k == 0)
        problems.push_back(request.table + ": " + both + " both write " + u.output);
      else if (k == 1)
        err << request.table << ": warning: " << both << " give one device ID, " << values[k]
            << "\n";
      else
        err << request.table << ": warning: " << both << " give one set of activation keys, "
            << values[k] << "\n";
    }
    // What the first reading said of the row is said already.
    again.clear();
  }
}

// The status of a run refused before its first unit.
int nothingWritten(std::ostream& err) {
  err << "nothing written\n";
  return 1;
}

// Reads the whole table once: every row checked, the values rows may share noted. nullopt when
// the run is refused, every problem said on `err`.
std::optional<Checked> checkTable(const UnitsRequest& request, std::ostream& err) {
  std::vector<std::string> problems;
  std::optional<Columns> columns;
  // The image is said of only once the table is known to be CSV, whose refusal comes first.
  std::ostringstream imageSaid;
  std::optional<LoadedImage> image;
  Checked checked;
  std::array<SeenValues, 3> seen;
  try {
    TableReader table(request.table, nullptr);
    CsvRow header;
    if (!table.next(header)) {
      err << request.table << ": no header row\n";
      return std::nullopt;
    }
    columns = columnsOf(request.table, header, problems);
    image = loadImage(request.image, imageSaid);
    const bool usable = image && image->versionMatches;
    if (image && !image->versionMatches) {
      writeVersionRefusal(request.image, image->reading, imageSaid);
    } else if (image) {
      for (const Problem& p : checkImage(request.image, image->reading))
        if (p.refused) problems.push_back(utf8(p.message));
    }
    for (CsvRow row; table.next(row);) {
      ++checked.units;
      if (!columns || !usable) continue;
      const Unit u = unitOf(request.table, row, *columns, *image, request, problems);
      const std::array<std::string, 3> values = sharedValues(u);
      for (std::size_t k = 0; k < values.size(); ++k)
        if (!values[k].empty() && seen[k].markAgain(values[k]))
          checked.maybeShared[k].insert(values[k]);
    }
    checked.stamp = table.stamp();
  } catch (const NamedFailure& failure) {
    err << failure.what() << "\n";
    return std::nullopt;
  } catch (const SystemFailure& failure) {
    err << request.table << ": " << failure.what() << "\n";
    return std::nullopt;
  }
  err << imageSaid.str();
  if (!image || !image->versionMatches) return std::nullopt;
  checked.image = std::move(*image);
  if (!columns) {
    for (const std::string& p : problems) err << p << "\n";
    return std::nullopt;
  }
  checked.columns = std::move(*columns);
  try {
    if (std::any_of(checked.maybeShared.begin(), checked.maybeShared.end(),
                    [](const auto& values) { return !values.empty(); }))
      compareRows(request, checked, problems, err);
  } catch (const SystemFailure& failure) {
    err << failure.what() << "\n";
    return std::nullopt;
  }
  if (!problems.empty()) {
    for (const std::string& p : problems) err << p << "\n";
    return std::nullopt;
  }
  return checked;
}

// After a failed save: which units are in place and which are not, from the table read again.
void reportPartWay(const UnitsRequest& request, const Checked& checked, std::size_t placed,
                   std::ostream& err) {
  std::string written, notWritten;
  try {
    UnitRows rows(request, checked);
    std::vector<std::string> ignored;
    std::size_t k = 0;
    for (Unit u; rows.next(u, ignored); ++k) (k < placed ? written : notWritten) += " " + u.output;
  } catch (const SystemFailure&) {
    // The table is no longer the one checked: only the count of what it wrote is sure.
    if (placed == 0)
      err << "written: none\nnot written: every unit of the table\n";
    else
      err << "written: the first " << placed
          << " units of the table, each named on standard output\n"
          << "not written: the rest of the table\n";
    return;
  }
  err << "written:" << (written.empty() ? " none" : written) << "\n"
      << "not written:" << (notWritten.empty() ? " none" : notWritten) << "\n";
}

int writeUnits(const UnitsRequest& request, const Checked& checked, std::ostream& out,
               std::ostream& err, std::ostream& rawErr) {
  // On the terminal the run's lines scroll above the bar: each one clears it first.
  ProgressBar bar(checked.units, rawErr, standardErrorIsTerminal());
  const bool linesOnTheTerminal = standardOutputIsTerminal();
  int status = 0;
  std::size_t placed = 0;
  // The lines of units given to the save and not yet in place: at most one batch.
  std::deque<std::string> lines;
  try {
    UnitRows rows(request, checked);
    const auto next = [&](UnitFile& file) {
      if (SignalShield::signalWaiting()) throw NamedFailure("stopped by a signal");
      Unit u;
      std::vector<std::string> problems;
      if (!rows.next(u, problems)) return false;
      // A row checked before can fail now only when the world changed (an output made since).
      if (!problems.empty()) throw NamedFailure(problems.front());
      lines.push_back(u.output + ": " + (u.changes.empty() ? "no setting changed" : u.changes));
      file.cells = std::move(u.cells);
      file.plan = planFor(checked.image.reading, true, u.output);
      file.output = std::move(u.output);
      return true;
    };
    const auto inPlace = [&](std::size_t, const std::string& savedBut) {
      if (linesOnTheTerminal) bar.clear();
      out << lines.front() << "\n";
      lines.pop_front();
      ++placed;
      if (!savedBut.empty()) {
        bar.clear();
        err << savedBut << "\n";
        status = kSavedButStatus;
      }
      bar.advance(placed);
    };
    saveUnitFiles(request.image, &checked.image.reading.records, request.force, next, inPlace);
  } catch (const SystemFailure& failure) {
    bar.finish();
    err << failure.what() << "\n";
    reportPartWay(request, checked, placed, err);
    return 1;
  }
  bar.finish();
  return status;
}

}  // namespace

int runUnits(const UnitsRequest& request, std::ostream& rawOut, std::ostream& rawErr) {
  // Names and values come from the table: a control character in one is shown, not sent.
  ControlEscapingStream out(rawOut), err(rawErr);
  // A signal waits until the run has said what it wrote.
  const SignalShield shield;
  const std::optional<Checked> checked = checkTable(request, err);
  const int status =
      checked ? writeUnits(request, *checked, out, err, rawErr) : nothingWritten(err);
  // Every line out before the shield lets a signal end the process.
  out.flush();
  err.flush();
  rawOut.flush();
  rawErr.flush();
  return status;
}

}  // namespace vx
