// A progress bar on standard error for a long run over many units, kept off pipes and short runs.
#include "editor/progress_bar.h"

#include <algorithm>
#include <utility>

namespace vx {

namespace {

// Wide enough to see it move, narrow enough to leave room for the counts of any total.
constexpr std::size_t kBarColumns = 40;

// In floating point, so that no total overflows; the product first, which is exact for any real
// table, so that a share that fills whole columns fills them. The bar is full only once every unit
// is done.
std::size_t filledColumns(std::size_t done, std::size_t total, std::size_t columns) {
  if (done == total) return columns;
  const double filled =
      static_cast<double>(done) * static_cast<double>(columns) / static_cast<double>(total);
  return std::min(columns - 1, static_cast<std::size_t>(filled));
}

}  // namespace

ProgressBar::ProgressBar(std::size_t total, std::ostream& err, bool isTerminal, Clock clock)
    : total_(total),
      err_(err),
      active_(isTerminal && total > 0),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      started_(clock_()) {}

ProgressBar::~ProgressBar() {
  try {
    finish();
  } catch (...) {
    // A destructor that ends a run by an exception must not throw a second one.
  }
}

std::string ProgressBar::line(std::size_t done) const {
  const std::string all = std::to_string(total_);
  std::string counts = std::to_string(done);
  counts.insert(0, all.size() - counts.size(), ' ');
  counts += "/" + all + (total_ == 1 ? " unit" : " units");
  // "[", "] " and the counts: even the widest total leaves the bar room.
  const std::size_t columns = std::min(kBarColumns, kMaxWidth - 3 - counts.size());
  const std::size_t filled = filledColumns(done, total_, columns);
  return "[" + std::string(filled, '#') + std::string(columns - filled, ' ') + "] " + counts;
}

void ProgressBar::advance(std::size_t done) {
  if (!active_) return;
  done = std::min(done, total_);
  const auto now = clock_();
  if (now - started_ < kDelay) return;
  if (shownLength_ > 0 && (done == shownDone_ || now - drawnAt_ < kInterval)) return;
  const std::string text = line(done);
  err_ << '\r' + text << std::flush;
  // A standard error that takes no more is not written again; its failure stays on the stream
  // for the run's own check of what reached its reader.
  if (!err_) active_ = false;
  shownLength_ = text.size();
  shownDone_ = done;
  drawnAt_ = now;
}

void ProgressBar::clear() {
  if (shownLength_ == 0) return;
  if (err_) err_ << '\r' + std::string(shownLength_, ' ') + '\r' << std::flush;
  shownLength_ = 0;
}

void ProgressBar::finish() {
  clear();
  active_ = false;
}

}  // namespace vx
