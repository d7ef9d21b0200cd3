// The busy box: the modeless MSG panel with its two lines and Cancel, who holds it, and
// the box of an uncovered device wait.
#include "faces/window/busy_box.h"

#include "faces/window/window_internal.h"
#include "platform/ui/automation.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "resources/templates.h"
#include "services/log.h"

namespace {

constexpr int kBusyLine0 = BusyId::line0;
constexpr int kBusyLine1 = BusyId::line1;
constexpr int kBusyCancel = BusyId::cancel;
constexpr uint32_t kBusyBack = 0xFAFAFA;

Dialog* g_busy = nullptr;
bool g_busy_used = false;  // shown at least once (made early, it waits hidden until then)
bool g_busy_shown = false;
bool g_busy_cancelled = false;
bool g_busy_held = false;
bool g_busy_cancel_visible = true;  // as busy_show_cancel last left the button
bool g_busy_waiting = false;        // the box is up for a device wait (busy_wait_show)
const char* g_busy_item = nullptr;
Font* g_busy_font = nullptr;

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

bool box_exists() {
  if (!g_busy) {
    g_busy = dialog_create_modeless(MSG, face_main_window(), busy_proc);
    // The Cancel button as busy_show_cancel last asked, also when it asked before the box existed.
    if (g_busy) ctl_show(g_busy, kBusyCancel, g_busy_cancel_visible);
  }
  return g_busy != nullptr;
}

}  // namespace

void busy_box_prepare() { box_exists(); }

void busy_show() {
  if (g_busy_waiting) busy_wait_hide();
  if (!box_exists()) {
    g_busy_cancelled = true;
    return;
  }
  g_busy_used = true;
  dialog_show(g_busy, true);
  g_busy_shown = true;
  g_busy_held = true;
  g_busy_cancelled = false;
}

void busy_box_line(int line, const char* text) {
  if (!g_busy_shown) busy_show();
  if (!g_busy) return;
  ctl_set_text(g_busy, line == 0 ? kBusyLine0 : kBusyLine1, text);
  if (automation() && automation()->busy_line) automation()->busy_line(line == 0 ? 0 : 1, text);
}

void busy_box_hide() {
  g_busy_held = false;
  if (g_busy_waiting) busy_wait_hide();
  if (!g_busy) return;
  hide_busy_box();
}

bool busy_box_cancelled() { return g_busy_cancelled; }
void busy_box_set_item(const char* name) { g_busy_item = name; }
const char* busy_box_item() { return g_busy_item; }

void busy_show_cancel(bool visible) {
  g_busy_cancel_visible = visible;
  if (g_busy) ctl_show(g_busy, kBusyCancel, visible);
}

Dialog* busy_dialog() { return g_busy_used ? g_busy : nullptr; }

bool busy_held() { return g_busy_held; }

void busy_wait_show(const char* fmt, ...) {
  if (g_busy_held || g_busy_waiting) return;
  if (!box_exists()) return;
  char text[kBusyLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, sizeof text, fmt, ap);
  va_end(ap);
  ctl_show(g_busy, kBusyCancel, false);
  ctl_set_text(g_busy, kBusyLine0, text);
  ctl_set_text(g_busy, kBusyLine1, "");
  g_busy_used = true;
  dialog_show(g_busy, true);
  g_busy_waiting = true;
  if (automation() && automation()->busy_line) automation()->busy_line(0, text);
}

void busy_wait_hide() {
  if (!g_busy_waiting) return;
  g_busy_waiting = false;
  ctl_show(g_busy, kBusyCancel, g_busy_cancel_visible);
  dialog_show(g_busy, false);
  if (automation() && automation()->busy_hidden) automation()->busy_hidden();
}
