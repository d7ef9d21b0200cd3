// The backup of a terminal: the chosen databases, statistics and settings areas copied block
// by block into a backup file, which takes the chosen name only once it is complete.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "formats/backup.h"
#include "ops/outcome.h"
#include "services/progress.h"
#include "services/report.h"

struct BackupRequest {
  uint32_t device = 0;        // network order
  const char* path = nullptr; // the chosen file
  // Items 0 to 24 as chosen. The database headers (item 25) are visited whenever some
  // statistics are chosen and copied only with the deliverers' statistics.
  bool chosen[kBackupItemCount] = {};
};

struct BackupResult {
  Outcome outcome = Outcome::failed;
  // The full path of the file written when done, or of what a cancelled run kept (empty when
  // it kept nothing).
  char written[PATH_MAX] = {};
};

// The run, from the question that an existing file is to be replaced to the box that tells
// how it ended. The busy box's first line comes when the file is open; its end (busy_hide)
// comes before the closing progress and box.
BackupResult backup_run(const BackupRequest& request, Reporter& reporter);

// The name the Backup page proposes, from the terminal's firmware version (its catalogue),
// the tool's version and the day: Kavro_Hosp_2v05H_KToolVer_1v14H_backup_20140303.kvb. False
// after "Error retrieving database details" was told.
bool backup_proposed_name(uint32_t device, const tm& day, char* out, size_t size);

// One section: its header, then every block read from the device; progress (may be null)
// steps once a block. False once w has failed.
bool backup_copy_section(BackupWriter& w, uint32_t target, int item, uint32_t first, uint32_t count,
                         BlockProgress* progress);
