// The LAN settings page against simulated devices: scanning (and Cancel between sweeps),
// selection, terminals that share an address, a double-click that makes a terminal the
// device the pages work on, the field and settings checks and the broadcast update.
#include <algorithm>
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
  // The list's product cell: the id behind one blank.
  std::string product_cell(int device) {
    std::string cell = " ";
    cell += product_hex(device);
    return cell;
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
  EXPECT_EQ(list_cell(page, kList, 0, 2), product_cell(2));
  EXPECT_STREQ(list_cell(page, kList, 1, 0), "Device #2");
  EXPECT_STREQ(list_cell(page, kList, 1, 1), "127.0.0.1");
  EXPECT_EQ(list_cell(page, kList, 1, 2), product_cell(0));
  EXPECT_TRUE(fields_enabled());

  // A click beside the rows forgets the selection; a click on a row brings it back.
  ASSERT_TRUE(ui_user_list_click(page, kList, -1));
  EXPECT_FALSE(fields_enabled());
  ASSERT_TRUE(ui_user_list_click(page, kList, 1));
  EXPECT_TRUE(fields_enabled());
}

TEST_F(LanPage, CancelStopsTheScanAtTheNextSweepKeepingWhatAnswered) {
  // Device 2 answers the second sweep with a datagram too short to be a record: the scan logs
  // it while that sweep waits, and Cancel is pressed then.
  kavrosim::Fault short_answer;
  short_answer.command = kScanCommand;
  short_answer.kind = kavrosim::FaultKind::raw_reply;
  short_answer.raw = {'~', 1};
  short_answer.skip = 1;
  short_answer.count = 1;
  sim().add_fault(2, short_answer);
  capture().on_log = [](const std::string& line) {
    if (line == "mp_scan: small response length") ui_user_click(busy_dialog(), BusyId::cancel);
  };
  scan();
  capture().on_log = nullptr;
  EXPECT_TRUE(busy_cancelled());
  EXPECT_FALSE(dialog_visible(busy_dialog()));
  // No further sweep went out once the one under way was over (a busy machine may read the
  // short answer a sweep late).
  const size_t sweeps = requests(0, kScanCommand).size();
  EXPECT_GE(sweeps, 2u);
  EXPECT_LT(sweeps, 8u);
  EXPECT_TRUE(capture().logged("mp_scan: cancelled after " + std::to_string(sweeps) + " of 8 sweeps"));
  // The terminals found so far are listed as after a whole scan, and the page is usable.
  EXPECT_EQ(capture().log.back(), "mp_scan: 3 devices responded");
  ASSERT_EQ(list_row_count(page, kList), kPageDevices);
  EXPECT_TRUE(fields_enabled());
  EXPECT_TRUE(ctl_enabled(page, kScan));
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));
}

TEST_F(LanPage, DoubleClickMakesATerminalTheDeviceThePagesWorkOn) {
  char before[32];
  ctl_get_text(main_window(), MainId::device_ip, before, sizeof before);
  scan();
  capture().clear();
  ASSERT_TRUE(ui_user_list_double_click(page, kList, 1));
  const std::string chosen = list_cell(page, kList, 1, 1);
  char field[32];
  ctl_get_text(main_window(), MainId::device_ip, field, sizeof field);
  EXPECT_EQ(field, chosen);
  EXPECT_EQ(capture().log, std::vector<std::string>{"Device IP set to " + chosen + " (Device #2)"});
  EXPECT_TRUE(capture().boxes.empty());
  EXPECT_TRUE(fields_enabled()) << "the row double-clicked is the one selected";
  // The next page's device_ip reads it.
  ASSERT_TRUE(device_ip());
  EXPECT_EQ(device_address(), ipv4(chosen.c_str()));
  EXPECT_FALSE(ui_user_list_double_click(page, kList, kPageDevices)) << "no row there";
  set_device_ip(before);
}

TEST_F(LanPage, TerminalsSharingAnAddressAreMarkedAndTheirAddressRefused) {
  // Device 2 answers with device 0's address.
  std::vector<uint8_t> record = sim().device_record(2);
  const std::vector<uint8_t> first = sim().device_record(0);
  std::copy(first.begin(), first.begin() + 4, record.begin());
  sim().set_device_record(2, record);
  scan();
  ASSERT_EQ(list_row_count(page, kList), kPageDevices);
  int unique_row = -1;
  std::vector<int> shared_rows;
  for (int r = 0; r < kPageDevices; ++r) {
    const std::string pid = std::string(list_cell(page, kList, r, 2)).substr(1);
    if (pid == product_hex(1)) {
      unique_row = r;
      EXPECT_STREQ(list_cell(page, kList, r, 1), "127.0.0.2");
    } else {
      shared_rows.push_back(r);
      EXPECT_STREQ(list_cell(page, kList, r, 1), "127.0.0.1 DUP") << "row " << r;
    }
  }
  ASSERT_NE(unique_row, -1);
  ASSERT_EQ(shared_rows.size(), 2u);

  // Neither the other terminals' addresses nor the shared one can be given.
  struct Case {
    int row;
    const char* address;
    int holder;  // the row that already has it
  } cases[] = {
      {unique_row, "127.0.0.1", shared_rows[0]},
      {shared_rows[0], "127.0.0.1", shared_rows[1]},
      {shared_rows[1], "127.0.0.2", unique_row},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ui_user_list_click(page, kList, c.row));
    fill(c.address, "255.255.255.0", "127.0.0.254");
    capture().clear();
    ASSERT_TRUE(ui_user_click(page, kUpdate));
    const std::string refusal = "error: Invalid IP address specified: " + std::string(c.address) +
                                " is already the address of Device #" + std::to_string(c.holder + 1) + " in the list";
    EXPECT_EQ(capture().boxes, std::vector<std::string>{refusal});
    EXPECT_TRUE(fields_enabled());
  }
  for (int d = 0; d < kPageDevices; ++d) EXPECT_TRUE(requests(d, kLanCommand).empty());

  // A terminal may keep its own address: the settings go out (the devices refuse them here, so
  // that none keeps a configuration the other tests would count).
  kavrosim::Fault refuse;
  refuse.command = kLanCommand;
  refuse.kind = kavrosim::FaultKind::status_zero;
  for (int d = 0; d < kPageDevices; ++d) sim().add_fault(d, refuse);
  ASSERT_TRUE(ui_user_list_click(page, kList, unique_row));
  fill("127.0.0.2", "255.255.0.0", "127.0.0.254");
  capture().clear();
  ASSERT_TRUE(ui_user_click(page, kUpdate));
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: Failed updating LAN configuration in device.."});
  const auto sent = requests(1, kLanCommand);
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<uint8_t> own = sim().device_record(1);
  EXPECT_TRUE(std::equal(own.begin() + 10, own.end(), sent[0].begin() + 2)) << "named by its product ID";

  // Double-clicking a shared address still fills the Device IP field, and the log warns.
  char before[32];
  ctl_get_text(main_window(), MainId::device_ip, before, sizeof before);
  capture().clear();
  ASSERT_TRUE(ui_user_list_double_click(page, kList, shared_rows[1]));
  EXPECT_EQ(capture().log, std::vector<std::string>{"Device IP set to 127.0.0.1 (Device #" +
                                                    std::to_string(shared_rows[1] + 1) +
                                                    "); another terminal answers at this address too"});
  set_device_ip(before);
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
      // Valid addresses, but no settings a terminal can work with.
      {"127.0.0.20", "255.255.0.255", "127.0.0.254",
       "Invalid MASK specified: 255.255.0.255 is not a network mask (ones from the left, then zeros, as in "
       "255.255.255.0)"},
      {"127.0.0.20", "0.0.0.0", "127.0.0.254",
       "Invalid MASK specified: 0.0.0.0 is not a network mask (ones from the left, then zeros, as in 255.255.255.0)"},
      {"127.0.0.20", "255.255.255.0", "127.0.1.1",
       "Invalid gateway IP address specified: 127.0.1.1 is outside the network of 127.0.0.20 (127.0.0.0 to "
       "127.0.0.255 with mask 255.255.255.0)"},
      {"127.0.0.20", "255.255.255.128", "0x7f.200",
       "Invalid gateway IP address specified: 127.0.0.200 is outside the network of 127.0.0.20 (127.0.0.0 to "
       "127.0.0.127 with mask 255.255.255.128)"},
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
