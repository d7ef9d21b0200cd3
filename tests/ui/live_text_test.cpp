// A static text that changes often paints its own background, so that its changes repaint
// nothing beneath it; that background must be what the screen shows around it, also
// inside group boxes within group boxes, each of which shades what it holds.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/ui/loop.h"
#include "platform/ui/ui.h"

namespace {

constexpr int kOuter = 1000, kInner = 1001, kLive = 1002, kPlain = 1003, kLiveOnPage = 1004, kPlainOnPage = 1005;
const CtlDef kControls[] = {
    {kOuter, CtlKind::group, "Outer", 4, 4, 200, 90, 0},
    {kInner, CtlKind::group, "Inner", 10, 16, 188, 50, 0},
    {kLive, CtlKind::text, "0", 16, 32, 40, 10, kStyleCenter | kStyleNoWrap | kStyleLive},
    {kPlain, CtlKind::text, "0", 70, 32, 40, 10, kStyleCenter | kStyleNoWrap},
    {kLiveOnPage, CtlKind::text, "0", 220, 32, 40, 10, kStyleCenter | kStyleNoWrap | kStyleLive},
    {kPlainOnPage, CtlKind::text, "0", 220, 60, 40, 10, kStyleCenter | kStyleNoWrap},
};
const DialogTemplate kWindow{"LIVE", "Live", "MS Sans Serif", 8, 280, 100, kDlgPopupFrame, kControls, 6};

void no_events(Dialog*, const Event&) {}

TEST(LiveText, BackgroundIsWhatTheScreenShowsAroundIt) {
  Dialog* dlg = dialog_create_modeless(kWindow, nullptr, no_events);
  ASSERT_NE(dlg, nullptr);
  dialog_show(dlg, true);
  ui_run_for(50);
  // The corners hold no glyph: there each label shows only its background.
  const uint32_t plain = ui_control_pixel(dlg, kPlain, 1, 1);
  const uint32_t page = ui_control_pixel(dlg, kPlainOnPage, 1, 1);
  ASSERT_NE(plain, page) << "the group boxes were meant to shade their inside";
  EXPECT_EQ(ui_control_pixel(dlg, kLive, 1, 1), plain);
  EXPECT_EQ(ui_control_pixel(dlg, kLiveOnPage, 1, 1), page);

  // A change shows, on the same background.
  const uint32_t before = ui_control_pixel(dlg, kLive, 20, 5);
  for (int id : {kLive, kPlain}) ctl_set_text(dlg, id, "88888");
  ui_run_for(20);
  EXPECT_NE(ui_control_pixel(dlg, kLive, 20, 5), before);
  EXPECT_EQ(ui_control_pixel(dlg, kLive, 20, 5), ui_control_pixel(dlg, kPlain, 20, 5));
  EXPECT_EQ(ui_control_pixel(dlg, kLive, 1, 1), plain);
  dialog_show(dlg, false);
}

}  // namespace
