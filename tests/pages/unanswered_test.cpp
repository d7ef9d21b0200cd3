// A device that does not answer, as the window shows it: the busy box that a wait without
// one of its own puts up, the one plain line after a request's last try, and the tool
// list's highlight, which stays on the page that is shown.
#include <cstdio>
#include <string>
#include <vector>

#include "link/link_settings.h"
#include "pages/page_world.h"
#include "platform/ui/ui.h"
#include "resources/backup_ids.h"
#include "resources/kavrotool_ids.h"
#include "faces/window/busy_box.h"
#include "shell/shell.h"

namespace {

constexpr int kBackupPage = 3;
constexpr int kSilent = 1;  // 127.0.0.2, made silent by each test
const std::string kContacting = "busy0: Contacting 127.0.0.2...";
const std::string kOut = "mp_request(127.0.0.2): failed, out of retries";
const std::string kNoAnswer =
    "No answer from 127.0.0.2. Check the Device IP field, the cable and that the device is on.";

class Unanswered : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    open_page(0);
    set_device_ip("127.0.0.2");
    // Tries of 400 ms: the box is due well inside the 1.2 s a request lasts.
    link_settings().time_scale = 0.2;
  }
  void TearDown() override {
    link_settings().time_scale = 0.05;
    capture().on_log = nullptr;
    sim().clear_faults(kSilent);
    PageTest::TearDown();
  }
  void uncheck(Dialog* page, int id) {
    if (ctl_checked(page, id)) {
      ASSERT_TRUE(ui_user_click(page, id));
    }
  }
  void silence() {
    kavrosim::Fault silent;
    silent.command = -1;
    sim().add_fault(kSilent, silent);
  }
};

TEST_F(Unanswered, AWaitWithoutABusyBoxPutsOneUpAndNamesTheAddressAfterTheLastTry) {
  // Answered at once, the page's prepare shows no box at all.
  open_page(kBackupPage);
  EXPECT_EQ(capture().event_index(kContacting), -1);
  EXPECT_FALSE(capture().logged(kNoAnswer));
  open_page(0);

  silence();
  static bool box_seen_before_last_try;
  box_seen_before_last_try = false;
  capture().on_log = [](const std::string& line) {
    // The last retry line comes well past the box's 500 ms: the tries run for 1.2 s.
    if (line == "mp_request(127.0.0.2): timeout, retying")
      box_seen_before_last_try = dialog_visible(busy_dialog()) && !ui_control_usable(busy_dialog(), BusyId::cancel);
  };
  capture().clear();
  open_page(kBackupPage);
  EXPECT_TRUE(box_seen_before_last_try) << "the box, without a Cancel button, while the tries run";
  const int shown = capture().event_index(kContacting);
  const int hidden = capture().event_index("busy: hide");
  const int report = capture().event_index("error: Error retrieving database details");
  ASSERT_NE(shown, -1);
  EXPECT_LT(shown, hidden);
  EXPECT_LT(hidden, report) << "the box goes when the wait ends";
  EXPECT_FALSE(dialog_visible(busy_dialog()));
  // The plain line right after the transport's own, once for the one request.
  const std::vector<std::string>& log = capture().log;
  ASSERT_EQ(capture().count_log(kNoAnswer), 1);
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i] == kOut) {
      EXPECT_EQ(log[i + 1], kNoAnswer);
    }
  }
  EXPECT_EQ(log.back(), "Error retrieving database details") << "the page's own lines stay";
}

// A run holds its own box, also once Cancel has hidden it: a slow item then shows no
// other box over the one the user just dismissed.
TEST_F(Unanswered, ARunsOwnBusyBoxIsNeverReplaced) {
  Dialog* page = open_page(kBackupPage);
  ASSERT_TRUE(ui_user_click(page, BackupId::choose_databases));
  ASSERT_TRUE(ui_user_click(page, BackupId::choose_statistics));
  for (int id : BackupId::database_boxes) uncheck(page, id);
  for (int id : BackupId::statistics_boxes) uncheck(page, id);
  uncheck(page, BackupId::devices);
  uncheck(page, BackupId::tables);
  ASSERT_TRUE(ui_user_type(page, BackupId::path, "/tmp/kavro-unanswered.kvb"));
  // One block read that never gets its answer: 1.2 s after Cancel, with the box hidden.
  kavrosim::Fault lost;
  lost.command = 0x43;
  lost.skip = 4;
  sim().add_fault(kSilent, lost);
  capture().on_log = [](const std::string& line) {
    if (line == "Settings: Configuration") ui_user_click(busy_dialog(), BusyId::cancel);
  };
  capture().clear();
  ASSERT_TRUE(ui_user_click(page, BackupId::start));
  EXPECT_TRUE(capture().logged(kNoAnswer));
  EXPECT_EQ(capture().event_index(kContacting), -1);
  EXPECT_TRUE(capture().logged("Backup operation canceled"));
  std::remove("/tmp/kavro-unanswered.kvb");
}

void click_restore_row() {
  // While the Backup page is still being shown; the click is ignored.
  ui_user_list_click(main_window(), MainId::tool_list, 4);
}

TEST_F(Unanswered, AClickIgnoredDuringAPageSwitchLeavesTheHighlightOnTheShownPage) {
  silence();
  const int restore_shown = shell_page_calls(4, 1);
  later(200, click_restore_row);
  open_page(kBackupPage);
  EXPECT_EQ(current_page(), kBackupPage);
  EXPECT_EQ(list_selected(main_window(), MainId::tool_list), kBackupPage);
  EXPECT_EQ(shell_page_calls(4, 1), restore_shown) << "the Restore page was not shown";
}

}  // namespace
