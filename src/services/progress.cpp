// Percentages for the progress bar, told to the calling thread's reporter.
#include "services/progress.h"

#include "services/report.h"

int progress_position(int32_t done, int32_t total) {
  if (total == 0) return 0;
  return static_cast<int>(static_cast<int64_t>(done) * 100 / total);
}

void progress(int32_t done, int32_t total) {
  int pos = progress_position(done, total);
  if (pos < 0) pos = 0;  // the bar's range is 0 to 100
  if (pos > 100) pos = 100;
  reporter().progress(pos);
}

namespace {

void show_progress(BlockProgress& p, int figure) {
  if (figure == p.shown) return;
  p.shown = figure;
  progress(figure, 100);
}

}  // namespace

void block_progress_start(BlockProgress& p, uint64_t total) {
  p.done = 0;
  p.total = total;
  p.shown = -1;
  show_progress(p, 0);
}

void block_progress_add(BlockProgress& p, uint64_t more) { p.total += more; }

void block_progress_step(BlockProgress& p) {
  ++p.done;
  // Counted in 64 bits: a run's blocks times 100 need not fit the bar's own arithmetic.
  uint64_t figure = p.total == 0 ? 0 : p.done * 100 / p.total;
  if (figure > 100) figure = 100;
  // Work found on the way lowers the figure; the bar holds until the run catches up.
  if (static_cast<int>(figure) > p.shown) show_progress(p, static_cast<int>(figure));
}

void block_progress_end(BlockProgress& p, bool complete) { show_progress(p, complete ? 100 : 0); }
