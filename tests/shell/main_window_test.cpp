// The main window as a person meets it: start-up state, page switching by mouse
// and keyboard, the refresh timer, the pictures, the IP field and the close request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/capture.h"
#include "common/window.h"
#include "pages/welcome/welcome.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "resources/templates.h"
#include "formats/bmp.h"
#include "services/log.h"
#include "services/stop.h"
#include "shell/pictures.h"
#include "shell/shell.h"

// These suites run inside the main window, started in the folder holding the pictures.
bool tests_need_main_window() {
  // The static makes the directory change happen on the first call only. Relative names such as
  // "logo.bmp" are then looked up in the pictures folder. The function returns true whatever chdir
  // reports.
  static const bool in_fixtures = chdir(KAVRO_ASSETS) == 0;
  return in_fixtures || true;
}

namespace {

constexpr int kToolList = MainId::tool_list;
constexpr int kLogWindow = MainId::log_window;
constexpr int kIpField = MainId::device_ip;

TEST(StartUp, ReadyWelcomeAndOneTimedRefresh) {
  // Each test runs in a process of its own, so this is the window as start-up left it.
  ASSERT_EQ(list_row_count(main_window(), kLogWindow), 1);
  EXPECT_STREQ(list_cell(main_window(), kLogWindow, 0, 0), "Ready");
  EXPECT_EQ(current_page(), 0);
  ASSERT_NE(current_page_dialog(), nullptr);
  EXPECT_EQ(dialog_template(current_page_dialog()), &OP_WELCOME);
  EXPECT_EQ(list_selected(main_window(), kToolList), 0);
  char ip[32];
  ctl_get_text(main_window(), kIpField, ip, sizeof ip);
  EXPECT_STREQ(ip, "192.168.1.180");
  // The second argument selects the call being counted: 0 for leaving a page, 1 for showing it, 2
  // for refreshing it.
  EXPECT_EQ(shell_page_calls(0, 2), 0);
  run_for(600);
  EXPECT_EQ(shell_page_calls(0, 2), 1) << "timer 1 refreshes the page once, about 300 ms after start-up";
  // A repeating timer of about 300 ms would have fired again by now, so an unchanged count shows
  // that it runs once.
  run_for(400);
  EXPECT_EQ(shell_page_calls(0, 2), 1);
}

TEST(ToolList, TenRowsFromTheRegistry) {
  // The order matters as well as the text: the row index is also the page number that
  // current_page() returns.
  const char* rows[][2] = {
      {"Welcome", "Intro & version information"},
      {"LAN settings", "Set/change kavro's LAN configuration"},
      {"Software updates", "Download firmware & application updates"},
      {"Backup", "Create backups for database & sales data"},
      {"Restore", "Restore databases & user data from backup"},
      {"Statistics reset", "Reset kavro's statistical data"},
      {"Database imports", "Import kavro databases from CSV files"},
      {"Upload icons", "Select & upload custom icon files to device"},
      {"Hardware tests", "Perform a basic hardware test on device"},
      {"E-Journal", "Retrieve/backup your electronic journal"},
  };
  ASSERT_EQ(list_row_count(main_window(), kToolList), 10);
  for (int r = 0; r < 10; ++r) {
    EXPECT_STREQ(list_cell(main_window(), kToolList, r, 0), rows[r][0]);
    EXPECT_STREQ(list_cell(main_window(), kToolList, r, 1), rows[r][1]);
  }
}

TEST(ToolList, ClickingTheShownRowOrBelowTheRowsChangesNothing) {
  // Row 0 is already the shown page, so the click must not hide it and show it again; the call
  // counts below would reveal that.
  ASSERT_TRUE(ui_user_list_click(main_window(), kToolList, 0));
  ASSERT_TRUE(ui_user_list_click(main_window(), kToolList, -1));
  EXPECT_EQ(current_page(), 0);
  EXPECT_EQ(shell_page_calls(0, 1), 1) << "shown once, at start-up";
  EXPECT_EQ(shell_page_calls(0, 0), 0);
  EXPECT_EQ(list_selected(main_window(), kToolList), 0);
}

TEST(ToolList, ClicksAndKeyboardMovesSwitchOnePageAtATime) {
  ASSERT_TRUE(ui_user_list_click(main_window(), kToolList, 3));
  EXPECT_EQ(current_page(), 3);
  EXPECT_EQ(shell_page_calls(0, 0), 1);
  EXPECT_EQ(shell_page_calls(3, 1), 1);
  // Each step checks both sides of the switch. Moving to row 4 must leave page 3 once and show
  // page 4 once; the counts add up from start-up, and these pages are visited here for the first
  // time.
  for (int row = 4; row <= 6; ++row) {
    ASSERT_TRUE(ui_user_list_focus(main_window(), kToolList, row));
    EXPECT_EQ(current_page(), row);
    EXPECT_EQ(shell_page_calls(row - 1, 0), 1) << row;
    EXPECT_EQ(shell_page_calls(row, 1), 1) << row;
    EXPECT_EQ(dialog_visible(current_page_dialog()), true);
  }
  // Exactly one page dialog is shown, and pages keep their dialogs when revisited.
  Dialog* six = current_page_dialog();
  // Page 6 is left and entered again. Its dialog is only hidden in between, so the saved pointer
  // stays usable and must come back as the current one.
  ASSERT_TRUE(ui_user_list_click(main_window(), kToolList, 0));
  EXPECT_FALSE(dialog_visible(six));
  ASSERT_TRUE(ui_user_list_click(main_window(), kToolList, 6));
  EXPECT_EQ(current_page_dialog(), six);
}

TEST(DeviceIpField, TakesSeventeenCharactersAtMost) {
  // Of the 21 characters typed, the first 17 stay: the 16 up to and including the fourth dot, then
  // the "4".
  ASSERT_TRUE(ui_user_type(main_window(), kIpField, "123.123.123.123.45678"));
  char text[64];
  ctl_get_text(main_window(), kIpField, text, sizeof text);
  EXPECT_STREQ(text, "123.123.123.123.4");
}

TEST(ClearLog, EmptiesTheLogWindow) {
  log_line("one");
  log_line("two");
  // A lower bound, because the log may already hold the line written at start-up.
  ASSERT_GE(list_row_count(main_window(), kLogWindow), 2);
  ASSERT_TRUE(ui_user_click(main_window(), MainId::clear_log));
  EXPECT_EQ(list_row_count(main_window(), kLogWindow), 0);
  log_line("after");
  EXPECT_EQ(list_row_count(main_window(), kLogWindow), 1);
}

// The picture windows show the files' pixels where the layout puts them.
TEST(Pictures, LogoAndWelcomePictureShowTheirFiles) {
  struct Case {
    PictureWindow* window;
    const char* file;
  } cases[] = {{logo_window(), "logo.bmp"}, {welcome_picture(), "kavro.bmp"}};
  for (const Case& c : cases) {
    ASSERT_NE(c.window, nullptr) << c.file;
    DecodedImage img;
    // A result of 0 means success. The name is relative, so the test depends on the working
    // directory set at the top.
    ASSERT_EQ(bmp_load(c.file, &img), 0u) << c.file;
    EXPECT_EQ(picture_window_width(c.window), img.width);
    EXPECT_EQ(picture_window_height(c.window), img.height);
    EXPECT_GE(picture_window_draws(c.window), 1);
    // The two opposite corners catch a shifted or cropped picture. The third point lies off the
    // vertical middle, where an upside-down picture would show a different row.
    const int points[][2] = {{0, 0}, {img.width - 1, img.height - 1}, {img.width / 2, img.height / 3}};
    for (const auto& p : points) {
      uint32_t shown = 0;
      ASSERT_TRUE(picture_window_pixel(c.window, p[0], p[1], &shown));
      // Pixels are stored row by row, so (0, 0) is index 0 and the last corner is width * height -
      // 1. The mask drops the top byte, leaving the 24 colour bits to compare.
      EXPECT_EQ(shown, img.pixels[p[1] * img.width + p[0]] & 0xFFFFFF) << c.file << " " << p[0] << "," << p[1];
    }
    bmp_free(&img);
  }
}

TEST(Close, SetsTheAbortFlagAndEndsTheRun) {
  // The block runs in a child process, so closing the window leaves the test process untouched.
  // The busy flag is set first so that finding it cleared proves the close request did it. The
  // exit code is 0 only if all three conditions hold.
  EXPECT_EXIT(
      {
        set_update_busy(true);
        ui_user_close(main_window());
        _exit(abort_requested() && !update_busy() && dialog_ended(main_window()) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
