// The main window: its start-up, the tool registry and page switching, the device
// IP field, the shared flags and fonts, and the report-style list operations.
#include "shell/shell.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/ui/automation.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "resources/templates.h"
#include "services/log.h"
#include "services/boxes.h"
#include "services/stop.h"
#include "faces/window/busy_box.h"
#include "faces/window/window_face.h"
#include "shell/options.h"
#include "shell/page.h"
#include "shell/shell_internal.h"
#include "formats/ipv4.h"

namespace {

constexpr int kToolList = MainId::tool_list;
constexpr int kLogWindow = MainId::log_window;
constexpr int kDeviceIpField = MainId::device_ip;
constexpr int kClearLog = MainId::clear_log;
constexpr int kPageFrameId = MainId::page_frame;
constexpr int kStartupTimer = 1;
constexpr int kDeferredSwitchTimer = 2;  // a click that came while a device request was out
constexpr int kBusyBoxTimer = 3;         // the busy box made once the window is up

// The tool registry: the pages' table, handed to shell_run as data (shell/page.h).
const PageRow* kTools = nullptr;

Dialog* g_main = nullptr;
int g_current_page = -1;
int g_page_switching = 0;
uint32_t g_device_address = 0;
Font* g_page_font = nullptr;
Font* g_log_font = nullptr;

void call_page(int index, int code) {
  if (automation() && automation()->page_callback) automation()->page_callback(index, code);
  kTools[index].callback(code);
}

void refresh_main(bool from_timer) {
  dialog_show(g_main, true);
  dialog_repaint(g_main);
  logo_draw();
  if (g_current_page != -1 && kTools[g_current_page].callback) call_page(g_current_page, 2);
  if (from_timer) dialog_kill_timer(g_main, kStartupTimer);
}

// The main window's start-up, in the order the window depends on: the log first, so
// that every later step can report; the pages last, once the shared font exists.
void startup(Dialog* dlg) {
  g_main = dlg;
  set_update_busy(false);
  g_log_font = font_create("Courier new", 15, 400);  // the log window's fixed-pitch font
  if (g_log_font) ctl_set_font(dlg, kLogWindow, g_log_font);
  feedback_set_main_window(dlg);
  static const char* const log_titles[] = {"Log window"};
  static const int log_widths[] = {1400};
  list_set_columns(dlg, kLogWindow, log_titles, log_widths, 1, 0);
  ctl_set_colors(dlg, kLogWindow, 0x78C8FF, 0x000000);  // light blue on black
  static const char* const tool_titles[] = {"Tool", "<Description"};
  static const int tool_widths[] = {130, 1000};
  list_set_columns(dlg, kToolList, tool_titles, tool_widths, 2, 0);
  char row[256];
  for (const PageRow* t = kTools; t->title; ++t) {
    snprintf(row, sizeof row, "%s\t%s", t->title, t->description);
    list_add_row(dlg, kToolList, row, 0);
  }
  log_line("Ready");
  dialog_show(dlg, true);
  ctl_set_limit(dlg, kDeviceIpField, 17);
  ctl_set_text(dlg, kDeviceIpField, shell_start_address());
  // The socket library needs no start-up here: the endpoint opens on first use and reports
  // its own faults.
  logo_show(dlg);
  g_page_font = font_create("Verdana", 15, 700);  // the bold font pages put on labels and buttons
  select_page(0);
  dialog_repaint(dlg);
  logo_draw();
  dialog_set_timer(dlg, kStartupTimer, 300);  // one refresh once the window has settled
  dialog_set_timer(dlg, kBusyBoxTimer, 100);
}

// While a page is being switched to, or an operation has the list disabled, a click on
// the list changes nothing.
bool tool_list_ignores_input() { return g_page_switching || !ctl_enabled(g_main, kToolList); }

// The list's own handling of an ignored click has already moved its highlight; it goes back
// to the page that is shown.
void show_current_row() {
  if (g_current_page == -1) return;
  ++g_page_switching;  // the row states set here must not start a switch of their own
  list_set_row_state(g_main, kToolList, g_current_page, kRowSelected | kRowFocused);
  list_set_hot(g_main, kToolList, g_current_page);
  --g_page_switching;
}

// A click that arrives while a page's own periodic request waits on the device (the Hardware
// tests clock, a silent device answering in 6 s) is kept and carried out once that request
// is over: the page it shows may talk to the device at once, and two exchanges never overlap.
int g_deferred_row = -1;

void defer_switch(int row) {
  g_deferred_row = row;
  dialog_set_timer(g_main, kDeferredSwitchTimer, 10);
}

void deferred_switch_tick() {
  if (device_wait_active()) return;  // still out: the timer comes back
  dialog_kill_timer(g_main, kDeferredSwitchTimer);
  const int row = g_deferred_row;
  g_deferred_row = -1;
  if (row != -1 && !tool_list_ignores_input()) select_page(row);
  else show_current_row();  // refused after all: the highlight goes back
}

void main_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      startup(dlg);
      break;
    case EventType::list_click:
      if (ev.id != kToolList) break;
      if (tool_list_ignores_input()) show_current_row();
      else if (device_wait_active()) defer_switch(ev.row);
      else select_page(ev.row);
      break;
    case EventType::list_state:
      if (ev.id != kToolList || !(ev.changed & kRowFocused) || !(ev.state & kRowFocused)) break;
      if (tool_list_ignores_input()) {
        if (ev.row != g_current_page) show_current_row();
      } else if (device_wait_active()) {
        if (ev.row != g_current_page) defer_switch(ev.row);
      } else {
        select_page(ev.row);
      }
      break;
    case EventType::command:
      if (ev.id == kClearLog && ev.code == kCmdClicked) list_clear(dlg, kLogWindow);
      break;
    case EventType::timer:
      if (ev.id == kStartupTimer) refresh_main(true);
      else if (ev.id == kDeferredSwitchTimer) deferred_switch_tick();
      else if (ev.id == kBusyBoxTimer) {
        dialog_kill_timer(dlg, kBusyBoxTimer);
        busy_box_prepare();
      }
      break;
    case EventType::move:
      refresh_main(false);
      break;
    case EventType::paint:
      logo_draw();
      break;
    case EventType::list_double_click:
      break;
    case EventType::close:
      request_abort();
      set_update_busy(false);
      dialog_end(dlg, 0);
      break;
  }
}

}  // namespace

bool page_contract(PageState& page, const DialogTemplate& tpl, DialogProc proc, int code) {
  bool first = false;
  if (!page.created) {
    // Marked first: a page's init may wait on the device, and a refresh that arrives
    // meanwhile must not create (and initialise) a second dialog inside the first.
    page.created = true;
    page.dialog = dialog_create_child(tpl, g_main, kPageFrameId, proc);
    first = true;
  }
  if (!page.dialog) return first;
  if (code == 1 && !page.shown) {
    page.shown = true;
    dialog_show(page.dialog, true);
  } else if (code == 0 && page.shown) {
    page.shown = false;
    dialog_show(page.dialog, false);
  }
  return first;
}

Dialog* main_window() { return g_main; }
Dialog* page_frame_parent() { return g_main; }
int current_page() { return g_current_page; }

Dialog* current_page_dialog() { return g_main ? ui_visible_child(g_main, kPageFrameId) : nullptr; }

void select_page(int index) {
  if (index == -1 || index == g_current_page) return;
  if (index < -1 || index >= kPageCount) return;
  ++g_page_switching;
  if (g_current_page != -1 && kTools[g_current_page].callback) call_page(g_current_page, 0);
  g_current_page = index;
  if (g_current_page != -1 && kTools[g_current_page].callback) {
    list_set_row_state(g_main, kToolList, g_current_page, kRowSelected | kRowFocused);
    list_set_hot(g_main, kToolList, g_current_page);
    call_page(g_current_page, 1);
  }
  --g_page_switching;
}

namespace {

// The field's text as device_ip last read it, empty or invalid too: a text is told about
// once however many pages use it in a row, and again once another text came between.
char g_last_ip_text[20];

// A zero-padded part reads as octal: 192.168.001.010 is 192.168.1.8, another terminal than
// the one meant. The notation stays, but the log says how the text was read.
void tell_reading(const char* text, uint32_t address) {
  if (!ipv4_octal_changes(text)) return;
  char dotted[16];
  const int typed = static_cast<int>(strcspn(text, " \t\r\n\v\f"));  // what ipv4_parse read of it
  log_line("Device IP %.*s is read as %s: a leading 0 means octal", typed, text, ipv4_text(address, dotted));
}

}  // namespace

bool device_ip() {
  char text[20];
  ctl_get_text(g_main, kDeviceIpField, text, sizeof text);
  const bool new_text = strcmp(text, g_last_ip_text) != 0;
  snprintf(g_last_ip_text, sizeof g_last_ip_text, "%s", text);
  if (!text[0]) {
    error_box(g_main, "No device IP specified");
    log_line("No device IP specified");
    return false;
  }
  uint32_t address;
  if (!ipv4_parse(text, &address)) {
    error_box(g_main, "Invalid IP address specified");
    log_line("Invalid IP address specified");
    return false;
  }
  g_device_address = address;
  if (new_text) tell_reading(text, address);
  return true;
}

uint32_t device_address() { return g_device_address; }
void shell_set_device_ip(const char* text) { ctl_set_text(g_main, kDeviceIpField, text); }
Font* page_font() { return g_page_font; }

void list_set_columns(Dialog* dlg, int id, const char* const* titles, const int* widths, int count,
                      int checkboxes) {
  list_setup(dlg, id, checkboxes != 0);
  for (int i = 0; i < count; ++i) {
    const char* title = titles[i];
    bool left = title[0] == '<' || i == 0;
    if (title[0] == '<') ++title;
    list_add_column(dlg, id, title, widths[i], !left);
  }
}

void list_add_row(Dialog* dlg, int id, const char* text, int scroll) {
  // The row's cells are split out first and handed over together, so a list filled with
  // thousands of rows (the import preview) tells its view once per row, not once per cell.
  constexpr int kFieldsAtOnce = 64;   // more than any list has columns
  constexpr size_t kFieldMax = 4000;  // characters of one cell, with its NUL
  static char fields[kFieldsAtOnce][kFieldMax];
  static const char* cells[kFieldsAtOnce];
  int count = 0;
  const char* p = text;
  for (;;) {
    size_t n = strcspn(p, "\t\n\r");
    if (n == 0 || count == kFieldsAtOnce) break;  // an empty field stops the split
    const size_t kept = n < kFieldMax ? n : kFieldMax - 1;
    memcpy(fields[count], p, kept);
    fields[count][kept] = 0;
    cells[count] = fields[count];
    ++count;
    if (p[n] != '\t') break;
    p += n + 1;
  }
  if (count == 0) {  // a row still shows, with a blank first cell
    fields[0][0] = ' ';
    fields[0][1] = 0;
    cells[0] = fields[0];
    count = 1;
  }
  int row = list_append_row(dlg, id, cells, count);
  if (row < 0) return;
  if (scroll) list_ensure_visible(dlg, id, row);
}

int shell_run(const PageRow* pages) {
  kTools = pages;
  window_face_install();
  return dialog_run_modal(KAVROTOOL, nullptr, main_proc);
}
