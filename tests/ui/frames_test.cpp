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
    const int first = list_row_count(dlg_, kLog);
    for (int i = 0; i < steps; ++i) {
      const std::string line = "line " + std::to_string(i);
      const int row = list_insert_row(dlg_, kLog);
      list_set_cell(dlg_, kLog, row, 0, line.c_str());
      list_ensure_visible(dlg_, kLog, row);
      progress_set(dlg_, kProgress, i * 100 / steps);
      ctl_set_text(dlg_, kStatus, line.c_str());
      // At once: the list, the bar and the text hold the change before anything is painted.
      if (row != first + i || list_cell(dlg_, kLog, first + i, 0) != line) {
        ADD_FAILURE() << "line " << i << " is not in row " << first + i;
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

// A long log moves its scroll bars' range at every frame without changing how they look;
// painting them (and the list's frame beneath) each time would cost a good part of every
// frame. They are painted when they would look different.
TEST_F(Frames, ALongLogsScrollBarsArePaintedOnlyWhenTheirLooksChange) {
  for (int i = 0; i < 5000; ++i) list_insert_row(dlg_, kLog);
  list_ensure_visible(dlg_, kLog, 4999);
  ui_run_for(100);
  const int frames = ui_frames_painted(dlg_), bars = ui_list_bar_paints(dlg_, kLog);
  ASSERT_GT(bars, 0) << "the scroll bars were never painted";
  run_operation(3000);  // the handle stays at its least length, at the bottom
  ui_run_for(100);
  ASSERT_GE(ui_frames_painted(dlg_) - frames, 3) << "too few frames to tell";
  EXPECT_EQ(ui_list_bar_paints(dlg_, kLog), bars);
  EXPECT_TRUE(ui_screen_shows_latest(dlg_));
  list_ensure_visible(dlg_, kLog, 0);  // the handle goes to the top
  ui_run_for(100);
  EXPECT_GT(ui_list_bar_paints(dlg_, kLog), bars);
  EXPECT_TRUE(ui_screen_shows_latest(dlg_));
}

}  // namespace
