// The start and end of a page's long operation.
#include "pages/page_run.h"

#include "faces/window/busy_box.h"
#include "pages/item_timer.h"
#include "platform/ui/ui.h"
#include "services/busy.h"
#include "faces/window/window_face.h"

// Brackets a page's long operation: building a PageReport sets running and disables the page and
// the tool list, and busy_end or the destructor undoes both. The running flag joins the two ends,
// so a destructor that follows busy_end returns at once.
void run_end(PageRun& run, Dialog* page, void (*reenable)(Dialog*)) {
  dialog_kill_timer(page, kItemTimer);
  busy_box_set_item(nullptr);
  if (reenable) reenable(page);
  busy_box_hide();
  tool_list_enable(true);
  run.running = false;
}

PageReport::PageReport(PageRun& run, Dialog* page, void (*disable)(Dialog*), void (*reenable)(Dialog*),
                       Dialog* box_owner)
    : WindowReport(box_owner), run_(run), page_(page), reenable_(reenable) {
  run.running = true;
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
  // busy_aside leaves shown_ set, so a run whose box was put aside still gets the full run_end.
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
