// The reset run: the catalogue read, the chosen kinds' record statistics blocks erased one
// by one, then the closing device steps: after Cancel only the mount, which erases nothing.
#include "ops/reset.h"

#include "link/commands.h"
#include "ops/items.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"
#include "services/stop.h"
#include "services/progress.h"
#include "services/wait.h"

namespace {

const BackupItem& reset_item_of(int kind) { return kBackupItems[kFirstStatisticsItem + kind]; }

// Erases the kind's record statistics blocks; false after the failed erase_block's line.
bool reset_kind(uint32_t target, const Catalogue& cat, int kind, BlockProgress& progress) {
  const DatabaseInfo& r = cat.db[reset_item_of(kind).record];
  const uint32_t n = r.maxrecs, b = r.statmapbase;
  if (n == 0) return true;
  log_line("Resetting [%s] base:%lu, %lu blocks...", reset_item_of(kind).name, static_cast<unsigned long>(b),
           static_cast<unsigned long>(n));
  for (uint32_t k = 0; k < n; ++k) {
    if (!erase_block(target, b + k)) return false;
    block_progress_step(progress);
  }
  return true;
}

// The blocks the run will erase, from the catalogue.
uint64_t blocks_to_erase(const ResetRequest& req, const Catalogue& cat) {
  uint64_t total = 0;
  for (int kind = 0; kind < kStatisticsItems; ++kind)
    if (req.chosen[kind]) total += cat.db[reset_item_of(kind).record].maxrecs;
  return total;
}

// What follows the erase loop. A failed step ends the run there, with nothing reported after
// its own message.
struct ClosingStep {
  bool only_under_all;
  const char* line;  // logged before the step, or null
  bool (*step)(uint32_t target);
  const char* box;
  const char* failed_line;
};

// "Synching" here and "Syncing" on the Restore page: both kept as users know the logs.
const ClosingStep kClosingSteps[] = {
    {true, "Clearing RAM...", clear_ram, "Error clearing RAM...", "Error clearing RAM"},
    {true, "Synching E/J...", erase_journal, "Error erasing electronic journal...", "Error erasing electronic journal"},
    {false, nullptr, mount_databases, "Error mounting new databases...", "Error mounting new databases"},
};

}  // namespace

ResetResult reset_run(const ResetRequest& request, Reporter& reporter) {
  ReportTo to(reporter);
  ResetResult result;
  const uint32_t target = request.device;
  BlockProgress progress;
  busy_text(0, "Resetting. Please wait...");
  block_progress_start(progress, 0);
  uint8_t catalogue[kCatalogueBufferSize];
  if (!read_run_catalogue(target, catalogue)) {
    error_box_and_line(nullptr, "Error retrieving database usage");
    busy_hide();
    block_progress_end(progress, false);
    return result;
  }

  Catalogue cat;
  catalogue_parse(catalogue, sizeof catalogue, &cat);  // get_database_info checked it
  block_progress_add(progress, blocks_to_erase(request, cat));

  bool failed = false;
  int kind;
  for (kind = 0; kind < kStatisticsItems; ++kind) {
    if (!request.chosen[kind]) continue;
    pump_pending_messages();
    if (busy_cancelled()) break;
    // The item is in hand before its line is out: a Cancel pressed from here on names it.
    busy_set_item(reset_item_of(kind).name);
    log_line("%s", reset_item_of(kind).name);
    if (!reset_kind(target, cat, kind, progress)) {
      failed = true;
      break;
    }
  }

  busy_set_item(nullptr);  // the mount runs whatever ended the loop

  // After Cancel nothing more is erased: neither the RAM nor the journal.
  const bool stopped = busy_cancelled();
  for (const ClosingStep& s : kClosingSteps) {
    if (abort_requested()) break;  // the window is closing: nothing more is sent, nor told
    if (s.only_under_all && (!request.all || stopped)) continue;
    if (s.line) log_line("%s", s.line);
    if (!s.step(target) && !abort_requested()) {
      block_progress_end(progress, false);
      error_box(nullptr, "%s", s.box);
      log_line("%s", s.failed_line);
      busy_hide();
      return result;
    }
  }

  const bool cancelled = busy_cancelled();
  busy_hide();
  block_progress_end(progress, !cancelled && !failed);

  if (cancelled) {
    result.outcome = Outcome::cancelled;
    error_box_and_line(nullptr, "Reset operation canceled");
  } else if (failed) {
    error_box_and_line(nullptr, "Error while resetting [%s]", reset_item_of(kind).name);
  } else {
    result.outcome = Outcome::done;
    info_box_and_line(nullptr, "Reset completed successfully");
  }
  return result;
}
