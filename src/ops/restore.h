// The restore of a backup file onto a terminal: the chosen items written back to the blocks
// they came from, then the databases mounted and, when the deliverers' statistics came back,
// the RAM cleared and the journal erased.
#pragma once
#include <cstdint>

#include "formats/backup.h"
#include "ops/outcome.h"
#include "services/progress.h"
#include "services/report.h"

struct RestoreRequest {
  uint32_t device = 0;        // network order
  const char* path = nullptr; // the backup file
  // Items 0 to 24 as chosen (what the file does not hold is passed over). The database
  // headers (item 25) go with the deliverers' statistics.
  bool chosen[kBackupItemCount] = {};
};

struct RestoreResult {
  Outcome outcome = Outcome::failed;
};

// The run, from the scan of the file to the box that tells how it ended.
RestoreResult restore_run(const RestoreRequest& request, Reporter& reporter);

// Every section of item in f written back to the device in file order, after its "Copying"
// line; progress (may be null) steps once a block. True when f holds no such item.
bool restore_file_item(BackupFile& f, uint32_t target, int item, BlockProgress* progress);
