// The Statistics reset page: the choice of statistics kinds and the run that erases
// their record statistics blocks, under All also the RAM and the electronic journal.
#include <cstdio>
#include <initializer_list>

#include "formats/catalogue.h"
#include "link/commands.h"
#include "pages/item_choice.h"
#include "pages/item_timer.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/reset_ids.h"
#include "resources/templates.h"
#include "services/log.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/progress.h"
#include "services/wait.h"
#include "faces/window/busy_box.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

using namespace ResetId;

// The reset items are the statistics kinds of the backup list, in its order.
constexpr int kResetItems = kStatisticsItems;
constexpr int kBoxes[kResetItems] = {stats_items,       stats_groups, stats_operators, stats_tenders,
                                     stats_departments, kNoBox,       stats_clients,   stats_deliverers};

const BackupItem& reset_item_of(int item) { return kBackupItems[kFirstStatisticsItem + item]; }

PageState g_page;
ItemChoice g_choice = {{{all_statistics, select_statistics, 0, kBoxes, kResetItems, false}}, 1, {}, 0, {}, nullptr};
PageRun g_run;
BlockProgress g_progress;
bool g_reset_failed = false;
uint8_t g_catalogue[kCatalogueBufferSize];

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  choice_set_all(dlg, g_choice, 0, false);
  choice_show_boxes(dlg, g_choice);
  if (Font* font = page_font())
    for (int id : {select_group, erase}) ctl_set_font(dlg, id, font);
}

void disable_page(Dialog* dlg) {
  choice_enable(dlg, g_choice, false);
  ctl_enable(dlg, erase, false);
}

void reenable_page(Dialog* dlg) {
  choice_enable(dlg, g_choice, true);
  ctl_enable(dlg, erase, true);
}

// Erases the item's record statistics blocks; false after the failed erase_block's line.
bool reset_item(uint32_t target, const Catalogue& cat, int item) {
  const DatabaseInfo& r = cat.db[reset_item_of(item).record];
  const uint32_t n = r.maxrecs, b = r.statmapbase;
  if (n == 0) return true;
  log_line("Resetting [%s] base:%lu, %lu blocks...", reset_item_of(item).name, static_cast<unsigned long>(b),
           static_cast<unsigned long>(n));
  for (uint32_t k = 0; k < n; ++k) {
    if (!erase_block(target, b + k)) return false;
    block_progress_step(g_progress);
  }
  return true;
}

// The blocks the run will erase, from the catalogue.
uint64_t blocks_to_erase(const Catalogue& cat) {
  uint64_t total = 0;
  for (int item = 0; item < kResetItems; ++item)
    if (choice_selected(g_choice, item)) total += cat.db[reset_item_of(item).record].maxrecs;
  return total;
}

// What follows the erase loop, whatever ended it. A failed step ends the run there, with
// nothing reported after its own message.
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

void on_erase(Dialog* dlg) {
  if (!device_ip()) return;
  g_reset_failed = false;
  run_begin(g_run, dlg, disable_page, "Resetting. Please wait...");
  busy_show_cancel(true);  // the update pages leave it hidden, and this run can be cancelled
  block_progress_start(g_progress, 0);
  const uint32_t target = device_address();
  if (!run_read_catalogue(g_run, dlg, target, g_catalogue, nullptr, reenable_page)) {
    block_progress_end(g_progress, false);
    return;
  }

  Catalogue cat;
  catalogue_parse(g_catalogue, sizeof g_catalogue, &cat);  // get_database_info checked it
  block_progress_add(g_progress, blocks_to_erase(cat));

  dialog_set_timer(dlg, kItemTimer, kItemTimerMs);
  int& item = g_run.position;
  for (item = 0; item < kResetItems; ++item) {
    if (!choice_selected(g_choice, item)) continue;
    pump_pending_messages();
    if (busy_cancelled()) break;
    log_line("%s", reset_item_of(item).name);
    busy_set_item(reset_item_of(item).name);
    if (!reset_item(target, cat, item)) {
      g_reset_failed = true;
      break;
    }
  }

  busy_set_item(nullptr);  // Cancel no longer stops anything: the closing steps always run

  const bool all = g_choice.group[0].all;
  for (const ClosingStep& s : kClosingSteps) {
    if (s.only_under_all && !all) continue;
    if (s.line) log_line("%s", s.line);
    if (!s.step(target)) {
      g_reset_failed = true;
      block_progress_end(g_progress, false);
      run_fail(g_run, dlg, reenable_page, s.box, s.failed_line);
      return;
    }
  }

  run_end(g_run, dlg, reenable_page);
  block_progress_end(g_progress, !busy_cancelled() && !g_reset_failed);

  if (busy_cancelled()) {
    error_box(main_window(), "Reset operation canceled");
    log_line("Reset operation canceled");
  } else if (g_reset_failed) {
    error_box(main_window(), "Error while resetting [%s]", reset_item_of(item).name);
    log_line("Error while resetting [%s]", reset_item_of(item).name);
  } else {
    info_box(main_window(), "Reset completed successfully");
    log_line("Reset completed successfully");
  }
}

void on_timer(Dialog* dlg) {
  const int item = g_run.position;
  item_timer_tick(dlg, item < kResetItems ? reset_item_of(item).name : nullptr, &g_run.spinner);
}

const ItemPage kItemPage = {&g_choice, &g_run, init_page, on_timer, {erase, kNoBox}, {on_erase, nullptr}};

void reset_proc(Dialog* dlg, const Event& ev) { item_page_event(kItemPage, dlg, ev); }

}  // namespace

void reset_page(int code) { page_contract(g_page, OP_RESET, reset_proc, code); }
