// The start and end of a page's long operation.
#include "pages/page_run.h"

#include "pages/item_timer.h"
#include "platform/ui/ui.h"
#include "services/feedback.h"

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
  if (reenable) reenable(page);
  busy_hide();
  tool_list_enable(true);
  run.running = false;
}
