// The start and end every page's long operation shares: the busy flag that refuses a
// second start, what is disabled and given back, the item timer stopped, the failure exit.

#include <string>
#include <vector>

#include "pages/item_timer.h"
#include "pages/page_run.h"
#include "pages/page_world.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "faces/window/busy_box.h"
#include "shell/shell.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/report.h"
#include "common/capture.h"

namespace {

int g_ticks = 0;
std::vector<std::string> g_calls;

void count_ticks(Dialog*, const Event& ev) {
  if (ev.type == EventType::timer && ev.id == kItemTimer) ++g_ticks;
}
void disable(Dialog*) { g_calls.push_back("disable"); }
void reenable(Dialog*) { g_calls.push_back("reenable"); }

const DialogTemplate kPage{"TEST_RUN", nullptr, "MS Sans Serif", 10, 100, 40, kDlgPopupFrame, nullptr, 0};

std::string busy_line0() {
  char text[64] = {};
  ctl_get_text(busy_dialog(), BusyId::line0, text, sizeof text);
  return text;
}

class PageRunTest : public PageTest {
 protected:
  Dialog* page = nullptr;
  void SetUp() override {
    PageTest::SetUp();
    g_ticks = 0;
    g_calls.clear();
    page = dialog_create_modeless(kPage, main_window(), count_ticks);
    ASSERT_NE(page, nullptr);
  }
};

// The report's start takes the page and the tool list; the operation's first busy line puts
// the box up as the text it is, not as a format.
TEST_F(PageRunTest, TheReportTakesThePageAndTheOperationPutsTheBoxUp) {
  PageRun run;
  PageReport report(run, page, disable, reenable);
  EXPECT_TRUE(run.running);
  EXPECT_EQ(g_calls, std::vector<std::string>{"disable"});
  EXPECT_FALSE(ctl_enabled(main_window(), MainId::tool_list));
  ReportTo to(report);
  busy_text(0, "%s", "100% of nothing");
  EXPECT_TRUE(dialog_visible(busy_dialog()));
  EXPECT_EQ(busy_line0(), "100% of nothing");
  busy_hide();
  EXPECT_FALSE(run.running);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"disable", "reenable"}));
}

TEST_F(PageRunTest, EndStopsTheItemTimerAndGivesEverythingBack) {
  PageRun run;
  PageReport report(run, page, disable, reenable);
  ReportTo to(report);
  busy_text(0, "Working");
  dialog_set_timer(page, kItemTimer, 5);
  ui_run_for(40);  // the loop waits, as the transport's waits do, and the timer fires
  ASSERT_GT(g_ticks, 0) << "the timer runs during the run";

  busy_hide();  // the operation's end of its run
  const int ticks_at_end = g_ticks;
  ui_run_for(60);
  EXPECT_EQ(g_ticks, ticks_at_end) << "no item tick after the end";
  EXPECT_EQ(g_calls, (std::vector<std::string>{"disable", "reenable"}));
  EXPECT_FALSE(dialog_visible(busy_dialog()));
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));
  EXPECT_FALSE(run.running);
}

// How an operation ends on a failure: the box, the same text in the log, then the end of its
// run; the text is shown as it is, not as a format.
TEST_F(PageRunTest, FailShowsTheBoxThenLogsTheLineAndEndsTheRun) {
  capture().clear();
  PageRun run;
  {
    PageReport report(run, page, disable, reenable);
    ReportTo to(report);
    busy_text(0, "Working");
    error_box_and_line(nullptr, "%s", "Error 50% done...");
    busy_hide();
  }
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: Error 50% done..."});
  const int box = capture().event_index("error: Error 50% done...");
  const int line = capture().event_index("log: Error 50% done...");
  const int end = capture().event_index("busy: hide");
  EXPECT_TRUE(box >= 0 && line > box && end > line) << "the box first, the line after it, then the end";
  EXPECT_FALSE(run.running);
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));
  EXPECT_EQ(g_calls.back(), "reenable");
}

// The turning character goes round all four and starts again, one step a tick, beside the
// item in hand; without an item, or once Cancel was pressed, a tick shows nothing.
TEST_F(PageRunTest, ItemTickTurnsThroughAllFourCharacters) {
  capture().clear();
  int spinner = 0;
  for (int tick = 0; tick < 9; ++tick) item_timer_tick(page, "Stats: Items", &spinner);
  item_timer_tick(page, nullptr, &spinner);
  std::vector<std::string> shown;
  for (const std::string& e : capture().events)
    if (e.rfind("busy1: ", 0) == 0) shown.push_back(e.substr(7));
  EXPECT_EQ(shown, (std::vector<std::string>{"Stats: Items -", "Stats: Items \\", "Stats: Items |", "Stats: Items /",
                                             "Stats: Items -", "Stats: Items \\", "Stats: Items |", "Stats: Items /",
                                             "Stats: Items -"}));
  ui_user_click(busy_dialog(), BusyId::cancel);
  capture().clear();
  item_timer_tick(page, "Stats: Items", &spinner);
  EXPECT_TRUE(capture().events.empty()) << "a tick after Cancel leaves the box alone";
}

// The report a page hands its operation: the run and the page taken at once; the page given
// back when the operation ends its run, or when the report goes after an operation that never
// showed the busy box, without hiding a box that was never shown.
TEST_F(PageRunTest, PageReportGivesThePageBackEitherWay) {
  capture().clear();
  PageRun run;
  {
    PageReport report(run, page, disable, reenable);
    EXPECT_TRUE(run.running);
    EXPECT_FALSE(ctl_enabled(main_window(), MainId::tool_list));
  }
  EXPECT_FALSE(run.running);
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"disable", "reenable"}));
  EXPECT_EQ(capture().event_index("busy: hide"), -1) << "no box was shown, none is hidden";

  g_calls.clear();
  {
    PageReport report(run, page, disable, reenable);
    ReportTo to(report);
    busy_text(0, "Working");
    EXPECT_TRUE(dialog_visible(busy_dialog()));
    busy_hide();
    EXPECT_FALSE(run.running) << "the operation's end of its run is the page's";
    EXPECT_FALSE(dialog_visible(busy_dialog()));
  }
  EXPECT_EQ(g_calls, (std::vector<std::string>{"disable", "reenable"})) << "given back once";
}

}  // namespace
