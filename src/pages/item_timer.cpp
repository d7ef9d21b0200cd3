// Timer 3 of the pages that work item by item.
#include "pages/item_timer.h"

#include "platform/ui/ui.h"
#include "services/busy.h"

namespace {
constexpr char kSpinner[] = "-\\|/";
}

void item_timer_tick(Dialog* dlg, const char* item_name, int* spinner) {
  if (!item_name) {
    dialog_kill_timer(dlg, kItemTimer);
    return;
  }
  if (busy_cancelled()) return;
  busy_text(1, "%s %c", item_name, kSpinner[*spinner]);
  *spinner = (*spinner + 1) % 4;
}
