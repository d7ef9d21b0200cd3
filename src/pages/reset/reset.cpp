// The Statistics reset page: the choice of statistics kinds and the run that erases
// their record statistics blocks, under All also the RAM and the electronic journal.
#include <cstdio>
#include <initializer_list>

#include "formats/catalogue.h"
#include "link/commands.h"
#include "pages/item_timer.h"
#include "pages/pages.h"
#include "resources/templates.h"
#include "services/feedback.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

constexpr int kSelectGroup = 1070;
constexpr int kAllStatistics = 1013, kSelectStatistics = 1016;
constexpr int kEraseButton = 1035;
constexpr int kResetItems = 8;
constexpr int kDailySalesItem = 5;  // erased only under All: it has no checkbox

struct ResetItem {
  const char* name;
  int record;
  int box;  // -1 for none
};

const ResetItem kItems[kResetItems] = {
    {"Stats: Items", 1, 1024},     {"Stats: Groups", 2, 1025},      {"Stats: Operators", 4, 1026},
    {"Stats: Tenders", 3, 1027},   {"Stats: Departments", 5, 1028}, {"Stats: Daily sales", 0, -1},
    {"Stats: Clients", 6, 1041},   {"Stats: Deliverers", 7, 1042},
};


PageState g_page;
bool g_all_statistics = false;
bool g_item_selected[kResetItems] = {};
int g_position = 0;
int g_spinner = 0;
bool g_reset_failed = false;
bool g_running = false;
uint8_t g_catalogue[kCatalogueBufferSize];

bool selected(int item) { return g_all_statistics || g_item_selected[item]; }

void enable_boxes(Dialog* dlg, bool enable) {
  for (const ResetItem& it : kItems)
    if (it.box != -1) ctl_enable(dlg, it.box, enable);
}

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  ctl_check(dlg, kAllStatistics, false);
  ctl_check(dlg, kSelectStatistics, true);
  for (int i = 0; i < kResetItems; ++i)
    if (kItems[i].box != -1) ctl_check(dlg, kItems[i].box, g_item_selected[i]);
  enable_boxes(dlg, true);
  if (Font* font = page_font())
    for (int id : {kSelectGroup, kEraseButton}) ctl_set_font(dlg, id, font);
}

void disable_page(Dialog* dlg) {
  for (int id : {kAllStatistics, kSelectStatistics, kEraseButton}) ctl_enable(dlg, id, false);
  enable_boxes(dlg, false);
}

void reenable_page(Dialog* dlg) {
  ctl_enable(dlg, kAllStatistics, true);
  ctl_enable(dlg, kSelectStatistics, true);
  enable_boxes(dlg, !ctl_checked(dlg, kAllStatistics));
  ctl_enable(dlg, kEraseButton, true);
}

void ending_steps(Dialog* dlg) {
  dialog_kill_timer(dlg, kItemTimer);
  reenable_page(dlg);
  busy_hide();
  tool_list_enable(true);
  g_running = false;
}

// Erases the item's record statistics blocks; false after the failed erase_block's line.
bool reset_item(uint32_t target, const Catalogue& cat, int item) {
  const DatabaseInfo& r = cat.db[kItems[item].record];
  const uint32_t n = r.maxrecs, b = r.statmapbase;
  if (n == 0) return true;
  log_line("Resetting [%s] base:%lu, %lu blocks...", kItems[item].name, static_cast<unsigned long>(b),
           static_cast<unsigned long>(n));
  for (uint32_t k = 0; k < n; ++k)
    if (!erase_block(target, b + k)) return false;
  return true;
}

void on_erase(Dialog* dlg) {
  if (!device_ip()) return;
  g_reset_failed = false;
  g_running = true;
  disable_page(dlg);
  tool_list_enable(false);
  busy_text(0, "Resetting. Please wait...");
  g_position = 0;
  busy_text(1, "Retrieving database usage");

  const uint32_t target = device_address();
  if (!get_database_info(target, g_catalogue)) {
    error_box(main_window(), "Error retrieving database usage");
    log_line("Error retrieving database usage");
    reenable_page(dlg);
    busy_hide();
    tool_list_enable(true);
    g_running = false;
    return;
  }

  Catalogue cat;
  catalogue_parse(g_catalogue, sizeof g_catalogue, &cat);  // get_database_info checked it

  dialog_set_timer(dlg, kItemTimer, kItemTimerMs);
  for (g_position = 0; g_position < kResetItems; ++g_position) {
    if (!selected(g_position)) continue;
    pump_pending_messages();
    if (busy_cancelled()) break;
    log_line("%s", kItems[g_position].name);
    if (!reset_item(target, cat, g_position)) {
      g_reset_failed = true;
      break;
    }
  }

  if (g_all_statistics) {
    log_line("Clearing RAM...");
    if (!clear_ram(target)) {
      g_reset_failed = true;
      error_box(main_window(), "Error clearing RAM...");
      log_line("Error clearing RAM");
      ending_steps(dlg);
      return;
    }
    log_line("Synching E/J...");
    if (!erase_journal(target)) {
      g_reset_failed = true;
      error_box(main_window(), "Error erasing electronic journal...");
      log_line("Error erasing electronic journal");
      ending_steps(dlg);
      return;
    }
  }
  if (!mount_databases(target)) {
    error_box(main_window(), "Error mounting new databases...");
    log_line("Error mounting new databases");
    ending_steps(dlg);
    return;
  }

  ending_steps(dlg);

  if (busy_cancelled()) {
    error_box(main_window(), "Reset operation canceled");
    log_line("Reset operation canceled");
  } else if (g_reset_failed) {
    error_box(main_window(), "Error while resetting [%s]", kItems[g_position].name);
    log_line("Error while resetting [%s]", kItems[g_position].name);
  } else {
    info_box(main_window(), "Reset completed successfully");
    log_line("Reset completed successfully");
  }
}

void on_timer(Dialog* dlg) {
  item_timer_tick(dlg, g_position < kResetItems ? kItems[g_position].name : nullptr, &g_spinner);
}

void on_command(Dialog* dlg, int id) {
  switch (id) {
    case kAllStatistics:
      g_all_statistics = true;
      ctl_check(dlg, kAllStatistics, true);
      ctl_check(dlg, kSelectStatistics, false);
      enable_boxes(dlg, false);
      break;
    case kSelectStatistics:
      g_all_statistics = false;
      ctl_check(dlg, kAllStatistics, false);
      ctl_check(dlg, kSelectStatistics, true);
      enable_boxes(dlg, true);
      break;
    case kEraseButton:
      if (!g_running) on_erase(dlg);
      break;
    default:
      for (int i = 0; i < kResetItems; ++i)
        if (kItems[i].box != -1) g_item_selected[i] = ctl_checked(dlg, kItems[i].box);
      break;
  }
}

void reset_proc(Dialog* dlg, const Event& ev) {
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

void reset_page(int code) { page_contract(g_page, OP_RESET, reset_proc, code); }
