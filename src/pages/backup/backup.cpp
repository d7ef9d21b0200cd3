// The Backup page: the choice of databases, statistics and settings areas, the
// proposed file name, and the run that copies their device blocks into a backup file.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <sys/stat.h>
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
#include "services/log.h"
#include "services/report.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/progress.h"
#include "services/wait.h"
#include "faces/window/window_face.h"
#include "faces/window/busy_box.h"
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
BlockProgress g_progress;
uint8_t g_catalogue[kCatalogueBufferSize];
SectionList g_sections;  // 512 KiB: one per page, never on the stack

// The run writes to a file of its own beside the chosen one and gives it the chosen name
// only at the end, so that no run, failed or cancelled, costs the backup already there.
constexpr int kNamedPathMax = kPathMax + 32;  // the chosen path and a suffix
char g_chosen[kPathMax + 1];
char g_temp[kNamedPathMax];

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

// The headers are visited whenever some statistics are chosen, but only a backup that
// holds the deliverers' statistics carries them.
bool item_copied(int item) {
  return selected(item) && (item != kHeadersItem || choice_selected(g_choice, kDeliverersStatsItem));
}

uint64_t section_blocks(const SectionList& list) {
  uint64_t n = 0;
  for (int s = 0; s < list.count; ++s) n += list.s[s].count;
  return n;
}

// The blocks the run will copy, from the catalogue before the first transfer. The table
// arrangement tells its length only in its first block, read when its turn comes; until
// then it counts as that one block. A rule that refuses the catalogue says so when its
// item's turn comes, in the run's order, not here.
class Muted final : public Reporter {
 public:
  void line(const char*) override {}
  int box(Box, Dialog*, const char*) override { return 0; }
  bool ask(Dialog*, const char*) override { return false; }
};

uint64_t blocks_to_copy(uint32_t target) {
  uint64_t total = 0;
  Muted muted;
  ReportTo quiet(muted);
  for (int item = 0; item <= kHeadersItem; ++item) {
    if (!item_copied(item)) continue;
    if (kBackupItems[item].kind == ItemKind::table_arrangement) {
      total += 1;
      continue;
    }
    if (item_sections(item, g_catalogue, sizeof g_catalogue, target, &g_sections)) total += section_blocks(g_sections);
  }
  return total;
}

void block_copied() { block_progress_step(g_progress); }

// Appends the item's sections; false once the backup failure flag is set.
bool backup_item(uint32_t target, int item) {
  if (!item_copied(item)) return true;
  if (!item_sections(item, g_catalogue, sizeof g_catalogue, target, &g_sections)) {
    backup_set_failed();
    return false;
  }
  if (kBackupItems[item].kind == ItemKind::table_arrangement && section_blocks(g_sections) > 1)
    block_progress_add(g_progress, section_blocks(g_sections) - 1);
  for (int s = 0; s < g_sections.count; ++s)
    if (!backup_write_section(target, item, g_sections.s[s].first, g_sections.s[s].count)) return false;
  return true;
}

bool file_exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

// A free name beside the chosen one, which the picker's "*.kvb" does not offer.
bool pick_temp_name(const char* chosen) {
  for (int k = 0; k < 100; ++k) {
    if (k == 0) snprintf(g_temp, sizeof g_temp, "%s.tmp", chosen);
    else snprintf(g_temp, sizeof g_temp, "%s.%d.tmp", chosen, k);
    if (!file_exists(g_temp)) return true;
  }
  log_line("-- No free name for a temporary file beside [%s]", chosen);
  return false;
}

// Where a cancelled run's file goes when the chosen name is taken: "NAME (partial).kvb"
// beside it, or "NAME (partial 2).kvb" and on when an earlier one is there.
bool pick_partial_name(char* out, size_t size) {
  const size_t len = strlen(g_chosen);
  const int stem = static_cast<int>(len >= 4 && strcasecmp(g_chosen + len - 4, ".kvb") == 0 ? len - 4 : len);
  for (int k = 1; k < 100; ++k) {
    if (k == 1) snprintf(out, size, "%.*s (partial).kvb", stem, g_chosen);
    else snprintf(out, size, "%.*s (partial %d).kvb", stem, g_chosen, k);
    if (!file_exists(out)) return true;
  }
  return false;
}

bool move_file(const char* from, const char* to) {
  if (rename(from, to) == 0) return true;
  log_line("-- Cannot rename [%s] to [%s] (%s)", from, to, strerror(errno));
  return false;
}

// The full path of a file just written, for the log.
const char* full_path(const char* name, char* out) {
  return realpath(name, out) ? out : name;
}

// The file of a catalogue that could not be read holds only its header: it takes the
// chosen name only where no file has it.
void close_header_only() {
  backup_close();
  if (backup_failed()) return;
  if (file_exists(g_chosen) || !move_file(g_temp, g_chosen)) remove(g_temp);
}

// A cancelled run keeps what it wrote: under the chosen name when that is free, beside
// it otherwise. Null when nothing is kept.
const char* keep_partial(char* kept, size_t size) {
  if (!file_exists(g_chosen)) {
    if (move_file(g_temp, g_chosen)) return g_chosen;
  } else if (pick_partial_name(kept, size) && move_file(g_temp, kept)) {
    return kept;
  }
  // Left where it is rather than lost.
  return file_exists(g_temp) ? g_temp : nullptr;
}

void on_start(Dialog* dlg) {
  if (!device_ip()) return;
  char* file = g_chosen;
  ctl_get_text(dlg, path, file, sizeof g_chosen);
  if (!file[0]) {
    error_box(main_window(), "No backup file specified..");
    log_line("No backup file specified..");
    return;
  }
  if (file_exists(file) && !question_box(main_window(), "The file %s already exists. Replace it?", file)) return;
  if (!pick_temp_name(file) || !backup_create(g_temp, item_count())) {
    error_box(main_window(), "Failed creating backup file [%s]", file);
    log_line("Failed creating backup file [%s]", file);
    backup_close();  // deletes a file whose header could not be written
    return;
  }

  run_begin(g_run, dlg, disable_page, "Backing up. Please wait...");
  busy_show_cancel(true);  // the update pages leave it hidden, and this run can be cancelled
  block_progress_start(g_progress, 0);
  const uint32_t target = device_address();
  if (!run_read_catalogue(g_run, dlg, target, g_catalogue, close_header_only, reenable_page)) {
    block_progress_end(g_progress, false);
    return;
  }
  block_progress_add(g_progress, blocks_to_copy(target));

  dialog_set_timer(dlg, kItemTimer, kItemTimerMs);
  backup_on_block(block_copied);
  int& item = g_run.position;
  for (item = 0; item <= kHeadersItem; ++item) {
    if (!selected(item)) continue;
    pump_pending_messages();
    if (busy_cancelled()) break;
    log_line("%s", kBackupItems[item].name);
    busy_set_item(kBackupItems[item].name);
    if (!backup_item(target, item)) break;
  }
  busy_set_item(nullptr);
  backup_on_block(nullptr);

  backup_close();  // a failed run's file is removed here
  char kept_buf[kNamedPathMax];
  const char* kept = nullptr;
  if (!backup_failed()) {
    if (busy_cancelled()) kept = keep_partial(kept_buf, sizeof kept_buf);
    else if (!move_file(g_temp, g_chosen)) {
      backup_set_failed();
      remove(g_temp);
    }
  }
  run_end(g_run, dlg, reenable_page);
  block_progress_end(g_progress, !busy_cancelled() && !backup_failed());

  char where[PATH_MAX];
  if (busy_cancelled()) {
    log_line("Backup operation canceled");
    error_box(main_window(), "Backup operation canceled");
    if (kept) log_line("Partial backup kept as %s", full_path(kept, where));
  } else if (backup_failed()) {
    // A failure found only when the file is closed comes after the last item.
    const char* name = kBackupItems[item <= kHeadersItem ? item : kHeadersItem].name;
    error_box(main_window(), "Error while backing up [%s]", name);
    log_line("Error while backing up [%s]", name);
  } else {
    info_box(main_window(), "Backup completed successfully");
    log_line("Backup completed successfully");
    log_line("Backup written to %s", full_path(g_chosen, where));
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
