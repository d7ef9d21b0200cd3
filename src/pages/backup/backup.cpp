// The Backup page: the choice of databases, statistics and settings areas, the
// proposed file name, and the run that copies their device blocks into a backup file.
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <iterator>

#include "formats/catalogue.h"
#include "ops/backup.h"
#include "pages/item_choice.h"
#include "pages/item_timer.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/backup_ids.h"
#include "resources/kavrotool_ids.h"
#include "resources/templates.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"
#include "faces/window/busy_box.h"
#include "faces/window/window_face.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

using namespace BackupId;

// g_choice passes these counts beside the id arrays, so an array of another length would be read
// past its end or leave boxes out.
static_assert(std::size(database_boxes) == kDatabaseItems);
static_assert(std::size(statistics_boxes) == kStatisticsItems);

// These index the groups in g_choice, so their order must match the order of its first list.
constexpr int kDatabases = 0, kStatistics = 1;  // the choice's groups

// Characters without the terminating null: the buffers are declared one longer.
constexpr int kPathMax = 1899;

PageState g_page;
// The fields are filled by position, and the 2 and the 3 must follow the lengths of the lists
// before them. The flags start the items 0 to 24 as chosen.
ItemChoice g_choice = {
    {{all_databases, choose_databases, 0, database_boxes, kDatabaseItems, true},
     {all_statistics, choose_statistics, kFirstStatisticsItem, statistics_boxes, kStatisticsItems, true}},
    2,
    {{kConfigurationItem, configuration}, {kDevicesItem, devices}, {kTablesItem, tables}},
    3,
    {true, true, true, true, true, true, true, true, true, true, true, true, true,
     true, true, true, true, true, true, true, true, true, true, true, true},
    nullptr,
};
PageRun g_run;
// request.path points here during the run, so nothing may rewrite it before backup_run returns.
char g_chosen[kPathMax + 1];

bool selected(int item) { return choice_selected(g_choice, item); }

// Runs at creation and again each time the hidden page is shown, so both groups go back to all
// chosen and an edited file name is replaced by a fresh proposal. When no address or name can be
// had, the path field keeps its earlier text.
void prepare(Dialog* dlg) {
  choice_set_all(dlg, g_choice, kDatabases, true);
  choice_set_all(dlg, g_choice, kStatistics, true);
  choice_show_boxes(dlg, g_choice);
  choice_check_singles(dlg, g_choice);

  time_t now = time(nullptr);
  tm today{};
  localtime_r(&now, &today);

  // device_address() is used only after device_ip() has succeeded, here and in on_start.
  if (!device_ip()) {
    error_box(dlg, "Failed to retrieve device ip");
    log_line("Failed to retrieve device ip");
    return;
  }
  char name[kPathMax + 1];
  if (!backup_proposed_name(device_address(), today, name, sizeof name)) return;
  set_text(dlg, path, "%s", name);
  log_line("Backup file name, updated");
}

void init_page(Dialog* dlg) {
  // Set during creation, before dialog_create_child has returned the same dialog to backup_page.
  g_page.dialog = dlg;
  ctl_set_limit(dlg, path, kPathMax);  // a longer path would be cut where the run reads it
  prepare(dlg);
  if (Font* font = page_font())
    for (int id : {path_label, databases_group, statistics_group, devices_group, other_group, tables_group})
      ctl_set_font(dlg, id, font);
}

// Locks what the request was built from, and the start button against a second run; reenable_page
// must undo the same set.
void disable_page(Dialog* dlg) {
  choice_enable(dlg, g_choice, false);
  for (int id : {path, start}) ctl_enable(dlg, id, false);
}

void reenable_page(Dialog* dlg) {
  choice_enable(dlg, g_choice, true);
  for (int id : {path, start}) ctl_enable(dlg, id, true);
}

void on_start(Dialog* dlg) {
  if (!device_ip()) return;
  ctl_get_text(dlg, path, g_chosen, sizeof g_chosen);
  if (!g_chosen[0]) {
    error_box_and_line(main_window(), "No backup file specified..");
    return;
  }
  BackupRequest request;
  request.device = device_address();
  request.path = g_chosen;
  // The loop stops short of the headers item, which has no box on this page.
  for (int item = 0; item < kHeadersItem; ++item) request.chosen[item] = selected(item);
  // The report must outlive backup_run, which tells its progress through it and uses the two
  // functions to lock and free the page.
  PageReport report(g_run, dlg, disable_page, reenable_page);
  busy_show_cancel(true);  // the update pages leave it hidden, and this run can be cancelled
  dialog_set_timer(dlg, kItemTimer, kItemTimerMs);
  backup_run(request, report);
}

// busy_item() is asked afresh at each tick, so the display follows the item the run has in hand.
void on_timer(Dialog* dlg) { item_timer_tick(dlg, busy_item(), &g_run.spinner); }

// The page has one button: kNoBox and the null handler fill the unused second slot.
const ItemPage kItemPage = {&g_choice, &g_run, init_page, on_timer, {start, kNoBox}, {on_start, nullptr}};

void backup_proc(Dialog* dlg, const Event& ev) { item_page_event(kItemPage, dlg, ev); }

}  // namespace

// Code 1 shows the page and 0 hides it; another code only creates it. Repeating a code changes
// nothing, so a second 1 keeps the user's choices.
void backup_page(int code) {
  bool created_now = false;
  if (!g_page.created) {
    // Set before the creation is tried, so a creation that failed is not repeated: later calls end
    // at the null dialog check.
    g_page.created = true;
    created_now = true;
    g_page.dialog = dialog_create_child(OP_BACKUP, page_frame_parent(), MainId::page_frame, backup_proc);
  }
  if (!g_page.dialog) return;
  if (code == 1 && !g_page.shown) {
    if (!created_now) prepare(g_page.dialog);  // creation has just prepared it
    g_page.shown = true;
    dialog_show(g_page.dialog, true);
  } else if (code == 0 && g_page.shown) {
    g_page.shown = false;
    dialog_show(g_page.dialog, false);
  }
}
