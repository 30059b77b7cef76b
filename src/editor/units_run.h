// `vostrelix --units UNITS.csv IMAGE`: one image per row of a table, every row checked first.
#pragma once

#include <ostream>
#include <string>

namespace vx {

struct UnitsRequest {
  std::string table;   // the CSV file: a column `file`, the others settings by their --set names
  std::string image;   // the image every unit starts from; never written
  bool force = false;  // an existing output may be replaced
};

// Checks every row with the checks of --set, then writes each unit's output as --output writes
// it, one line per unit on `out`. Returns 0 when every unit is written; 1 when the table or a
// row is refused (every problem on `err`, nothing written) or a save failed part-way (what was
// written and what not on `err`); 3 when a unit is in place but a step after its rename failed.
int runUnits(const UnitsRequest& request, std::ostream& out, std::ostream& err);

}  // namespace vx
