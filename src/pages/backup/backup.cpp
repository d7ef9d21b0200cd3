// The Backup page: the choice of databases, statistics and settings areas, the
// proposed file name, and the run that copies their device blocks into a backup file.
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "formats/backup.h"
#include "formats/catalogue.h"
#include "link/commands.h"
#include "pages/item_timer.h"
#include "pages/pages.h"
#include "resources/kavrotool_ids.h"
#include "resources/templates.h"
#include "services/feedback.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

constexpr int kPathLabel = 1061;
constexpr int kPathField = 1009;
constexpr int kDatabasesGroup = 1057, kStatisticsGroup = 1058, kDevicesGroup = 1059;
constexpr int kOtherGroup = 1060, kTablesGroup = 1062;
constexpr int kAllDatabases = 1012, kChooseDatabases = 1014;
constexpr int kAllStatistics = 1013, kChooseStatistics = 1016;
constexpr int kConfigurationBox = 1030, kDevicesBox = 1032, kTablesBox = 1036;
constexpr int kStartButton = 1008;

// Items 0 to 13 and 14 to 21, in item order.
constexpr int kDatabaseBoxes[14] = {1015, 1017, 1018, 1019, 1020, 1021, 1022,
                                    1023, 1031, 1033, 1034, 1035, 1037, 1038};
constexpr int kStatisticsBoxes[8] = {1024, 1025, 1026, 1027, 1028, 1029, 1039, 1040};
constexpr int kFirstStatistics = 14;
constexpr int kConfigurationItem = 22, kDevicesItem = 23, kTablesItem = 24;
constexpr int kDeliverersStatsItem = 21;
constexpr int kSelectableItems = 25;  // item 25 has no checkbox of its own

constexpr int kPathMax = 1899;
constexpr const char* kToolVersion = "1v14H";

PageState g_page;
bool g_all_databases = true;
bool g_all_statistics = true;
bool g_item_selected[kSelectableItems] = {
    true, true, true, true, true, true, true, true, true, true, true, true, true,
    true, true, true, true, true, true, true, true, true, true, true, true};
int g_position = 0;
int g_spinner = 0;
bool g_running = false;
uint8_t g_catalogue[kCatalogueBufferSize];
SectionList g_sections;  // 512 KiB: one per page, never on the stack

bool selected(int item) {
  if (item < kFirstStatistics) return g_all_databases || g_item_selected[item];
  if (item < kConfigurationItem) return g_all_statistics || g_item_selected[item];
  if (item < kHeadersItem) return g_item_selected[item];
  if (g_all_statistics) return true;
  for (int i = kFirstStatistics; i < kConfigurationItem; ++i)
    if (g_item_selected[i]) return true;
  return false;
}

uint32_t item_count() {
  uint32_t n = 0;
  for (int i = 0; i < kSelectableItems; ++i) n += selected(i) ? 1 : 0;
  return n;
}

void set_database_boxes(Dialog* dlg, bool enable) {
  for (int id : kDatabaseBoxes) ctl_enable(dlg, id, enable);
}

void set_statistics_boxes(Dialog* dlg, bool enable) {
  for (int id : kStatisticsBoxes) ctl_enable(dlg, id, enable);
}

void read_item_boxes(Dialog* dlg) {
  for (int k = 0; k < 14; ++k) g_item_selected[k] = ctl_checked(dlg, kDatabaseBoxes[k]);
  for (int j = 0; j < 8; ++j) g_item_selected[kFirstStatistics + j] = ctl_checked(dlg, kStatisticsBoxes[j]);
}

void prepare(Dialog* dlg) {
  ctl_check(dlg, kAllDatabases, true);
  ctl_check(dlg, kChooseDatabases, false);
  g_all_databases = true;
  for (int k = 0; k < 14; ++k) ctl_check(dlg, kDatabaseBoxes[k], g_item_selected[k]);
  set_database_boxes(dlg, false);

  ctl_check(dlg, kAllStatistics, true);
  ctl_check(dlg, kChooseStatistics, false);
  g_all_statistics = true;
  for (int j = 0; j < 8; ++j) ctl_check(dlg, kStatisticsBoxes[j], g_item_selected[kFirstStatistics + j]);
  set_statistics_boxes(dlg, false);

  for (int id : {kConfigurationBox, kDevicesBox, kTablesBox}) ctl_check(dlg, id, true);
  g_item_selected[kConfigurationItem] = g_item_selected[kDevicesItem] = g_item_selected[kTablesItem] = true;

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
  set_text(dlg, kPathField, "Kavro_Hosp_%01uv%02uH_KToolVer_%s_backup_%04u%02u%02u.kvb",
           unsigned{g_catalogue[kCatVerMajor]}, unsigned{g_catalogue[kCatVerMinor]}, kToolVersion,
           static_cast<unsigned>(today.tm_year + 1900), static_cast<unsigned>(today.tm_mon + 1),
           static_cast<unsigned>(today.tm_mday));
  log_line("Backup file name, updated");
}

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  ctl_set_limit(dlg, kPathField, kPathMax);  // a longer path would be cut where the run reads it
  prepare(dlg);
  if (Font* font = page_font())
    for (int id : {kPathLabel, kDatabasesGroup, kStatisticsGroup, kDevicesGroup, kOtherGroup, kTablesGroup})
      ctl_set_font(dlg, id, font);
}

void disable_page(Dialog* dlg) {
  set_database_boxes(dlg, false);
  set_statistics_boxes(dlg, false);
  for (int id : {kAllDatabases, kChooseDatabases, kAllStatistics, kChooseStatistics, kConfigurationBox,
                 kDevicesBox, kTablesBox, kPathField, kStartButton})
    ctl_enable(dlg, id, false);
}

void reenable_page(Dialog* dlg) {
  ctl_enable(dlg, kAllDatabases, true);
  ctl_enable(dlg, kChooseDatabases, true);
  set_database_boxes(dlg, !ctl_checked(dlg, kAllDatabases));
  ctl_enable(dlg, kAllStatistics, true);
  ctl_enable(dlg, kChooseStatistics, true);
  set_statistics_boxes(dlg, !ctl_checked(dlg, kAllStatistics));
  for (int id : {kConfigurationBox, kDevicesBox, kTablesBox, kPathField, kStartButton}) ctl_enable(dlg, id, true);
}

// Appends the item's sections; false once the backup failure flag is set.
bool backup_item(uint32_t target, int item) {
  // The headers are visited whenever some statistics are chosen, but only a backup that
  // holds the deliverers' statistics carries them.
  if (item == kHeadersItem && !(g_all_statistics || g_item_selected[kDeliverersStatsItem])) return true;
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
  char path[kPathMax + 1];
  ctl_get_text(dlg, kPathField, path, sizeof path);
  if (!path[0]) {
    error_box(main_window(), "No backup file specified..");
    log_line("No backup file specified..");
    return;
  }
  if (!backup_create(path, item_count())) {
    error_box(main_window(), "Failed creating backup file [%s]", path);
    log_line("Failed creating backup file [%s]", path);
    backup_close();  // deletes a file whose header could not be written
    return;
  }

  g_running = true;
  disable_page(dlg);
  tool_list_enable(false);
  busy_text(0, "Backing up. Please wait...");
  g_position = 0;

  busy_text(1, "Retrieving database usage");
  const uint32_t target = device_address();
  if (!get_database_info(target, g_catalogue)) {
    error_box(main_window(), "Error retrieving database usage");
    log_line("Error retrieving database usage");
    backup_close();
    reenable_page(dlg);
    busy_hide();
    tool_list_enable(true);
    g_running = false;
    return;
  }

  dialog_set_timer(dlg, kItemTimer, kItemTimerMs);
  for (g_position = 0; g_position <= kHeadersItem; ++g_position) {
    if (!selected(g_position)) continue;
    pump_pending_messages();
    if (busy_cancelled()) break;
    log_line("%s", kBackupItems[g_position].name);
    if (!backup_item(target, g_position)) break;
  }

  backup_close();
  dialog_kill_timer(dlg, kItemTimer);
  reenable_page(dlg);
  busy_hide();
  tool_list_enable(true);
  g_running = false;

  if (busy_cancelled()) {
    log_line("Backup operation canceled");
    error_box(main_window(), "Backup operation canceled");
  } else if (backup_failed()) {
    // A failure found only when the file is closed comes after the last item.
    const char* name = kBackupItems[g_position <= kHeadersItem ? g_position : kHeadersItem].name;
    error_box(main_window(), "Error while backing up [%s]", name);
    log_line("Error while backing up [%s]", name);
  } else {
    info_box(main_window(), "Backup completed successfully");
    log_line("Backup completed successfully");
  }
}

void on_timer(Dialog* dlg) {
  item_timer_tick(dlg, g_position < kHeadersItem ? kBackupItems[g_position].name : nullptr, &g_spinner);
}

void on_command(Dialog* dlg, int id) {
  switch (id) {
    case kAllDatabases:
      g_all_databases = true;
      ctl_check(dlg, kAllDatabases, true);
      ctl_check(dlg, kChooseDatabases, false);
      set_database_boxes(dlg, false);
      break;
    case kChooseDatabases:
      g_all_databases = false;
      ctl_check(dlg, kAllDatabases, false);
      ctl_check(dlg, kChooseDatabases, true);
      set_database_boxes(dlg, true);
      break;
    case kAllStatistics:
      g_all_statistics = true;
      ctl_check(dlg, kAllStatistics, true);
      ctl_check(dlg, kChooseStatistics, false);
      set_statistics_boxes(dlg, false);
      break;
    case kChooseStatistics:
      g_all_statistics = false;
      ctl_check(dlg, kAllStatistics, false);
      ctl_check(dlg, kChooseStatistics, true);
      set_statistics_boxes(dlg, true);
      break;
    case kConfigurationBox:
      g_item_selected[kConfigurationItem] = ctl_checked(dlg, kConfigurationBox);
      break;
    case kDevicesBox:
      g_item_selected[kDevicesItem] = ctl_checked(dlg, kDevicesBox);
      break;
    case kTablesBox:
      g_item_selected[kTablesItem] = ctl_checked(dlg, kTablesBox);
      break;
    case kStartButton:
      if (!g_running) on_start(dlg);
      break;
    default:
      read_item_boxes(dlg);
      break;
  }
}

void backup_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      init_page(dlg);
      break;
    case EventType::command:
      on_command(dlg, ev.id);
      break;
    case EventType::timer:
      if (ev.id == kItemTimer) on_timer(dlg);
      break;
    default:
      break;
  }
}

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
