// The LAN settings page against simulated devices: scanning, selection, the field
// checks and the broadcast update.
#include <cstring>
#include <string>

#include "common/sim_world.h"
#include "pages/page_world.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "resources/lan_ids.h"
#include "services/busy.h"
#include "faces/window/busy_box.h"
#include "shell/shell.h"

namespace {

constexpr int kList = LanId::device_list, kIp = LanId::ip, kMask = LanId::mask, kGateway = LanId::gateway;
constexpr int kUpdate = LanId::update, kScan = LanId::scan;
constexpr int kScanCommand = 0x3C, kLanCommand = 0x3A;

class LanPage : public PageTest {
 protected:
  Dialog* page = nullptr;
  void SetUp() override {
    PageTest::SetUp();
    page = open_page(1);
    ASSERT_NE(page, nullptr);
  }
  bool fields_enabled() {
    bool all = true, any = false;
    for (int id : {kIp, kMask, kGateway, kUpdate}) {
      all = all && ctl_enabled(page, id);
      any = any || ctl_enabled(page, id);
    }
    EXPECT_EQ(all, any) << "the three fields and the button go together";
    return all;
  }
  void scan() { ASSERT_TRUE(ui_user_click(page, kScan)); }
  void fill(const char* ip, const char* mask, const char* gateway) {
    ASSERT_TRUE(ui_user_type(page, kIp, ip));
    ASSERT_TRUE(ui_user_type(page, kMask, mask));
    ASSERT_TRUE(ui_user_type(page, kGateway, gateway));
  }
  std::string product_hex(int device) {
    std::vector<uint8_t> rec = sim().device_record(device);
    std::string hex;
    char b[3];
    for (int i = 10; i < 74; ++i) {
      snprintf(b, sizeof b, "%02X", rec[i]);
      hex += b;
    }
    return hex;
  }
};

TEST_F(LanPage, StartsWithFieldsDisabledAndNoDevices) {
  EXPECT_FALSE(fields_enabled());
  EXPECT_EQ(list_row_count(page, kList), 0);
  EXPECT_EQ(list_column_count(page, kList), 3);
}

TEST_F(LanPage, ScanWithoutDevices) {
  kavrosim::Fault silent;
  silent.command = kScanCommand;
  for (int d = 0; d < kPageDevices; ++d) sim().add_fault(d, silent);
  scan();
  EXPECT_TRUE(capture().logged("mp_scan: 0 devices responded"));
  EXPECT_EQ(list_row_count(page, kList), 0);
  EXPECT_FALSE(fields_enabled());
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list)) << "the tool list is enabled again";
  EXPECT_EQ(capture().log.size(), 1u) << "the page writes no lines of its own";
}

TEST_F(LanPage, ScanListsDevicesInArrivalOrderAndSelectsTheFirst) {
  // Device 0 answers late, so device 2's answer arrives first; device 1 stays silent.
  kavrosim::Fault late;
  late.command = kScanCommand;
  late.kind = kavrosim::FaultKind::late_reply;
  late.delay_ms = 100;  // a few sweeps later, however slow the machine
  sim().add_fault(0, late);
  kavrosim::Fault silent;
  silent.command = kScanCommand;
  sim().add_fault(1, silent);
  scan();
  EXPECT_TRUE(capture().logged("mp_scan: 2 devices responded"));
  ASSERT_EQ(list_row_count(page, kList), 2);
  EXPECT_STREQ(list_cell(page, kList, 0, 0), "Device #1");
  EXPECT_STREQ(list_cell(page, kList, 0, 1), "127.0.0.3");
  EXPECT_EQ(list_cell(page, kList, 0, 2), " " + product_hex(2));
  EXPECT_STREQ(list_cell(page, kList, 1, 0), "Device #2");
  EXPECT_STREQ(list_cell(page, kList, 1, 1), "127.0.0.1");
  EXPECT_EQ(list_cell(page, kList, 1, 2), " " + product_hex(0));
  EXPECT_TRUE(fields_enabled());

  // A click beside the rows forgets the selection; a click on a row brings it back.
  ASSERT_TRUE(ui_user_list_click(page, kList, -1));
  EXPECT_FALSE(fields_enabled());
  ASSERT_TRUE(ui_user_list_click(page, kList, 1));
  EXPECT_TRUE(fields_enabled());
}

TEST_F(LanPage, CancelDuringAScanHidesTheBoxButTheScanRunsOn) {
  later(60, [] { ui_user_click(busy_dialog(), BusyId::cancel); });
  scan();
  EXPECT_TRUE(busy_cancelled());
  EXPECT_FALSE(dialog_visible(busy_dialog()));
  // All eight sweeps went out and every device was listed.
  EXPECT_EQ(requests(0, kScanCommand).size(), 8u);
  EXPECT_EQ(list_row_count(page, kList), kPageDevices);
}

TEST_F(LanPage, FieldChecksStopBeforeAnythingIsSent) {
  scan();
  struct Case {
    const char *ip, *mask, *gateway, *message;
  } cases[] = {
      {"", "255.255.255.0", "127.0.0.254", "No IP specified"},
      {"127.0.0.300", "255.255.255.0", "127.0.0.254", "Invalid IP address specified"},
      {"255.255.255.255", "255.255.255.0", "127.0.0.254", "Invalid IP address specified"},
      {"127.0.0.20", "", "127.0.0.254", "No MASK specified"},
      {"127.0.0.20", "255.255.255.255", "127.0.0.254", "Invalid MASK specified"},
      {"127.0.0.20", "255.255.255.0", "", "No gateway IP address specified"},
      {"127.0.0.20", "255.255.255.0", "10.0.0.300", "Invalid gateway IP address specified"},
  };
  for (const Case& c : cases) {
    fill(c.ip, c.mask, c.gateway);
    capture().clear();
    ASSERT_TRUE(ui_user_click(page, kUpdate));
    EXPECT_EQ(capture().boxes, std::vector<std::string>{std::string("error: ") + c.message}) << c.message;
    EXPECT_TRUE(fields_enabled()) << "the page returns to idle with its inputs kept";
    char kept[32];
    ctl_get_text(page, kIp, kept, sizeof kept);
    EXPECT_STREQ(kept, c.ip);
  }
  for (int d = 0; d < kPageDevices; ++d) EXPECT_TRUE(requests(d, kLanCommand).empty());
}

TEST_F(LanPage, UpdateSendsTheChosenDevicesProductIdByBroadcast) {
  scan();
  ASSERT_TRUE(ui_user_list_click(page, kList, 1));
  std::string chosen_ip = list_cell(page, kList, 1, 1);
  int device = chosen_ip == "127.0.0.1" ? 0 : chosen_ip == "127.0.0.2" ? 1 : 2;
  fill("127.0.0.40", "255.255.0.0", "0x7f.1");
  ASSERT_TRUE(ui_user_click(page, kUpdate));
  EXPECT_EQ(capture().boxes.back(), "info: LAN configuration sent, you need to restart the device");
  kavrosim::Simulator::Actions a = sim().actions(device);
  EXPECT_EQ(a.lan_configs, 1);
  EXPECT_EQ(a.lan_ip, ipv4("127.0.0.40"));
  EXPECT_EQ(a.lan_mask, ipv4("255.255.0.0"));
  EXPECT_EQ(a.lan_gateway, ipv4("127.0.0.1"));
  for (int d = 0; d < kPageDevices; ++d) {
    auto sent = requests(d, kLanCommand);
    ASSERT_EQ(sent.size(), 1u) << "every device hears the broadcast";
    EXPECT_EQ(sent[0].size(), 2u + 76u);
    if (d != device) {
      EXPECT_EQ(sim().actions(d).lan_configs, 0);
    }
  }
  // The list still shows the old address until the next scan.
  EXPECT_EQ(list_cell(page, kList, 1, 1), chosen_ip);
}

TEST_F(LanPage, RefusedUpdateReportsTheFailure) {
  scan();
  kavrosim::Fault refuse;
  refuse.command = kLanCommand;
  refuse.kind = kavrosim::FaultKind::status_zero;
  for (int d = 0; d < kPageDevices; ++d) sim().add_fault(d, refuse);
  fill("127.0.0.40", "255.255.255.0", "127.0.0.1");
  capture().clear();
  ASSERT_TRUE(ui_user_click(page, kUpdate));
  ASSERT_EQ(capture().events.size(), 2u);
  EXPECT_EQ(capture().events[0], "log: -- Failed setting LAN configuration (err:0)");
  EXPECT_EQ(capture().events[1], "error: Failed updating LAN configuration in device..");
}

}  // namespace
