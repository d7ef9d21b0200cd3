// What the benchmarks that drive the main window share: a clock, a median, and one run of
// the real main window with the benchmark's own seam, its work done inside the modal run.
#pragma once
#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/ui/automation.h"
#include "platform/ui/ui.h"
#include "shell/page.h"
#include "shell/shell.h"

inline double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Installs seam (its modal_started is taken for this), runs the main window, calls run once
// the window's modal run has begun, and closes the window when run returns.
inline void run_in_main_window(AutomationSeam& seam, void (*run)()) {
  static void (*s_run)() = nullptr;
  s_run = run;
  seam.modal_started = [](Dialog* dlg) {
    if (dlg != main_window()) return;
    s_run();
    ui_user_close(dlg);
  };
  automation_install(&seam);
  shell_run(kPageTable);
}
