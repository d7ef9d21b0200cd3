// The statistics reset of a terminal: the record statistics blocks of the chosen statistics
// kinds erased, then, under All, the RAM cleared and the journal erased, and the databases
// mounted again.
#pragma once
#include <cstdint>

#include "formats/catalogue.h"
#include "ops/outcome.h"
#include "services/report.h"

struct ResetRequest {
  uint32_t device = 0;  // network order
  // The statistics kinds as chosen, in the backup list's order (item kFirstStatisticsItem + k).
  bool chosen[kStatisticsItems] = {};
  // All kinds were asked for as a whole: only then are the RAM and the journal cleared too.
  bool all = false;
};

struct ResetResult {
  Outcome outcome = Outcome::failed;
};

// The run, from the busy box's first line to the box that tells how it ended. A failed
// closing step ends it with that step's box and line; otherwise its end (busy_hide) comes
// before the closing progress and box.
ResetResult reset_run(const ResetRequest& request, Reporter& reporter);
