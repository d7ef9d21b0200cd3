// The painting rule while an operation pumps the loop: every change reaches its control at
// once and in order, the window is painted at most about 30 times a second meanwhile, and
// what the screen shows at the end is the final state.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/ui/loop.h"
#include "platform/ui/ui.h"

namespace {

constexpr int kLog = 1000, kProgress = 1001, kStatus = 1002;
const CtlDef kControls[] = {
    {kLog, CtlKind::list, "", 4, 4, 292, 150, kStyleNoHeader},
    {kProgress, CtlKind::progress, "", 4, 160, 292, 10, 0},
    {kStatus, CtlKind::text, "", 4, 176, 292, 10, kStyleNoWrap},
};
const DialogTemplate kWindow{"FRAMES", "Frames", "MS Sans Serif", 8, 300, 190, kDlgPopupFrame, kControls, 3};

void no_events(Dialog*, const Event&) {}

class Frames : public testing::Test {
 protected:
  void SetUp() override {
    dlg_ = dialog_create_modeless(kWindow, nullptr, no_events);
    ASSERT_NE(dlg_, nullptr);
    list_add_column(dlg_, kLog, "Log", 560, false);
    dialog_show(dlg_, true);
    ui_run_for(50);  // shown and painted once, as before any operation
  }
  void TearDown() override { dialog_show(dlg_, false); }

  // An operation as the transport runs one: a change, then a pump while the device answers.
  // Returns its length in milliseconds.
  uint32_t run_operation(int steps) {
    const uint32_t start = ui_tick_ms();
    for (int i = 0; i < steps; ++i) {
      const std::string line = "line " + std::to_string(i);
      const int row = list_insert_row(dlg_, kLog);
      list_set_cell(dlg_, kLog, row, 0, line.c_str());
      list_ensure_visible(dlg_, kLog, row);
      progress_set(dlg_, kProgress, i * 100 / steps);
      ctl_set_text(dlg_, kStatus, line.c_str());
      // At once: the list, the bar and the text hold the change before anything is painted.
      if (row != i || list_cell(dlg_, kLog, i, 0) != line) {
        ADD_FAILURE() << "line " << i << " is not in row " << i;
        break;
      }
      char text[32];
      ctl_get_text(dlg_, kStatus, text, sizeof text);
      EXPECT_EQ(text, line);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ui_pump();
    }
    return ui_tick_ms() - start;
  }

  Dialog* dlg_ = nullptr;
};

TEST_F(Frames, EveryLineArrivesInOrderWhileTheWindowIsPaintedAtAHumanRate) {
  const int before = ui_frames_painted(dlg_);
  const int steps = 3000;
  const uint32_t ms = run_operation(steps);
  const int frames = ui_frames_painted(dlg_) - before;
  ASSERT_EQ(list_row_count(dlg_, kLog), steps);
  for (int i = 0; i < steps; ++i) ASSERT_EQ(list_cell(dlg_, kLog, i, 0), "line " + std::to_string(i));
  // About 30 a second after the first tenth of a second (a tick of slack on the clock).
  EXPECT_LE(frames, static_cast<int>(ms / 30) + 1) << frames << " frames in " << ms << " ms";
  EXPECT_GE(frames, 2) << "the window kept being painted during the " << ms << " ms";
}

TEST_F(Frames, AnOperationShorterThanATenthOfASecondIsPaintedOnlyWhenItEnds) {
  const int before = ui_frames_painted(dlg_);
  const uint32_t ms = run_operation(300);  // about 50 ms: longer than a frame
  const int during = ui_frames_painted(dlg_) - before;
  ctl_set_text(dlg_, kStatus, "done");
  ui_run_for(100);
  EXPECT_GT(ui_frames_painted(dlg_) - before, during) << "nothing was painted when it ended";
  EXPECT_TRUE(ui_screen_shows_latest(dlg_));
  // A loaded machine may stretch the run past the tenth; then the pacing above applies.
  if (ms < 90) EXPECT_EQ(during, 0) << "a " << ms << " ms operation";
  else EXPECT_LE(during, static_cast<int>(ms / 30)) << during << " frames in " << ms << " ms";
}

TEST_F(Frames, TheScreenShowsTheFinalStateOnceTheOperationEnds) {
  run_operation(500);
  progress_set(dlg_, kProgress, 100);
  ctl_set_text(dlg_, kStatus, "done");
  ui_run_for(100);  // back in the loop, nothing more changes
  EXPECT_TRUE(ui_screen_shows_latest(dlg_));
  EXPECT_EQ(list_row_count(dlg_, kLog), 500);
}

}  // namespace
