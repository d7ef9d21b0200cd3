// The start and end of a page's long operation.
#include "pages/page_run.h"

#include "link/commands.h"
#include "faces/window/busy_box.h"
#include "pages/item_timer.h"
#include "platform/ui/ui.h"
#include "services/log.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/progress.h"
#include "faces/window/window_face.h"
#include "shell/shell.h"

bool run_begin(PageRun& run, Dialog* page, void (*disable)(Dialog*), const char* line0) {
  if (run.running) return false;
  run.running = true;
  disable(page);
  tool_list_enable(false);
  busy_text(0, "%s", line0);
  run.position = 0;
  return true;
}

void run_end(PageRun& run, Dialog* page, void (*reenable)(Dialog*)) {
  dialog_kill_timer(page, kItemTimer);
  busy_box_set_item(nullptr);
  if (reenable) reenable(page);
  busy_box_hide();
  tool_list_enable(true);
  run.running = false;
}

bool run_read_catalogue(PageRun& run, Dialog* page, uint32_t target, uint8_t* catalogue,
                        void (*release)(), void (*reenable)(Dialog*), Dialog* box_owner) {
  busy_text(1, "Retrieving database usage");
  if (get_database_info(target, catalogue)) return true;
  error_box(box_owner ? box_owner : main_window(), "Error retrieving database usage");
  log_line("Error retrieving database usage");
  if (release) release();
  run_end(run, page, reenable);
  return false;
}

void run_fail(PageRun& run, Dialog* page, void (*reenable)(Dialog*), const char* box, const char* line,
              Dialog* box_owner) {
  error_box(box_owner ? box_owner : main_window(), "%s", box);
  log_line("%s", line);
  run_end(run, page, reenable);
}

PageReport::PageReport(PageRun& run, Dialog* page, void (*disable)(Dialog*), void (*reenable)(Dialog*),
                       Dialog* box_owner)
    : WindowReport(box_owner), run_(run), page_(page), reenable_(reenable) {
  run.running = true;
  run.position = 0;
  disable(page);
  tool_list_enable(false);
}

void PageReport::busy(int which, const char* text) {
  shown_ = true;
  WindowReport::busy(which, text);
}

void PageReport::busy_end() { run_end(run_, page_, reenable_); }

void PageReport::busy_aside() {
  dialog_kill_timer(page_, kItemTimer);
  busy_box_hide();
}

PageReport::~PageReport() {
  if (!run_.running) return;
  if (shown_) {
    run_end(run_, page_, reenable_);
    return;
  }
  dialog_kill_timer(page_, kItemTimer);
  busy_box_set_item(nullptr);
  if (reenable_) reenable_(page_);
  tool_list_enable(true);
  run_.running = false;
}
