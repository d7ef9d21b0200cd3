// Shared test entry: an offscreen QApplication so that dialogs, timers and the
// message loop work exactly as in the program, then the GoogleTest run. Suites that
// need the main window run inside its modal run, as the program's own handlers do.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "common/capture.h"
#include "common/window.h"
#include "platform/ui/automation.h"
#include "platform/ui/ui.h"
#include "shell/shell.h"

// Suites that drive the main window define this as true.
__attribute__((weak)) bool tests_need_main_window() { return false; }

namespace {
int g_result = 0;
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!tests_need_main_window()) return RUN_ALL_TESTS();
  capture().on_modal = [](Dialog* dlg) {
    if (dlg != main_window()) return;
    g_result = RUN_ALL_TESTS();
    if (!dialog_ended(dlg)) ui_user_close(dlg);
  };
  capture().install();
  shell_run();
  return g_result;
}
