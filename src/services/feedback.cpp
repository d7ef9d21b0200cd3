// The reporting services: log window rows, message boxes, the busy box, the
// progress bar, the message pump, the file pickers and the text line reader.
#include "services/feedback.h"

#include <climits>
#include <cstdarg>
#include <cstring>

#include "platform/ui/automation.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "resources/templates.h"

namespace {

constexpr int kLogWindowId = MainId::log_window;
constexpr int kProgressId = MainId::progress;
constexpr int kToolListId = MainId::tool_list;
constexpr int kBusyLine0 = BusyId::line0;
constexpr int kBusyLine1 = BusyId::line1;
constexpr int kBusyCancel = BusyId::cancel;
constexpr uint32_t kBusyBack = 0xFAFAFA;

// Null until feedback_set_main_window runs; the services that draw in the window test it first, so
// they can be called earlier.
Dialog* g_main = nullptr;  // the main window, once registered: log window, progress bar, tool list
bool g_abort = false;
bool g_update_busy = false;
bool g_device_wait = false;

// Static buffers, one per service and each with room for the NUL. Every call overwrites the text
// of the one before.
char g_log_buf[kLogLineMax + 1];
char g_box_buf[kBoxTextMax + 1];
char g_busy_buf[kBusyLineMax + 1];
char g_set_text_buf[kSetTextMax + 1];
char g_open_path[512];
char g_folder_path[PATH_MAX];

Dialog* g_busy = nullptr;
// True only while an operation's box is up; a device wait sets g_busy_waiting instead, so the two
// states stay apart.
bool g_busy_shown = false;
bool g_busy_cancelled = false;
bool g_busy_held = false;
bool g_busy_cancel_visible = true;  // as busy_show_cancel last left the button
bool g_busy_waiting = false;        // the box is up for a device wait (busy_wait_show)
// Only the pointer is kept, so the caller's string must stay valid until the item is replaced or
// set to null.
const char* g_busy_item = nullptr;
Font* g_busy_font = nullptr;
bool g_log_held = false;

// vsnprintf returns the length the full text would have had, so the result is clamped to what was
// stored: 600 characters into a 500-byte buffer give 499. A formatting error leaves an empty
// string and gives 0.
int format(char* buf, size_t size, const char* fmt, va_list ap) {
  int n = vsnprintf(buf, size, fmt, ap);
  if (n < 0) {
    buf[0] = 0;
    return 0;
  }
  return n < static_cast<int>(size) ? n : static_cast<int>(size) - 1;
}

// Hides the box; the operation that showed it still holds it.
void hide_busy_box() {
  dialog_show(g_busy, false);
  g_busy_shown = false;
  if (automation() && automation()->busy_hidden) automation()->busy_hidden();
}

void busy_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      dialog_set_background(dlg, kBusyBack);
      g_busy_font = font_create("Arial", 16, 700);
      if (g_busy_font) ctl_set_font(dlg, kBusyLine0, g_busy_font);
      ctl_set_colors(dlg, kBusyLine0, 0x000000, kBusyBack);
      ctl_set_colors(dlg, kBusyLine1, 0x000000, kBusyBack);
      break;
    case EventType::command:
      if (ev.id == kBusyCancel) {
        // Only a flag: the operation has to poll busy_cancelled and stop by itself. It must do so
        // before its next busy_text, since that finds the box hidden and calls busy_show, which
        // clears the flag.
        g_busy_cancelled = true;
        // Said now: the item in progress still runs to its end, which can take minutes.
        if (g_busy_item) log_line("Cancel pressed: stopping after %s", g_busy_item);
        hide_busy_box();
      }
      break;
    default:
      break;
  }
}

int message_box(Dialog* owner, const char* title, bool error, const char* fmt, va_list ap) {
  // Once the window is closing, no box may hold it open.
  if (g_abort) return 0;
  format(g_box_buf, sizeof g_box_buf, fmt, ap);
  return ui_message_box(owner ? owner : g_main, title, g_box_buf, error);
}

}  // namespace

void feedback_set_main_window(Dialog* dlg) { g_main = dlg; }

bool abort_requested() { return g_abort; }
void request_abort() { g_abort = true; }
void set_device_wait(bool waiting) { g_device_wait = waiting; }
bool device_wait_active() { return g_device_wait; }
bool update_busy() { return g_update_busy; }
void set_update_busy(bool busy) { g_update_busy = busy; }

// Returns the formatted length as cut to the buffer, also when the line is held or its ending is
// trimmed afterwards.
int log_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = format(g_log_buf, sizeof g_log_buf, fmt, ap);
  va_end(ap);
  if (g_log_held) return n;
  // A carriage return in the next-to-last place ends the text there (a trailing CR LF).
  size_t len = strlen(g_log_buf);
  // "a\r\n" has length 3 and the CR at index 1, which leaves "a". A bare "\r\n" becomes empty and
  // so adds no row.
  if (len >= 2 && g_log_buf[len - 2] == '\r') g_log_buf[len - 2] = 0;
  if (g_log_buf[0]) {
    if (g_main) {
      int row = list_insert_row(g_main, kLogWindowId);
      list_set_cell(g_main, kLogWindowId, row, 0, g_log_buf);
      list_ensure_visible(g_main, kLogWindowId, row);
    }
    if (automation() && automation()->log_row) automation()->log_row(g_log_buf);
  }
  return n;
}

int info_box(Dialog* owner, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = message_box(owner, "KavroTool", false, fmt, ap);
  va_end(ap);
  return r;
}

int error_box(Dialog* owner, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = message_box(owner, " Error ", true, fmt, ap);
  va_end(ap);
  return r;
}

bool question_box(Dialog* owner, const char* fmt, ...) {
  if (g_abort) return false;
  va_list ap;
  va_start(ap, fmt);
  format(g_box_buf, sizeof g_box_buf, fmt, ap);
  va_end(ap);
  return ui_question_box(owner ? owner : g_main, "KavroTool", g_box_buf);
}

// Returns false when the dialog has no such control, so callers may try an id that only some pages
// carry.
bool set_text(Dialog* dlg, int id, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  format(g_set_text_buf, sizeof g_set_text_buf, fmt, ap);
  va_end(ap);
  if (!ctl_exists(dlg, id)) return false;
  ctl_set_text(dlg, id, g_set_text_buf);
  return true;
}

void log_hold(bool hold) { g_log_held = hold; }

void busy_show() {
  // Takes the wait box down first, which also brings back the Cancel button that the wait had
  // hidden.
  if (g_busy_waiting) busy_wait_hide();
  if (!g_busy) {
    g_busy = dialog_create_modeless(MSG, g_main, busy_proc);
    if (!g_busy) {
      // Without a box nobody could press Cancel, so the run is told it was cancelled and stops at
      // its next poll.
      g_busy_cancelled = true;
      return;
    }
  }
  dialog_show(g_busy, true);
  g_busy_shown = true;
  g_busy_held = true;
  // Each showing starts uncancelled, so an earlier press does not stop a new run.
  g_busy_cancelled = false;
}

void busy_text(int line, const char* fmt, ...) {
  if (!g_busy_shown) busy_show();
  va_list ap;
  va_start(ap, fmt);
  format(g_busy_buf, sizeof g_busy_buf, fmt, ap);
  va_end(ap);
  // The box may still be missing if busy_show could not create it.
  if (!g_busy) return;
  ctl_set_text(g_busy, line == 0 ? kBusyLine0 : kBusyLine1, g_busy_buf);
  if (automation() && automation()->busy_line) automation()->busy_line(line == 0 ? 0 : 1, g_busy_buf);
}

// Leaves the cancelled flag alone, so a run can still ask afterwards whether it was stopped.
void busy_hide() {
  g_busy_held = false;
  if (g_busy_waiting) busy_wait_hide();
  if (!g_busy) return;
  hide_busy_box();
}

bool busy_cancelled() { return g_busy_cancelled; }

void busy_show_cancel(bool visible) {
  // Remembered apart from the control, because busy_wait_show hides the button for a while and
  // busy_wait_hide must restore this state.
  g_busy_cancel_visible = visible;
  if (g_busy) ctl_show(g_busy, kBusyCancel, visible);
}

Dialog* busy_dialog() { return g_busy; }

void busy_set_item(const char* name) { g_busy_item = name; }

bool busy_held() { return g_busy_held; }

void busy_wait_show(const char* fmt, ...) {
  // An operation's box already tells the user that work is going on, and a second wait keeps the
  // text of the first.
  if (g_busy_held || g_busy_waiting) return;
  if (!g_busy) {
    g_busy = dialog_create_modeless(MSG, g_main, busy_proc);
    if (!g_busy) return;
  }
  va_list ap;
  va_start(ap, fmt);
  format(g_busy_buf, sizeof g_busy_buf, fmt, ap);
  va_end(ap);
  // Set directly rather than through busy_show_cancel, which would overwrite the state to be
  // restored.
  ctl_show(g_busy, kBusyCancel, false);
  ctl_set_text(g_busy, kBusyLine0, g_busy_buf);
  ctl_set_text(g_busy, kBusyLine1, "");
  dialog_show(g_busy, true);
  // g_busy_shown stays false here, so a busy_text during the wait goes through busy_show and turns
  // the box into the operation's.
  g_busy_waiting = true;
  if (automation() && automation()->busy_line) automation()->busy_line(0, g_busy_buf);
}

void busy_wait_hide() {
  if (!g_busy_waiting) return;
  g_busy_waiting = false;
  ctl_show(g_busy, kBusyCancel, g_busy_cancel_visible);
  dialog_show(g_busy, false);
  if (automation() && automation()->busy_hidden) automation()->busy_hidden();
}

int progress_position(int32_t done, int32_t total) {
  if (total == 0) return 0;
  // Widened to 64 bits before multiplying, as done * 100 would overflow 32 bits from about 21.5
  // million on. The division truncates: 2 of 3 gives 66.
  return static_cast<int>(static_cast<int64_t>(done) * 100 / total);
}

void progress(int32_t done, int32_t total) {
  int pos = progress_position(done, total);
  // A count past its total, such as 5 of 4, comes out as 125 and is held at 100.
  if (pos < 0) pos = 0;  // the bar's range is 0 to 100
  if (pos > 100) pos = 100;
  if (g_main) progress_set(g_main, kProgressId, pos);
  if (automation() && automation()->progress) automation()->progress(pos);
}

void tool_list_enable(bool enable) {
  if (g_main) ctl_enable(g_main, kToolListId, enable);
}

void pump_pending_messages() { ui_pump(); }

const char* pick_open_file(Dialog* owner, const char* pattern, const char* title) {
  // Skips the "*." of the pattern: "*.csv" gives "csv" and the label "csv files". A pattern
  // shorter than two characters gives no extension instead of reading past its end.
  const char* ext = strlen(pattern) >= 2 ? pattern + 2 : "";
  char label[64];
  snprintf(label, sizeof label, "%s files", ext);
  if (!ui_pick_open_file(owner ? owner : g_main, title, label, pattern, pattern, g_open_path,
                         sizeof g_open_path))
    return nullptr;
  // Points into a static buffer that the next pick overwrites; copy the path to keep it longer.
  return g_open_path;
}

const char* choose_folder(Dialog* owner, const char* title) {
  if (!ui_choose_folder(owner ? owner : g_main, title, g_folder_path, sizeof g_folder_path))
    return nullptr;
  // Lives in its own buffer, so picking a file does not disturb a chosen folder.
  return g_folder_path;
}

bool open_with_default(Dialog* owner, const char* path) {
  if (ui_open_with_default(owner ? owner : g_main, path)) return true;
  error_box(owner, "Error: Could not use default association\r\nFile is [%s]", path);
  return false;
}

// Returns a pointer into the given path, behind its last slash or backslash: "a/b\c.csv" gives
// "c.csv". A path ending in a separator gives an empty string, while a null or empty path gives
// nullptr.
const char* path_file_name(const char* path) {
  if (!path || !*path) return nullptr;
  const char* p = path + strlen(path);
  while (p > path && p[-1] != '/' && p[-1] != '\\') --p;
  return p;
}

// Returns true for an empty line, so false means the end of the file.
bool read_text_line(FILE* file, char* buf, size_t size) {
  size_t stored = 0;
  for (;;) {
    int c = fgetc(file);
    if (c == EOF) {
      if (size) buf[stored] = 0;
      // A last line without a newline still counts if any of its characters were stored.
      return stored > 0;
    }
    if (c == '\n') {
      if (size) buf[stored] = 0;
      return true;
    }
    // Drops control characters, which removes the CR of a CR LF ending but also tabs. fgetc
    // returns bytes as 0 to 255, so those above 127 are kept.
    if (c < 32) continue;
    // An overlong line is cut, but reading goes on to its newline so that the next call starts on
    // a fresh line.
    if (size && stored < size - 1) buf[stored++] = static_cast<char>(c);
  }
}
