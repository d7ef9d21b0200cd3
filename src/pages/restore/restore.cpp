// The Restore page: the choice of a backup file and of the items it holds, and the
// run that writes them back to the device and then has it remount its databases.
#include <cstdio>
#include <initializer_list>

#include "formats/backup.h"
#include "formats/catalogue.h"
#include "link/commands.h"
#include "pages/item_timer.h"
#include "pages/pages.h"
#include "resources/templates.h"
#include "services/feedback.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

constexpr int kPathLabel = 1062;
constexpr int kPathField = 1009;
constexpr int kChooseButton = 1033;
constexpr int kDevicesGroup = 1065, kOtherGroup = 1066, kTablesGroup = 1067;
constexpr int kAllDatabases = 1012, kChooseDatabases = 1014;
constexpr int kAllStatistics = 1013, kChooseStatistics = 1016;
constexpr int kConfigurationBox = 1030, kDevicesBox = 1032, kTablesBox = 1038;
constexpr int kStartButton = 1034;

// Items 0 to 13 and 14 to 21, in item order.
constexpr int kDatabaseBoxes[14] = {1015, 1017, 1018, 1019, 1020, 1021, 1022,
                                    1023, 1031, 1035, 1036, 1037, 1039, 1040};
constexpr int kStatisticsBoxes[8] = {1024, 1025, 1026, 1027, 1028, 1029, 1041, 1042};
constexpr int kFirstStatistics = 14;
constexpr int kConfigurationItem = 22, kDevicesItem = 23, kTablesItem = 24;
constexpr int kDeliverersStatsItem = 21;
constexpr int kSelectableItems = 25;

constexpr int kPathMax = 1899;

PageState g_page;
bool g_all_databases = true;
bool g_all_statistics = true;
bool g_item_selected[kSelectableItems] = {
    true, true, true, true, true, true, true, true, true, true, true, true, true,
    true, true, true, true, true, true, true, true, true, true, true, true};
char g_path[kPathMax + 1];
int g_position = 0;
int g_spinner = 0;
bool g_running = false;
uint8_t g_catalogue[kCatalogueBufferSize];

bool selected(int item) {
  if (item < kFirstStatistics) return g_all_databases || g_item_selected[item];
  if (item < kConfigurationItem) return g_all_statistics || g_item_selected[item];
  if (item < kHeadersItem) return g_item_selected[item];
  // The headers belong with the deliverers' statistics: without them they are left alone.
  return backup_has_item(kDeliverersStatsItem) && (g_all_statistics || g_item_selected[kDeliverersStatsItem]) &&
         backup_has_item(kHeadersItem);
}

void enable_database_group(Dialog* dlg, bool enable) {
  for (int k = 0; k < 14; ++k) ctl_enable(dlg, kDatabaseBoxes[k], enable && backup_has_item(k));
}

void enable_statistics_group(Dialog* dlg, bool enable) {
  for (int j = 0; j < 8; ++j) ctl_enable(dlg, kStatisticsBoxes[j], enable && backup_has_item(kFirstStatistics + j));
}

void read_item_boxes(Dialog* dlg) {
  for (int k = 0; k < 14; ++k) g_item_selected[k] = ctl_checked(dlg, kDatabaseBoxes[k]);
  for (int j = 0; j < 8; ++j) g_item_selected[kFirstStatistics + j] = ctl_checked(dlg, kStatisticsBoxes[j]);
}

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  ctl_check(dlg, kAllDatabases, true);
  ctl_check(dlg, kChooseDatabases, false);
  for (int k = 0; k < 14; ++k) {
    ctl_check(dlg, kDatabaseBoxes[k], g_item_selected[k]);
    ctl_enable(dlg, kDatabaseBoxes[k], false);
  }
  ctl_check(dlg, kAllStatistics, true);
  ctl_check(dlg, kChooseStatistics, false);
  for (int j = 0; j < 8; ++j) {
    ctl_check(dlg, kStatisticsBoxes[j], g_item_selected[kFirstStatistics + j]);
    ctl_enable(dlg, kStatisticsBoxes[j], false);
  }
  for (int id : {kConfigurationBox, kDevicesBox, kTablesBox}) ctl_check(dlg, id, true);
  if (Font* font = page_font())
    for (int id : {kPathLabel, kDevicesGroup, kOtherGroup, kTablesGroup}) ctl_set_font(dlg, id, font);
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
  ctl_set_text(dlg, kPathField, g_path);

  ctl_check(dlg, kAllDatabases, true);
  g_all_databases = true;
  ctl_check(dlg, kChooseDatabases, false);
  ctl_check(dlg, kAllStatistics, true);
  g_all_statistics = true;
  ctl_check(dlg, kChooseStatistics, false);
  enable_database_group(dlg, false);
  enable_statistics_group(dlg, false);

  const int settings[3][2] = {{kDevicesItem, kDevicesBox}, {kConfigurationItem, kConfigurationBox},
                              {kTablesItem, kTablesBox}};
  for (const auto& s : settings) {
    const bool held = backup_has_item(s[0]);
    ctl_enable(dlg, s[1], held);
    ctl_check(dlg, s[1], held);
    g_item_selected[s[0]] = held;
  }
}

void disable_page(Dialog* dlg) {
  for (int id : kDatabaseBoxes) ctl_enable(dlg, id, false);
  for (int id : kStatisticsBoxes) ctl_enable(dlg, id, false);
  for (int id : {kAllDatabases, kChooseDatabases, kAllStatistics, kChooseStatistics, kConfigurationBox,
                 kDevicesBox, kTablesBox, kPathField, kChooseButton, kStartButton})
    ctl_enable(dlg, id, false);
}

void reenable_page(Dialog* dlg) {
  ctl_enable(dlg, kAllDatabases, true);
  ctl_enable(dlg, kChooseDatabases, true);
  enable_database_group(dlg, !ctl_checked(dlg, kAllDatabases));
  ctl_enable(dlg, kAllStatistics, true);
  ctl_enable(dlg, kChooseStatistics, true);
  enable_statistics_group(dlg, !ctl_checked(dlg, kAllStatistics));
  for (int id : {kConfigurationBox, kDevicesBox, kTablesBox, kPathField, kStartButton, kChooseButton})
    ctl_enable(dlg, id, true);
}

void ending_steps(Dialog* dlg) {
  backup_release();
  dialog_kill_timer(dlg, kItemTimer);
  reenable_page(dlg);
  busy_hide();
  tool_list_enable(true);
}

// Nothing to do counts as success: the file need not hold every selected item.
bool restore_item(uint32_t target, int item) {
  if (!selected(item) || !backup_has_item(item)) return true;
  log_line("%s", kBackupItems[item].name);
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
  if (selected(kDeliverersStatsItem)) {
    log_line("Clearing RAM..");
    if (!clear_ram(target)) closing_step_failed(dlg, "Error clearing RAM..", "Error clearing RAM");
  }
  if (!mount_databases(target))
    closing_step_failed(dlg, "Error mounting new databases", "Error mounting new databases");
  if (selected(kDeliverersStatsItem)) {
    log_line("Syncing E/J..");
    if (!erase_journal(target)) closing_step_failed(dlg, "Error clearing e/j", "Error clearing e/j");
  }
}

void on_start(Dialog* dlg) {
  if (!device_ip()) return;
  char path[kPathMax + 1];
  ctl_get_text(dlg, kPathField, path, sizeof path);
  if (!path[0]) {
    error_box(main_window(), "No restore file specified...");
    log_line("No restore file specified...");
    return;
  }
  if (!backup_scan(path)) {
    error_box(main_window(), "Failed creating restore file [%s]", path);
    log_line("Failed creating restore file [%s]", path);
    return;
  }

  g_running = true;
  disable_page(dlg);
  tool_list_enable(false);
  busy_text(0, "Restoring.. Please wait...");
  busy_text(1, "Retrieving database usage");

  const uint32_t target = device_address();
  if (!get_database_info(target, g_catalogue)) {
    error_box(main_window(), "Error retrieving database usage");
    log_line("Error retrieving database usage");
    backup_release();
    reenable_page(dlg);
    busy_hide();
    tool_list_enable(true);
    g_running = false;
    return;
  }

  dialog_set_timer(dlg, kItemTimer, kItemTimerMs);
  g_position = kHeadersItem;
  if (restore_item(target, kHeadersItem)) {
    for (g_position = 0; g_position < kHeadersItem; ++g_position) {
      pump_pending_messages();
      if (!selected(g_position)) continue;
      if (busy_cancelled()) break;
      if (!restore_item(target, g_position)) break;
    }
    closing_device_steps(dlg, target);
  }

  ending_steps(dlg);
  g_running = false;

  if (busy_cancelled()) {
    log_line("Restore operation canceled");
    error_box(main_window(),
              "Restore operation canceled. WARNING! you must make a full restore or reset the databases on "
              "the target device.");
  } else if (restore_failed()) {
    const char* name = kBackupItems[g_position].name;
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
  item_timer_tick(dlg, g_position < kHeadersItem ? kBackupItems[g_position].name : nullptr, &g_spinner);
}

void on_command(Dialog* dlg, int id) {
  switch (id) {
    case kAllDatabases:
      g_all_databases = true;
      ctl_check(dlg, kAllDatabases, true);
      ctl_check(dlg, kChooseDatabases, false);
      enable_database_group(dlg, false);
      break;
    case kChooseDatabases:
      g_all_databases = false;
      ctl_check(dlg, kAllDatabases, false);
      ctl_check(dlg, kChooseDatabases, true);
      enable_database_group(dlg, true);
      break;
    case kAllStatistics:
      g_all_statistics = true;
      ctl_check(dlg, kAllStatistics, true);
      ctl_check(dlg, kChooseStatistics, false);
      enable_statistics_group(dlg, false);
      break;
    case kChooseStatistics:
      g_all_statistics = false;
      ctl_check(dlg, kAllStatistics, false);
      ctl_check(dlg, kChooseStatistics, true);
      enable_statistics_group(dlg, true);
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
    case kChooseButton:
      if (!g_running) on_choose_file(dlg);
      break;
    case kStartButton:
      if (!g_running) on_start(dlg);
      break;
    default:
      read_item_boxes(dlg);
      break;
  }
}

void restore_proc(Dialog* dlg, const Event& ev) {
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

void restore_page(int code) { page_contract(g_page, OP_RESTORE, restore_proc, code); }
