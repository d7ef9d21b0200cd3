// The Backup page: the choice of databases, statistics and settings areas, the
// proposed file name, and the run that copies their device blocks into a backup file.
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <iterator>

#include "formats/backup.h"
#include "formats/catalogue.h"
#include "link/commands.h"
#include "pages/item_choice.h"
#include "pages/item_timer.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/backup_ids.h"
#include "resources/kavrotool_ids.h"
#include "resources/templates.h"
#include "services/feedback.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

using namespace BackupId;

static_assert(std::size(database_boxes) == kDatabaseItems);
static_assert(std::size(statistics_boxes) == kStatisticsItems);

constexpr int kDatabases = 0, kStatistics = 1;  // the choice's groups

constexpr int kPathMax = 1899;
constexpr const char* kToolVersion = "1v14H";

PageState g_page;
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
uint8_t g_catalogue[kCatalogueBufferSize];
SectionList g_sections;  // 512 KiB: one per page, never on the stack

bool selected(int item) {
  if (item < kHeadersItem) return choice_selected(g_choice, item);
  return choice_group_chosen(g_choice, kStatistics);
}

// The file header counts the items with a checkbox of their own, so never the headers.
uint32_t item_count() {
  uint32_t n = 0;
  for (int i = 0; i < kHeadersItem; ++i) n += selected(i) ? 1 : 0;
  return n;
}

void prepare(Dialog* dlg) {
  choice_set_all(dlg, g_choice, kDatabases, true);
  choice_set_all(dlg, g_choice, kStatistics, true);
  choice_show_boxes(dlg, g_choice);
  choice_check_singles(dlg, g_choice);

  time_t now = time(nullptr);
  tm today{};
  localtime_r(&now, &today);

  if (!device_ip()) {
    error_box(dlg, "Failed to retrieve device ip");
    log_line("Failed to retrieve device ip");
    return;
  }
  if (!get_database_info(device_address(), g_catalogue)) {
    error_box(main_window(), "Error retrieving database details");
    log_line("Error retrieving database details");
    return;
  }
  set_text(dlg, path, "Kavro_Hosp_%01uv%02uH_KToolVer_%s_backup_%04u%02u%02u.kvb",
           unsigned{g_catalogue[kCatVerMajor]}, unsigned{g_catalogue[kCatVerMinor]}, kToolVersion,
           static_cast<unsigned>(today.tm_year + 1900), static_cast<unsigned>(today.tm_mon + 1),
           static_cast<unsigned>(today.tm_mday));
  log_line("Backup file name, updated");
}

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  ctl_set_limit(dlg, path, kPathMax);  // a longer path would be cut where the run reads it
  prepare(dlg);
  if (Font* font = page_font())
    for (int id : {path_label, databases_group, statistics_group, devices_group, other_group, tables_group})
      ctl_set_font(dlg, id, font);
}

void disable_page(Dialog* dlg) {
  choice_enable(dlg, g_choice, false);
  for (int id : {path, start}) ctl_enable(dlg, id, false);
}

void reenable_page(Dialog* dlg) {
  choice_enable(dlg, g_choice, true);
  for (int id : {path, start}) ctl_enable(dlg, id, true);
}

// Appends the item's sections; false once the backup failure flag is set.
bool backup_item(uint32_t target, int item) {
  // The headers are visited whenever some statistics are chosen, but only a backup that
  // holds the deliverers' statistics carries them.
  if (item == kHeadersItem && !choice_selected(g_choice, kDeliverersStatsItem)) return true;
  if (!item_sections(item, g_catalogue, sizeof g_catalogue, target, &g_sections)) {
    backup_set_failed();
    return false;
  }
  for (int s = 0; s < g_sections.count; ++s)
    if (!backup_write_section(target, item, g_sections.s[s].first, g_sections.s[s].count)) return false;
  return true;
}

void on_start(Dialog* dlg) {
  if (!device_ip()) return;
  char file[kPathMax + 1];
  ctl_get_text(dlg, path, file, sizeof file);
  if (!file[0]) {
    error_box(main_window(), "No backup file specified..");
    log_line("No backup file specified..");
    return;
  }
  if (!backup_create(file, item_count())) {
    error_box(main_window(), "Failed creating backup file [%s]", file);
    log_line("Failed creating backup file [%s]", file);
    backup_close();  // deletes a file whose header could not be written
    return;
  }

  run_begin(g_run, dlg, disable_page, "Backing up. Please wait...");
  const uint32_t target = device_address();
  // The file keeps its header: the device was never read.
  if (!run_read_catalogue(g_run, dlg, target, g_catalogue, backup_close, reenable_page)) return;

  dialog_set_timer(dlg, kItemTimer, kItemTimerMs);
  int& item = g_run.position;
  for (item = 0; item <= kHeadersItem; ++item) {
    if (!selected(item)) continue;
    pump_pending_messages();
    if (busy_cancelled()) break;
    log_line("%s", kBackupItems[item].name);
    if (!backup_item(target, item)) break;
  }

  backup_close();
  run_end(g_run, dlg, reenable_page);

  if (busy_cancelled()) {
    log_line("Backup operation canceled");
    error_box(main_window(), "Backup operation canceled");
  } else if (backup_failed()) {
    // A failure found only when the file is closed comes after the last item.
    const char* name = kBackupItems[item <= kHeadersItem ? item : kHeadersItem].name;
    error_box(main_window(), "Error while backing up [%s]", name);
    log_line("Error while backing up [%s]", name);
  } else {
    info_box(main_window(), "Backup completed successfully");
    log_line("Backup completed successfully");
  }
}

void on_timer(Dialog* dlg) {
  const int item = g_run.position;
  item_timer_tick(dlg, item < kHeadersItem ? kBackupItems[item].name : nullptr, &g_run.spinner);
}

const ItemPage kItemPage = {&g_choice, &g_run, init_page, on_timer, {start, kNoBox}, {on_start, nullptr}};

void backup_proc(Dialog* dlg, const Event& ev) { item_page_event(kItemPage, dlg, ev); }

}  // namespace

void backup_page(int code) {
  bool created_now = false;
  if (!g_page.created) {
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
