// The restore run: the file scanned again, the catalogue read, the database headers first,
// then every chosen item the file holds, then the closing device steps.
#include "ops/restore.h"

#include <memory>

#include "link/commands.h"
#include "ops/items.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"
#include "services/stop.h"
#include "services/wait.h"

namespace {

struct Run {
  const RestoreRequest& req;
  BackupFile file;
  uint8_t catalogue[kCatalogueBufferSize] = {};
  BlockProgress progress;
  bool failed = false;
  bool deliverers_written = false;  // the deliverers' statistics are back on the device

  bool held(int item) const { return backup_has_item(file, item); }
  bool selected(int item) const {
    if (item < kHeadersItem) return req.chosen[item];
    // The headers belong with the deliverers' statistics: without them they are left alone.
    return deliverers_restored() && held(kHeadersItem);
  }
  // The deliverers' statistics are to be written back (and with them the headers).
  bool deliverers_restored() const { return held(kDeliverersStatsItem) && req.chosen[kDeliverersStatsItem]; }
};

// The blocks the run will write, from the file's sections.
uint64_t blocks_to_write(const Run& run) {
  uint64_t total = 0;
  for (const BackupEntry& e : run.file.table)
    if (run.selected(static_cast<int>(e.item))) total += e.length / kBlockSize;
  return total;
}

// Nothing to do counts as success: the file need not hold every selected item.
bool restore_item(Run& run, int item) {
  if (!run.selected(item) || !run.held(item)) return true;
  // The item is in hand before its line is out: a Cancel pressed from here on names it.
  busy_set_item(kBackupItems[item].name);
  log_line("%s", kBackupItems[item].name);
  if (restore_file_item(run.file, run.req.device, item, &run.progress)) {
    if (item == kDeliverersStatsItem) run.deliverers_written = true;
    return true;
  }
  run.failed = true;
  return false;
}

// A failed closing step is told at once, but the run goes on to the last closing step: the
// steps after it still wait on the device, and nothing may start an exchange of its own
// during those waits.
void closing_step_failed(Run& run, const char* box, const char* line) {
  run.failed = true;
  busy_aside();
  error_box(nullptr, "%s", box);
  log_line("%s", line);
}

// The RAM clear and the journal erase belong with the deliverers' statistics: only a restore
// that has really written them back clears what the device holds beside them, and after
// Cancel nothing more is cleared. The mount always runs.
// Once the window is closing nothing more is sent: the steps not taken then are not told.
void closing_device_steps(Run& run, bool cancelled) {
  const uint32_t target = run.req.device;
  const bool clear = run.deliverers_written && !cancelled;
  if (abort_requested()) return;
  if (clear) {
    log_line("Clearing RAM..");
    if (!clear_ram(target) && !abort_requested()) closing_step_failed(run, "Error clearing RAM..", "Error clearing RAM");
  }
  if (abort_requested()) return;
  if (!mount_databases(target) && !abort_requested())
    closing_step_failed(run, "Error mounting new databases", "Error mounting new databases");
  if (abort_requested()) return;
  if (clear) {
    log_line("Syncing E/J..");
    if (!erase_journal(target) && !abort_requested()) closing_step_failed(run, "Error clearing e/j", "Error clearing e/j");
  }
}

}  // namespace

bool restore_file_item(BackupFile& f, uint32_t target, int item, BlockProgress* progress) {
  if (!backup_has_item(f, item)) return true;
  const char* name = kBackupItems[item].name;
  backup_reread(f);
  uint8_t block[kBlockSize];
  for (const BackupEntry& e : f.table) {
    if (e.item != static_cast<uint32_t>(item)) continue;
    if (!backup_seek_section(f, e)) return false;
    const uint32_t blocks = e.length / kBlockSize;
    // The blank before the base comes through %c, and the line stays exactly as users know it.
    log_line("Copying [%s] base:%c%lu, %lu blocks..", name, ' ', static_cast<unsigned long>(e.first),
             static_cast<unsigned long>(blocks));
    for (uint32_t k = 0; k < blocks; ++k) {
      if (!backup_read_block(f, e, k, block)) return false;
      if (!write_block(target, e.first + k, block)) return false;
      if (progress) block_progress_step(*progress);
    }
  }
  return true;
}

RestoreResult restore_run(const RestoreRequest& request, Reporter& reporter) {
  ReportTo to(reporter);
  RestoreResult result;
  auto run = std::unique_ptr<Run>(new Run{request, {}, {}, {}, false});
  if (!backup_scan(run->file, request.path)) {
    // "creating" for a file only read: kept as users know the message.
    error_box_and_line(nullptr, "Failed creating restore file [%s]", request.path);
    return result;
  }

  busy_text(0, "Restoring.. Please wait...");
  block_progress_start(run->progress, blocks_to_write(*run));
  if (!read_run_catalogue(request.device, run->catalogue)) {
    error_box_and_line(nullptr, "Error retrieving database usage");
    backup_release(run->file);
    busy_hide();
    block_progress_end(run->progress, false);
    return result;
  }

  int item = kHeadersItem;
  if (restore_item(*run, kHeadersItem)) {
    for (item = 0; item < kHeadersItem; ++item) {
      pump_pending_messages();
      if (!run->selected(item)) continue;
      if (busy_cancelled()) break;
      if (!restore_item(*run, item)) break;
    }
    busy_set_item(nullptr);
    closing_device_steps(*run, busy_cancelled());
  }

  backup_release(run->file);
  const bool cancelled = busy_cancelled();
  busy_hide();
  block_progress_end(run->progress, !cancelled && !run->failed);

  if (cancelled) {
    result.outcome = Outcome::cancelled;
    log_line("Restore operation canceled");
    error_box(nullptr,
              "Restore operation canceled. WARNING! you must make a full restore or reset the databases on "
              "the target device.");
  } else if (run->failed) {
    const char* name = kBackupItems[item].name;
    error_box(nullptr,
              "Error while restoring [%s]. WARNING! you must make a full restore or reset the databases on "
              "the target device.",
              name);
    log_line("Error while restoring [%s]", name);
  } else {
    result.outcome = Outcome::done;
    info_box_and_line(nullptr, "Restore completed successfully");
  }
  return result;
}
