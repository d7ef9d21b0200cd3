// The window's reporter: log rows in the main window's log window, message and question
// boxes, the busy box and the progress bar; and the message loop as the transport's wait.
#include "faces/window/window_face.h"

#include <cstring>

#include "faces/window/busy_box.h"
#include "faces/window/window_internal.h"
#include "platform/ui/automation.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "services/wait.h"

namespace {

// Carries an operation's reports to the main window and makes the message loop the transport's
// wait. window_face_install registers g_report and kLoopWaits; from then on reports end in the log
// list, a message box, the busy box or the progress bar. While g_main is null, log rows, progress
// and the tool list skip the window, but the automation hooks still get rows and percentages.
constexpr int kLogWindowId = MainId::log_window;
constexpr int kProgressId = MainId::progress;
constexpr int kToolListId = MainId::tool_list;

Dialog* g_main = nullptr;
WindowReport g_report;
const WaitFace kLoopWaits = {ui_pump, ui_wait_readable, ui_forget_socket};

}  // namespace

Dialog* face_main_window() { return g_main; }

void window_face_install() {
  report_set_default(&g_report);
  wait_face_install(&kLoopWaits);
}

void feedback_set_main_window(Dialog* dlg) { g_main = dlg; }

void WindowReport::line(const char* text) {
  char buf[kLogLineMax + 1];
  size_t len = strlen(text);
  // Longer text is cut to kLogLineMax characters, which leaves the buffer's last byte for the
  // terminating 0.
  if (len > static_cast<size_t>(kLogLineMax)) len = kLogLineMax;
  memcpy(buf, text, len);
  buf[len] = 0;
  // A carriage return in the next-to-last place ends the text there (a trailing CR LF).
  if (len >= 2 && buf[len - 2] == '\r') buf[len - 2] = 0;
  // "Done\r\n" has length 6, so the carriage return at index 4 becomes the end and "Done" is left;
  // a lone CR LF becomes empty and adds no row.
  if (!buf[0]) return;
  if (g_main) {
    int row = list_insert_row(g_main, kLogWindowId);
    list_set_cell(g_main, kLogWindowId, row, 0, buf);
    list_ensure_visible(g_main, kLogWindowId, row);
  }
  if (automation() && automation()->log_row) automation()->log_row(buf);
}

void WindowReport::busy(int which, const char* text) { busy_box_line(which, text); }
void WindowReport::busy_end() { busy_box_hide(); }
// Hides the box just as busy_end does; the next busy line brings it back, since busy_box_line
// shows a hidden box.
void WindowReport::busy_aside() { busy_box_hide(); }

void WindowReport::progress(int percent) {
  if (g_main) progress_set(g_main, kProgressId, percent);
  if (automation() && automation()->progress) automation()->progress(percent);
}

// The busy box keeps the pointer, not a copy, so name must stay valid until another item or null
// replaces it.
void WindowReport::item(const char* name) { busy_box_set_item(name); }
const char* WindowReport::item() const { return busy_box_item(); }
bool WindowReport::cancelled() { return busy_box_cancelled(); }

int WindowReport::box(Box kind, Dialog* owner, const char* text) {
  // The call's own owner wins, then the one given to the constructor, then the main window.
  Dialog* over = owner ? owner : owner_ ? owner_ : g_main;
  return ui_message_box(over, kind == Box::error ? " Error " : "KavroTool", text, kind == Box::error);
}

bool WindowReport::ask(Dialog* owner, const char* text) {
  return ui_question_box(owner ? owner : owner_ ? owner_ : g_main, "KavroTool", text);
}

// Passed through "%s" so that a percent sign in text is not taken as a format. Nothing appears
// while an operation holds the busy box.
void WindowReport::waiting(const char* text) { busy_wait_show("%s", text); }
void WindowReport::waiting_over() { busy_wait_hide(); }

void tool_list_enable(bool enable) {
  if (g_main) ctl_enable(g_main, kToolListId, enable);
}

bool set_text(Dialog* dlg, int id, const char* fmt, ...) {
  static char text[kSetTextMax + 1];  // 60 KB: not on the stack of every caller
  va_list ap;
  va_start(ap, fmt);
  format_text(text, sizeof text, fmt, ap);
  va_end(ap);
  if (!ctl_exists(dlg, id)) return false;
  ctl_set_text(dlg, id, text);
  return true;
}
