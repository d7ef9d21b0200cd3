// Shared test entry: the toolkit started offscreen through the platform layer, as the
// program starts it, so that dialogs, timers and the message loop work exactly as there,
// then the GoogleTest run. Suites that need the main window run inside its modal run, as
// the program's own handlers do.
// The link is confined to loopback before any test runs, whatever page a test shows,
// and a binary that tried to send outside 127.0.0.0/8 fails.
#include <cstdlib>
#include <gtest/gtest.h>

#include "common/capture.h"
#include "common/net_guard.h"
#include "common/window.h"
#include "platform/ui/automation.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "link/link_settings.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "faces/window/window_face.h"

// Suites that drive the main window define this as true.
__attribute__((weak)) bool tests_need_main_window() { return false; }

namespace {
int g_result = 0;

int run_suites() {
  window_face_install();
  link_settings().confine_to_loopback = true;
  if (!tests_need_main_window()) return net_guard_exit(RUN_ALL_TESTS());
  capture().on_modal = [](Dialog* dlg) {
    if (dlg != main_window()) return;
    g_result = RUN_ALL_TESTS();
    if (!dialog_ended(dlg)) ui_user_close(dlg);
  };
  capture().install();
  shell_run(kPageTable);
  return net_guard_exit(g_result);
}
}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return ui_main(argc, argv, run_suites);
}
