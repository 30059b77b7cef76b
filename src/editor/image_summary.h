// The read-only summary of an image that `vostrelix --show` prints.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vx {

// Terminal strings that set off headings and warnings; empty when the output is not a terminal.
struct SummaryStyle {
  std::string emphasis;
  std::string warning;
  std::string reset;
};

// Reads `name` with the editor's own reader and describes it on `out`, as a table or as one JSON
// object. Returns 0 when the image is readable, of this release and one the editor would open;
// otherwise 1, with the editor's wording on `err` or, for an image it refuses, its reasons in the
// summary and the settings they dispute without a value.
int showImage(const std::string& name, std::ostream& out, std::ostream& err,
              const SummaryStyle& style = {}, bool asJson = false);

enum class SummaryForm { kText, kJson, kCsv };

// The summaries of several images: of one exactly as showImage; of more, each text in turn after
// a blank line, or the JSON objects as one array. As CSV, a header of `file` and every setting by
// its --set name, then one row per image; of an image that --show refuses or warns about the
// name and each reason go to `err`, and the settings it cannot vouch for are left empty. Returns 0
// when every image would return 0 from showImage, otherwise 1.
int showImages(const std::vector<std::string>& names, std::ostream& out, std::ostream& err,
               const SummaryStyle& style, SummaryForm form);

}  // namespace vx
