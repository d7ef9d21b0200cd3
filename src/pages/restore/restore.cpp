// The Restore page: the choice of a backup file and of the items it holds, and the
// run that writes them back to the device and then has it remount its databases.
#include <cstdio>
#include <initializer_list>
#include <iterator>

#include "formats/backup.h"
#include "formats/catalogue.h"
#include "link/commands.h"
#include "pages/item_choice.h"
#include "pages/item_timer.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/restore_ids.h"
#include "resources/templates.h"
#include "services/log.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/progress.h"
#include "services/wait.h"
#include "faces/window/busy_box.h"
#include "faces/window/pickers.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

using namespace RestoreId;

static_assert(std::size(database_boxes) == kDatabaseItems);
static_assert(std::size(statistics_boxes) == kStatisticsItems);

constexpr int kDatabases = 0, kStatistics = 1;  // the choice's groups
constexpr int kPathMax = 1899;

bool held(int item) { return backup_has_item(item); }

PageState g_page;
// Only what the chosen file holds can be chosen.
ItemChoice g_choice = {
    {{all_databases, choose_databases, 0, database_boxes, kDatabaseItems, true},
     {all_statistics, choose_statistics, kFirstStatisticsItem, statistics_boxes, kStatisticsItems, true}},
    2,
    {{kDevicesItem, devices}, {kConfigurationItem, configuration}, {kTablesItem, tables}},
    3,
    {true, true, true, true, true, true, true, true, true, true, true, true, true,
     true, true, true, true, true, true, true, true, true, true, true, true},
    held,
};
char g_path[kPathMax + 1];
PageRun g_run;
BlockProgress g_progress;
uint8_t g_catalogue[kCatalogueBufferSize];

bool selected(int item) {
  if (item < kHeadersItem) return choice_selected(g_choice, item);
  // The headers belong with the deliverers' statistics: without them they are left alone.
  return held(kDeliverersStatsItem) && choice_selected(g_choice, kDeliverersStatsItem) && held(kHeadersItem);
}

// The RAM clear and the journal erase belong with the deliverers' statistics: a restore
// that does not write them back must not wipe what the device holds.
bool deliverers_restored() { return held(kDeliverersStatsItem) && choice_selected(g_choice, kDeliverersStatsItem); }

// The blocks the run will write, from the file's sections.
uint64_t blocks_to_write() {
  uint64_t total = 0;
  const BackupEntry* e = backup_sections();
  for (int k = 0; k < backup_section_count(); ++k)
    if (selected(static_cast<int>(e[k].item))) total += e[k].length / kBlockSize;
  return total;
}

void block_written() { block_progress_step(g_progress); }

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  choice_set_all(dlg, g_choice, kDatabases, true);
  choice_set_all(dlg, g_choice, kStatistics, true);
  choice_show_boxes(dlg, g_choice);
  for (int s = 0; s < g_choice.singles; ++s) ctl_check(dlg, g_choice.single[s].box, true);
  if (Font* font = page_font())
    for (int id : {path_label, devices_group, other_group, tables_group}) ctl_set_font(dlg, id, font);
}

void on_choose_file(Dialog* dlg) {
  const char* picked = pick_open_file(dlg, "*.kvb", "Select BACKUP file..");
  if (!picked) return;
  snprintf(g_path, sizeof g_path, "%s", picked);
  if (!backup_scan(g_path)) {
    error_box(main_window(), "Failed reading backup file. File is either missing or corrupted");
    log_line("Failed reading backup file. File is either missing or corrupted");
    return;
  }
  ctl_set_text(dlg, path, g_path);

  choice_set_all(dlg, g_choice, kDatabases, true);
  choice_set_all(dlg, g_choice, kStatistics, true);
  choice_check_singles(dlg, g_choice);
  for (int s = 0; s < g_choice.singles; ++s) ctl_enable(dlg, g_choice.single[s].box, held(g_choice.single[s].item));
}

void disable_page(Dialog* dlg) {
  choice_enable(dlg, g_choice, false);
  for (int id : {path, choose_file, start}) ctl_enable(dlg, id, false);
}

void reenable_page(Dialog* dlg) {
  choice_enable(dlg, g_choice, true);
  for (int id : {path, start, choose_file}) ctl_enable(dlg, id, true);
}

// Nothing to do counts as success: the file need not hold every selected item.
bool restore_item(uint32_t target, int item) {
  if (!selected(item) || !backup_has_item(item)) return true;
  log_line("%s", kBackupItems[item].name);
  busy_set_item(kBackupItems[item].name);
  return backup_restore_item(target, item);
}

// A failed closing step is reported at once, but the page and the tool list stay
// disabled until the last closing step is done: the steps after it still wait on the
// device, and nothing may start an exchange of its own during those waits.
void closing_step_failed(Dialog* dlg, const char* box, const char* line) {
  restore_set_failed();
  dialog_kill_timer(dlg, kItemTimer);
  busy_hide();
  error_box(main_window(), "%s", box);
  log_line("%s", line);
}

void closing_device_steps(Dialog* dlg, uint32_t target) {
  if (deliverers_restored()) {
    log_line("Clearing RAM..");
    if (!clear_ram(target)) closing_step_failed(dlg, "Error clearing RAM..", "Error clearing RAM");
  }
  if (!mount_databases(target))
    closing_step_failed(dlg, "Error mounting new databases", "Error mounting new databases");
  if (deliverers_restored()) {
    log_line("Syncing E/J..");
    if (!erase_journal(target)) closing_step_failed(dlg, "Error clearing e/j", "Error clearing e/j");
  }
}

void on_start(Dialog* dlg) {
  if (!device_ip()) return;
  char file[kPathMax + 1];
  ctl_get_text(dlg, path, file, sizeof file);
  if (!file[0]) {
    error_box(main_window(), "No restore file specified...");
    log_line("No restore file specified...");
    return;
  }
  if (!backup_scan(file)) {
    // "creating" for a file only read: kept as users know the message.
    error_box(main_window(), "Failed creating restore file [%s]", file);
    log_line("Failed creating restore file [%s]", file);
    return;
  }

  run_begin(g_run, dlg, disable_page, "Restoring.. Please wait...");
  busy_show_cancel(true);  // the update pages leave it hidden, and this run can be cancelled
  block_progress_start(g_progress, blocks_to_write());
  const uint32_t target = device_address();
  if (!run_read_catalogue(g_run, dlg, target, g_catalogue, backup_release, reenable_page)) {
    block_progress_end(g_progress, false);
    return;
  }

  dialog_set_timer(dlg, kItemTimer, kItemTimerMs);
  backup_on_block(block_written);
  int& item = g_run.position;
  item = kHeadersItem;
  if (restore_item(target, kHeadersItem)) {
    for (item = 0; item < kHeadersItem; ++item) {
      pump_pending_messages();
      if (!selected(item)) continue;
      if (busy_cancelled()) break;
      if (!restore_item(target, item)) break;
    }
    busy_set_item(nullptr);  // Cancel no longer stops anything: the closing steps always run
    closing_device_steps(dlg, target);
  }
  backup_on_block(nullptr);

  backup_release();
  run_end(g_run, dlg, reenable_page);
  block_progress_end(g_progress, !busy_cancelled() && !restore_failed());

  if (busy_cancelled()) {
    log_line("Restore operation canceled");
    error_box(main_window(),
              "Restore operation canceled. WARNING! you must make a full restore or reset the databases on "
              "the target device.");
  } else if (restore_failed()) {
    const char* name = kBackupItems[item].name;
    error_box(main_window(),
              "Error while restoring [%s]. WARNING! you must make a full restore or reset the databases on "
              "the target device.",
              name);
    log_line("Error while restoring [%s]", name);
  } else {
    info_box(main_window(), "Restore completed successfully");
    log_line("Restore completed successfully");
  }
}

void on_timer(Dialog* dlg) {
  const int item = g_run.position;
  item_timer_tick(dlg, item < kHeadersItem ? kBackupItems[item].name : nullptr, &g_run.spinner);
}

const ItemPage kItemPage = {
    &g_choice, &g_run, init_page, on_timer, {choose_file, start}, {on_choose_file, on_start}};

void restore_proc(Dialog* dlg, const Event& ev) { item_page_event(kItemPage, dlg, ev); }

}  // namespace

void restore_page(int code) { page_contract(g_page, OP_RESTORE, restore_proc, code); }
