// The Welcome page: the picture "kavro.bmp", the version text and the notice,
// redrawn by timer 2 after every show.
#include "pages/pages.h"
#include "pages/welcome/welcome.h"
#include "resources/kavrotool_ids.h"
#include "resources/templates.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "shell/pictures.h"

namespace {

// Creates the page's dialog on the first call, whatever the code, and then shows, hides or redraws
// it. The init event fills g_picture and binds g_canvas to it, and later draws present that
// canvas. A show draws at once and again 20 ms later through the timer, whose tick reaches
// welcome_proc.
constexpr int kRedrawTimer = 2;

PageState g_page;
PictureWindow* g_picture = nullptr;
Canvas g_canvas;

void draw_picture() {
  if (g_picture) canvas_draw(&g_canvas);
}

void welcome_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      g_picture = show_picture(dlg, "kavro.bmp", 32, 12, &g_canvas);
      dialog_set_timer(dlg, kRedrawTimer, 300);
      break;
    case EventType::move:
    case EventType::timer:
      if (ev.type == EventType::timer && ev.id != kRedrawTimer) break;
      // Stopping the timer on its own tick gives one redraw per start; a move event redraws too
      // but leaves a pending timer running.
      if (ev.type == EventType::timer) dialog_kill_timer(dlg, kRedrawTimer);
      // A redraw due after the user already left the page must not bring it back.
      if (!g_page.shown) break;
      dialog_show(dlg, true);
      dialog_repaint(dlg);
      draw_picture();
      break;
    case EventType::paint:
      draw_picture();
      break;
    default:
      break;
  }
}

}  // namespace

void welcome_page(int code) {
  // created is set even when the dialog comes back null, so creation is tried once and later calls
  // return at the null check.
  if (!g_page.created) {
    g_page.dialog = dialog_create_child(OP_WELCOME, page_frame_parent(), MainId::page_frame, welcome_proc);
    g_page.created = true;
  }
  if (!g_page.dialog) return;
  switch (code) {
    case 1:
      if (!g_page.shown) {
        g_page.shown = true;
        dialog_show(g_page.dialog, true);
        draw_picture();
        dialog_set_timer(g_page.dialog, kRedrawTimer, 20);
      }
      break;
    case 0:
      if (g_page.shown) {
        g_page.shown = false;
        dialog_show(g_page.dialog, false);
        dialog_kill_timer(g_page.dialog, kRedrawTimer);
      }
      break;
    case 2:
      if (g_picture && g_page.dialog) draw_picture();
      break;
  }
}

PictureWindow* welcome_picture() { return g_picture; }
