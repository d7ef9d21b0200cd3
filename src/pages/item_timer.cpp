// Timer 3 of the pages that work item by item.
#include "pages/item_timer.h"

#include "services/busy.h"

namespace {
constexpr char kSpinner[] = "-\\|/";
}

void item_timer_tick(Dialog*, const char* item_name, int* spinner) {
  if (!item_name || busy_cancelled()) return;
  busy_text(1, "%s %c", item_name, kSpinner[*spinner]);
  *spinner = (*spinner + 1) % 4;
}
