// How long a report-style list takes to fill with 10,000 rows of six cells (the size
// of a large import preview) and to clear again, through the list operations pages use.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "shell/shell.h"

namespace {

constexpr int kList = 1000;  // the one control of this bench's own dialog
const CtlDef kControls[] = {{kList, CtlKind::list, "", 0, 0, 300, 200, 0}};
const DialogTemplate kDialog{"BENCH_LIST", nullptr, "MS Sans Serif", 10, 300, 200, kDlgPopupFrame, kControls, 1};

void no_events(Dialog*, const Event&) {}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int run_bench() {
  Dialog* d = dialog_create_modeless(kDialog, nullptr, no_events);
  dialog_show(d, true);
  static const char* const titles[] = {"Code", "<Name", "Price", "Group", "<Barcode", "Tax"};
  static const int widths[] = {60, 160, 70, 50, 120, 40};
  list_set_columns(d, kList, titles, widths, 6, 1);
  for (int round = 0; round < 3; ++round) {
    auto t = std::chrono::steady_clock::now();
    char row[160];
    for (int i = 0; i < 10000; ++i) {
      snprintf(row, sizeof row, "%d\tItem number %d\t%d.%02d\t%d\t5200000%06d\t%d", i + 1, i + 1, i % 90 + 1, i % 100,
               i % 20 + 1, i, i % 4 + 1);
      list_add_row(d, kList, row, 0);
    }
    double fill = ms_since(t);
    t = std::chrono::steady_clock::now();
    list_ensure_visible(d, kList, 9999);
    dialog_repaint(d);
    ui_pump();
    double show = ms_since(t);
    t = std::chrono::steady_clock::now();
    list_clear(d, kList);
    double clear = ms_since(t);
    printf("rows=10000 fill_ms=%.1f scroll_and_paint_ms=%.1f clear_ms=%.1f\n", fill, show, clear);
  }
  return 0;
}

int main(int argc, char** argv) { return ui_main(argc, argv, run_bench); }
