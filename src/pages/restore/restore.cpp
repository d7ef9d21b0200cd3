// The Restore page: the choice of a backup file and of the items it holds, and the
// run that writes them back to the device and then has it remount its databases.
#include <cstdio>
#include <initializer_list>
#include <iterator>

#include "formats/backup.h"
#include "formats/catalogue.h"
#include "ops/restore.h"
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

// The file the user chose, scanned for what it holds; a run scans it again.
BackupFile g_file;

bool held(int item) { return backup_has_item(g_file, item); }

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
  const bool scanned = backup_scan(g_file, g_path);
  backup_release(g_file);  // only what it holds is kept
  if (!scanned) {
    error_box_and_line(main_window(), "Failed reading backup file. File is either missing or corrupted");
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

void on_start(Dialog* dlg) {
  if (!device_ip()) return;
  char file[kPathMax + 1];
  ctl_get_text(dlg, path, file, sizeof file);
  if (!file[0]) {
    error_box_and_line(main_window(), "No restore file specified...");
    return;
  }
  RestoreRequest request;
  request.device = device_address();
  request.path = file;
  for (int item = 0; item < kHeadersItem; ++item) request.chosen[item] = choice_selected(g_choice, item);
  PageReport report(g_run, dlg, disable_page, reenable_page);
  busy_show_cancel(true);  // the update pages leave it hidden, and this run can be cancelled
  dialog_set_timer(dlg, kItemTimer, kItemTimerMs);
  restore_run(request, report);
}

void on_timer(Dialog* dlg) { item_timer_tick(dlg, busy_item(), &g_run.spinner); }

const ItemPage kItemPage = {
    &g_choice, &g_run, init_page, on_timer, {choose_file, start}, {on_choose_file, on_start}};

void restore_proc(Dialog* dlg, const Event& ev) { item_page_event(kItemPage, dlg, ev); }

}  // namespace

void restore_page(int code) { page_contract(g_page, OP_RESTORE, restore_proc, code); }
