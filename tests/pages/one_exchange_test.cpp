// The transport carries one exchange at a time: a page switch asked for while a page's
// periodic request waits on the device happens once that request is over, never inside it.
#include <string>
#include <vector>

#include "common/window.h"
#include "pages/page_world.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "services/stop.h"
#include "shell/shell.h"

namespace {

constexpr int kDiagsPage = 8, kJournalPage = 9;
constexpr int kDevice = 2;  // 127.0.0.3
constexpr int kReadClock = 0x48;

class OneExchange : public PageTest {};

TEST_F(OneExchange, APageSwitchDuringTheClockReadWaitsForItsEnd) {
  set_device_ip("127.0.0.3");
  open_page(kDiagsPage);
  sim().clear_requests(kDevice);
  kavrosim::Fault lost;  // the next clock read needs a second try
  lost.command = kReadClock;
  lost.count = 1;
  sim().add_fault(kDevice, lost);
  static bool clicked, waiting_when_clicked;
  clicked = waiting_when_clicked = false;
  capture().on_log = [](const std::string& line) {
    if (clicked || line != "mp_request(127.0.0.3): timeout, retying") return;
    clicked = true;
    waiting_when_clicked = device_wait_active();
    ui_user_list_click(main_window(), MainId::tool_list, kJournalPage);
  };
  run_for(2500);  // a clock tick, its lost try and the retry
  run_for(1500);  // and time for another tick, had the Hardware tests page stayed
  capture().on_log = nullptr;
  ASSERT_TRUE(clicked) << "the clock read never needed a second try";
  EXPECT_TRUE(waiting_when_clicked);
  EXPECT_EQ(current_page(), kJournalPage) << "the click is carried out, not lost";
  EXPECT_EQ(list_selected(main_window(), MainId::tool_list), kJournalPage);
  // Between the two tries of the clock read nothing else went to the device.
  std::vector<int> order;
  for (const auto& r : sim().requests(kDevice))
    if (r.bytes.size() >= 2) order.push_back(r.bytes[1]);
  size_t first = 0;
  while (first < order.size() && order[first] != kReadClock) ++first;
  ASSERT_LT(first + 1, order.size());
  EXPECT_EQ(order[first + 1], kReadClock) << "the retry follows the lost try";
  // The switch came once the read was over: the clock stopped there, and whatever the
  // E-Journal page asked for (its index, when this switch creates it) came after.
  for (size_t k = first + 2; k < order.size(); ++k) EXPECT_NE(order[k], kReadClock) << "the clock read on";
  EXPECT_FALSE(capture().logged("mp_request(127.0.0.3): failed, another request is out"));
}

}  // namespace
