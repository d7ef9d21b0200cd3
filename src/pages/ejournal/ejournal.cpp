// The E-Journal page: the Z reports of the device's journal index, the choice of a first
// and a last report, the download of their journal lines into a text file, and the erase.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "ops/journal.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/ejournal_ids.h"
#include "resources/templates.h"
#include "services/boxes.h"
#include "faces/window/busy_box.h"
#include "faces/window/window_face.h"
#include "faces/window/pickers.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

using namespace EJournalId;

constexpr int kFileNameMax = 1998;
constexpr int kPageControls[] = {reports, from_radio, to_radio, file, open, download, confirm, erase};

PageState g_page;
PageRun g_run;
bool g_enabled[std::size(kPageControls)];  // the page's controls as a run found them

JournalIndex g_index;
bool g_read_failed = false;
int g_from = -1, g_to = -1;
bool g_from_chosen = false, g_to_chosen = false;
bool g_picking_last = false;
bool g_erase_confirmed = false;
bool g_initialising = false;
// A click on a row that was not current arrives twice, as the focus moving to the row and
// as the click itself; the second must not pick again (nor repeat "Invalid range").
int g_focus_pick = -2;

void disable_page(Dialog* dlg) {
  for (size_t i = 0; i < std::size(kPageControls); ++i) {
    g_enabled[i] = ctl_enabled(dlg, kPageControls[i]);
    ctl_enable(dlg, kPageControls[i], false);
  }
}

void restore_page(Dialog* dlg) {
  for (size_t i = 0; i < std::size(kPageControls); ++i) ctl_enable(dlg, kPageControls[i], g_enabled[i]);
}

// What the erase reports to: the window's face, with the page and the tool list held while
// its one exchange waits (the wait lets other handlers run: nothing may start meanwhile) and
// given back when the exchange is over, before its box.
class EraseReport : public WindowReport {
 public:
  explicit EraseReport(Dialog* dlg) : dlg_(dlg) {
    g_run.running = true;
    disable_page(dlg);
    tool_list_enable(false);
  }
  ~EraseReport() override {
    if (g_run.running) give_back();
  }
  EraseReport(const EraseReport&) = delete;
  EraseReport& operator=(const EraseReport&) = delete;
  void busy_end() override { give_back(); }

 private:
  void give_back() {
    restore_page(dlg_);
    tool_list_enable(true);
    g_run.running = false;
  }
  Dialog* dlg_;
};

void set_report_label(Dialog* dlg, int id, bool chosen, int position) {
  if (!chosen || position == -1) {
    set_text(dlg, id, "(Not selected)");
    return;
  }
  const JournalRecord& r = g_index.rec[position];
  set_text(dlg, id, "Z#%04u, %02u-%02u-20%02u", unsigned{r.z}, journal_day(r.date), journal_month(r.date),
           journal_year(r.date));
}

void set_file_name(Dialog* dlg, const JournalRecord& first, const JournalRecord& last) {
  set_text(dlg, file, "%02u-%02u-20%02u---%02u-%02u-20%02u.txt", journal_day(first.date), journal_month(first.date),
           journal_year(first.date), journal_day(last.date), journal_month(last.date), journal_year(last.date));
}

void refresh(Dialog* dlg) {
  set_report_label(dlg, from_label, g_from_chosen, g_from);
  set_report_label(dlg, to_label, g_to_chosen, g_to);
  const bool ready = g_from_chosen && g_to_chosen && g_from != -1 && g_to != -1;
  if (ready) set_file_name(dlg, g_index.rec[g_from], g_index.rec[g_to]);
  else set_text(dlg, file, "%s", "");
  ctl_enable(dlg, download, ready);
  ctl_enable(dlg, file, ready);
}

void read_index(Dialog* dlg) {
  if (!device_ip()) {
    g_read_failed = true;
    return;
  }
  Outcome read;
  {
    PageReport report(g_run, dlg, disable_page, restore_page);
    busy_show_cancel(false);  // the index read does not look at it
    read = journal_index_run(device_address(), &g_index, report);
  }
  if (read != Outcome::done) {
    list_clear(dlg, reports);
    g_read_failed = true;
    return;
  }
  g_read_failed = false;
  list_clear(dlg, reports);
  if (g_index.count == 0) {
    list_add_row(dlg, reports, " \tNo data", 0);
    return;
  }
  char row[48];
  for (int k = 0; k < g_index.count; ++k) {
    const JournalRecord& r = g_index.rec[k];
    snprintf(row, sizeof row, "Z %04u\t%02u-%02u-20%02u", unsigned{r.z}, journal_day(r.date), journal_month(r.date),
             journal_year(r.date));
    list_add_row(dlg, reports, row, 0);
  }
  g_from = 0;
  g_to = g_index.count - 1;
  g_from_chosen = g_to_chosen = true;
  set_report_label(dlg, from_label, true, g_from);
  set_report_label(dlg, to_label, true, g_to);
  set_file_name(dlg, g_index.rec[g_from], g_index.rec[g_to]);
}

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  g_initialising = true;
  ctl_check(dlg, from_radio, true);
  ctl_set_limit(dlg, file, kFileNameMax);  // the download and Open read no more than this
  static const char* const titles[] = {"Z No", "<Date"};
  static const int widths[] = {80, 148};
  list_set_columns(dlg, reports, titles, widths, 2, 0);
  read_index(dlg);
  g_initialising = false;
}

// A read that failed when the page was created (device off, wrong address) is tried again
// each time the page is shown; one that succeeded is kept.
void read_index_again(Dialog* dlg) {
  g_initialising = true;
  read_index(dlg);
  g_initialising = false;
  if (g_read_failed) return;
  // The radio buttons and the confirmation box toggled while the read had failed without
  // being taken into account; start from what they show, but with no confirmation given.
  g_picking_last = ctl_checked(dlg, to_radio);
  ctl_check(dlg, confirm, false);
  g_erase_confirmed = false;
}

void on_pick(Dialog* dlg, int k) {
  if (g_initialising || g_read_failed || g_run.running) return;
  if (k >= g_index.count) return;  // the " No data" row stands for no report
  if (k < 0) {
    if (g_picking_last) g_to = -1;
    else g_from = -1;
    refresh(dlg);
    return;
  }
  if (!g_picking_last) {
    if (g_to_chosen && g_to != -1 && g_to < k) {
      error_box(main_window(), "Invalid range");
      return;
    }
    g_from = k;
    g_from_chosen = true;
  } else {
    if (g_from_chosen && g_from != -1 && g_from > k) {
      error_box(main_window(), "Invalid range");
      return;
    }
    g_to = k;
    g_to_chosen = true;
  }
  refresh(dlg);
}

void on_radio(Dialog* dlg, bool picking_last) {
  if (g_read_failed) {
    error_box(main_window(), "E/J data read failed");
    return;
  }
  g_picking_last = picking_last;
  refresh(dlg);
}

// Reads the file field; false after the box when it is empty.
bool file_name(Dialog* dlg, char name[kFileNameMax + 1]) {
  ctl_get_text(dlg, file, name, kFileNameMax + 1);
  if (name[0]) return true;
  error_box(main_window(), "No output file specified");
  return false;
}

// The journal is saved in the working directory, under the name typed: a folder part
// ("../../x.txt") would put it elsewhere. False after the box and its line.
bool plain_file_name(const char* name) {
  if (!strchr(name, '/')) return true;
  error_box_and_line(main_window(),
                     "Error: File '%s' has a folder part. Type a file name alone: the E/J is saved in the working "
                     "directory",
                     name);
  return false;
}

void on_download(Dialog* dlg) {
  if (!g_from_chosen) {
    error_box(main_window(), "No start date selected!");
    return;
  }
  if (!g_to_chosen) {
    error_box(main_window(), "No end date selected!");
    return;
  }
  if (g_read_failed) {
    error_box(main_window(), "E/J data read failed");
    return;
  }
  char name[kFileNameMax + 1];
  if (!file_name(dlg, name)) return;
  if (g_from == -1 || g_to == -1) return;  // the button is disabled then; nothing to name the range
  if (!plain_file_name(name)) return;
  JournalDownloadRequest request;
  request.device = device_address();
  request.path = name;
  request.first = g_index.rec[g_from];
  request.last = g_index.rec[g_to];
  Outcome downloaded;
  {
    PageReport report(g_run, dlg, disable_page, restore_page);
    busy_show_cancel(true);  // a range can hold billions of lines
    downloaded = journal_download_run(request, report);
  }
  if (downloaded == Outcome::done) open_with_default(main_window(), name);
}

void on_open(Dialog* dlg) {
  char name[kFileNameMax + 1];
  if (file_name(dlg, name)) open_with_default(main_window(), name);
}

void on_confirm(Dialog* dlg) {
  if (g_read_failed) {
    error_box(main_window(), "E/J data read failed");
    return;
  }
  g_erase_confirmed = ctl_checked(dlg, confirm);
}

void on_erase(Dialog* dlg) {
  if (!g_erase_confirmed) {
    error_box(main_window(), "Please click on erase confirmation checkbox to proceed with e-journal erase");
    return;
  }
  if (g_read_failed) {
    error_box(main_window(), "E/J data read failed");
    return;
  }
  {
    EraseReport report(dlg);
    journal_erase_run(device_address(), report);
  }
  ctl_check(dlg, confirm, false);
  g_erase_confirmed = false;
}

void on_command(Dialog* dlg, int id) {
  if (g_run.running) return;
  g_focus_pick = -2;
  switch (id) {
    case from_radio:
      on_radio(dlg, false);
      break;
    case to_radio:
      on_radio(dlg, true);
      break;
    case confirm:
      on_confirm(dlg);
      break;
    case download:
      on_download(dlg);
      break;
    case open:
      on_open(dlg);
      break;
    case erase:
      on_erase(dlg);
      break;
    default:
      break;
  }
}

void ejournal_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      init_page(dlg);
      break;
    case EventType::command:
      if (ev.code == kCmdClicked) on_command(dlg, ev.id);
      break;
    case EventType::list_click:
      if (ev.id != reports) break;
      if (ev.row != -1 && ev.row == g_focus_pick) {
        g_focus_pick = -2;
        break;
      }
      g_focus_pick = -2;
      on_pick(dlg, ev.row);
      break;
    case EventType::list_state:
      if (ev.id != reports || !(ev.changed & kRowFocused) || !(ev.state & kRowFocused)) break;
      g_focus_pick = ev.row;
      on_pick(dlg, ev.row);
      break;
    default:
      break;
  }
}

}  // namespace

void ejournal_page(int code) {
  const bool was_shown = g_page.shown;
  const bool created_now = page_contract(g_page, OP_EJ, ejournal_proc, code);
  if (g_page.dialog && code == 1 && !was_shown && !created_now && g_read_failed && !g_run.running)
    read_index_again(g_page.dialog);
}
