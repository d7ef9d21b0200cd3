// The dialog layer as pages use it: radio groups, page-set buttons, check boxes,
// edit limits, drop-down lists, list check boxes and the notifications they send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "shell/shell.h"

namespace {

// Shared by the tests that run in one process. A test that compares it clears it just before the
// user action, because set-up calls and earlier clicks may have left entries.
std::vector<std::string> g_events;

// Flattens an event to one string, so a single vector comparison checks content, order and number
// of notifications together. Event types without a case are dropped, so the tests say nothing
// about them.
void record(Dialog*, const Event& ev) {
  switch (ev.type) {
    case EventType::command:
      g_events.push_back("command " + std::to_string(ev.id) + " " + std::to_string(ev.code));
      break;
    case EventType::list_state:
      g_events.push_back("state " + std::to_string(ev.row) + " " + std::to_string(ev.state) + " " +
                         std::to_string(ev.changed));
      break;
    case EventType::list_click:
      g_events.push_back("click " + std::to_string(ev.row));
      break;
    default:
      break;
  }
}

// A control with kStyleGroup starts a radio group that runs up to the next such control: 10 and 11
// form one, 12 and 13 another, and 14 stands alone.
const CtlDef kControls[] = {
    {10, CtlKind::radio, "A", 0, 0, 40, 10, kStyleGroup},
    {11, CtlKind::radio, "B", 0, 10, 40, 10, 0},
    {12, CtlKind::radio, "C", 0, 20, 40, 10, kStyleGroup},
    {13, CtlKind::radio, "D", 0, 30, 40, 10, 0},
    {14, CtlKind::radio, "Page set", 0, 40, 40, 10, kStyleGroup | kStyleManual},
    {20, CtlKind::check, "Check", 50, 0, 40, 10, 0},
    {21, CtlKind::check, "Off", 50, 10, 40, 10, kStyleDisabled},
    {30, CtlKind::edit, "", 50, 20, 60, 12, 0},
    {40, CtlKind::combo, "", 50, 40, 60, 50, 0},
    {50, CtlKind::list, "", 120, 0, 100, 80, kStyleCheckboxes},
};
const DialogTemplate kDialog{"TEST_CONTROLS", nullptr, "MS Sans Serif", 10, 230, 100, kDlgPopupFrame,
                             kControls, static_cast<int>(std::size(kControls))};

Dialog* dialog() {
  // Built on the first call and then reused, so checks, texts and rows carry over between tests in
  // one process. A test has to set up the state it relies on.
  static Dialog* d = [] {
    Dialog* made = dialog_create_modeless(kDialog, main_window(), record);
    dialog_show(made, true);
    return made;
  }();
  return d;
}

TEST(Controls, RadioGroupsAreExclusiveWithinTheirGroupOnly) {
  Dialog* d = dialog();
  ASSERT_TRUE(ui_user_click(d, 10));
  ASSERT_TRUE(ui_user_click(d, 13));
  EXPECT_TRUE(ctl_checked(d, 10));
  EXPECT_TRUE(ctl_checked(d, 13));
  ASSERT_TRUE(ui_user_click(d, 11));
  EXPECT_FALSE(ctl_checked(d, 10));
  EXPECT_TRUE(ctl_checked(d, 11));
  EXPECT_TRUE(ctl_checked(d, 13)) << "the other group is not touched";
}

TEST(Controls, PageSetButtonsOnlyNotify) {
  Dialog* d = dialog();
  g_events.clear();
  ASSERT_TRUE(ui_user_click(d, 14));
  EXPECT_FALSE(ctl_checked(d, 14));
  // Comparing the whole vector also proves that the click sent exactly one notification.
  EXPECT_EQ(g_events, std::vector<std::string>{"command 14 0"});
  // The mark on a kStyleManual button follows ctl_check alone, so it is set here to show that the
  // next click leaves it in place.
  ctl_check(d, 14, true);
  EXPECT_TRUE(ctl_checked(d, 14));
  ASSERT_TRUE(ui_user_click(d, 14));
  EXPECT_TRUE(ctl_checked(d, 14)) << "a click does not clear it either";
}

TEST(Controls, CheckBoxesToggleAndDisabledOnesIgnoreClicks) {
  Dialog* d = dialog();
  ASSERT_TRUE(ui_user_click(d, 20));
  EXPECT_TRUE(ctl_checked(d, 20));
  ASSERT_TRUE(ui_user_click(d, 20));
  EXPECT_FALSE(ctl_checked(d, 20));
  g_events.clear();
  EXPECT_FALSE(ui_user_click(d, 21));
  EXPECT_TRUE(g_events.empty());
  ctl_show(d, 20, false);
  EXPECT_FALSE(ui_user_click(d, 20)) << "hidden controls ignore clicks";
  // The dialog is shared, so the control is shown again for later tests.
  ctl_show(d, 20, true);
}

TEST(Controls, EditLimitAndChangeNotification) {
  Dialog* d = dialog();
  ctl_set_limit(d, 30, 5);
  g_events.clear();
  // Seven characters meet a limit of five: the first five stay, and the whole input yields one
  // notification with code 1.
  ASSERT_TRUE(ui_user_type(d, 30, "1234567"));
  char text[16];
  ctl_get_text(d, 30, text, sizeof text);
  EXPECT_STREQ(text, "12345");
  EXPECT_EQ(g_events, std::vector<std::string>{"command 30 1"});
  // A size of 3 holds two characters and the terminator; the result counts the characters without
  // the terminator.
  EXPECT_EQ(ctl_get_text(d, 30, text, 3), 2) << "the copy respects the caller's buffer";
  EXPECT_STREQ(text, "12");
}

TEST(Controls, DropDownChoice) {
  Dialog* d = dialog();
  combo_clear(d, 40);
  for (const char* t : {",", ";", "Tab"}) combo_add(d, 40, t);
  combo_select(d, 40, 0);
  g_events.clear();
  ASSERT_TRUE(ui_user_choose(d, 40, 2));
  EXPECT_EQ(combo_selected(d, 40), 2);
  EXPECT_EQ(g_events, std::vector<std::string>{"command 40 2"});
  // Three entries have indices 0 to 2, so 3 is the first one that must be refused.
  EXPECT_FALSE(ui_user_choose(d, 40, 3));
}

TEST(Controls, ListCheckBoxesFocusAndClicks) {
  Dialog* d = dialog();
  list_clear(d, 50);
  // Columns can outlast list_clear in the shared dialog; the guard prevents adding a second one.
  if (list_column_count(d, 50) == 0) list_add_column(d, 50, "Name", 80, false);
  for (int i = 0; i < 3; ++i) list_set_cell(d, 50, list_insert_row(d, 50), 0, "row");
  g_events.clear();
  ASSERT_TRUE(ui_user_list_focus(d, 50, 1));
  ASSERT_TRUE(ui_user_list_click(d, 50, -1));
  EXPECT_EQ(list_selected(d, 50), 1) << "a click beside the rows keeps the selection";
  list_set_checked(d, 50, 2, true);
  EXPECT_TRUE(list_checked(d, 50, 2));
  EXPECT_FALSE(list_checked(d, 50, 1));
  // Row 1 gains both flags at once, so state and changed are equal. No entry follows for
  // list_set_checked: checking a row from code adds nothing to this record.
  std::vector<std::string> expected = {
      "state 1 " + std::to_string(kRowFocused | kRowSelected) + " " + std::to_string(kRowFocused | kRowSelected),
      "click -1"};
  EXPECT_EQ(g_events, expected);
}

TEST(Controls, LargeListsKeepEveryRow) {
  Dialog* d = dialog();
  list_clear(d, 50);
  // Each row holds its own index as text, so a lost or misplaced row would show in the last cell.
  for (int i = 0; i < 10000; ++i) list_set_cell(d, 50, list_insert_row(d, 50), 0, std::to_string(i).c_str());
  EXPECT_EQ(list_row_count(d, 50), 10000);
  EXPECT_STREQ(list_cell(d, 50, 9999, 0), "9999");
  list_ensure_visible(d, 50, 9999);
  list_clear(d, 50);
  EXPECT_EQ(list_row_count(d, 50), 0);
}

}  // namespace
