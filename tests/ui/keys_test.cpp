// The keyboard on a focused control: Space, Return and the keypad's Enter press a button, a
// check box or a radio button alike, once per key; Return in an edit field presses nothing.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace {

constexpr int kButton = 10, kCheck = 11, kManualCheck = 12, kRadioA = 13, kRadioB = 14, kEdit = 15, kOff = 16;

std::vector<std::string> g_events;

void record(Dialog*, const Event& ev) {
  if (ev.type == EventType::command && ev.code == kCmdClicked) g_events.push_back("clicked " + std::to_string(ev.id));
}

const CtlDef kControls[] = {
    {kButton, CtlKind::button, "Go", 4, 4, 50, 14, 0},
    {kCheck, CtlKind::check, "Check", 4, 20, 50, 10, 0},
    {kManualCheck, CtlKind::check, "Manual", 4, 32, 50, 10, kStyleManual},
    {kRadioA, CtlKind::radio, "A", 4, 44, 50, 10, kStyleGroup},
    {kRadioB, CtlKind::radio, "B", 4, 56, 50, 10, 0},
    {kEdit, CtlKind::edit, "", 60, 4, 60, 12, 0},
    {kOff, CtlKind::button, "Off", 60, 20, 50, 14, kStyleDisabled},
};
const DialogTemplate kDialog{"TEST_KEYS", nullptr, "MS Sans Serif", 10, 130, 72, kDlgPopupFrame, kControls,
                             static_cast<int>(std::size(kControls))};

class Keys : public testing::Test {
 protected:
  static Dialog* dialog() {
    static Dialog* d = [] {
      Dialog* made = dialog_create_modeless(kDialog, nullptr, record);
      dialog_show(made, true);
      return made;
    }();
    return d;
  }
  void SetUp() override { g_events.clear(); }
};

TEST_F(Keys, PressKeysClickTheFocusedControlOnce) {
  Dialog* d = dialog();
  const UserKey keys[] = {UserKey::space, UserKey::return_key, UserKey::keypad_enter};
  const char* const names[] = {"Space", "Return", "Enter"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(names[k]);
    for (int id : {kButton, kCheck, kManualCheck}) {
      g_events.clear();
      const bool was_checked = ctl_checked(d, id);
      ASSERT_TRUE(ui_user_key(d, id, keys[k]));
      EXPECT_EQ(g_events, std::vector<std::string>{"clicked " + std::to_string(id)}) << id;
      // A check box turns over as a click turns it; the dialog alone sets a manual one.
      if (id == kCheck) {
        EXPECT_NE(ctl_checked(d, id), was_checked);
      } else if (id == kManualCheck) {
        EXPECT_EQ(ctl_checked(d, id), was_checked);
      }
    }
    // A radio button becomes the checked one of its group.
    const int radio = k % 2 ? kRadioA : kRadioB, other = k % 2 ? kRadioB : kRadioA;
    g_events.clear();
    ASSERT_TRUE(ui_user_key(d, radio, keys[k]));
    EXPECT_EQ(g_events, std::vector<std::string>{"clicked " + std::to_string(radio)});
    EXPECT_TRUE(ctl_checked(d, radio));
    EXPECT_FALSE(ctl_checked(d, other));
  }
}

TEST_F(Keys, ReturnElsewherePressesNothing) {
  Dialog* d = dialog();
  ASSERT_TRUE(ui_user_key(d, kEdit, UserKey::return_key));
  ASSERT_TRUE(ui_user_key(d, kEdit, UserKey::keypad_enter));
  EXPECT_TRUE(g_events.empty()) << "no default button takes Return from an edit field";
  EXPECT_FALSE(ui_user_key(d, kOff, UserKey::return_key)) << "a disabled button takes no focus";
  EXPECT_TRUE(g_events.empty());
}

}  // namespace
