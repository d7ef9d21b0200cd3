// The Hardware tests page and the jumper reset request against a simulated device: the SD
// pattern and its failures, the clock display and setting, the COM loopback counters, the
// print and buzzer tests, the timers, clicks that arrive while a tick's exchange is out,
// and the option byte of the reset request.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "link/link_settings.h"
#include "ops/clock.h"
#include "ops/com_test.h"
#include "pages/page_world.h"
#include "platform/ui/ui.h"
#include "resources/diags_ids.h"
#include "resources/kavrotool_ids.h"
#include "shell/shell.h"

namespace {

constexpr int kDiagsPage = 8;
constexpr int kDevice = 1;  // 127.0.0.2
constexpr const char* kDeviceIp = "127.0.0.2";
constexpr int kWriteBlock = 0x44, kReadBlock = 0x43, kReadClock = 0x48, kWriteClock = 0x49;
constexpr int kComReceive = 0x4A, kComSend = 0x4B, kComFlush = 0x4C, kPrint = 0x4D, kDisable = 0x4E;
constexpr int kJumper = 0x54, kBuzzer = 0x57;
constexpr const char* kNoClock = "- - - - - - - - - - - -";
constexpr int kTestButtons[8] = {DiagsId::com_button[0], DiagsId::com_button[1], DiagsId::com_button[2],
                                 DiagsId::com_button[3], DiagsId::test_sd,       DiagsId::clock_setup,
                                 DiagsId::print_test,    DiagsId::buzzer_test};

using namespace DiagsId;

kavrosim::Fault fault(int command, kavrosim::FaultKind kind, int count = -1) {
  kavrosim::Fault f;
  f.command = command;
  f.kind = kind;
  f.count = count;
  return f;
}

std::string text_of(Dialog* dlg, int id) {
  char buf[128];
  ctl_get_text(dlg, id, buf, sizeof buf);
  return buf;
}

unsigned long counter(Dialog* dlg, int id) { return std::stoul(text_of(dlg, id)); }

// Runs the program until pred holds or ms have passed; whether it holds.
bool run_until(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ui_run_for(10);
  }
  return true;
}

class DiagsPage : public PageTest {
 protected:
  Dialog* page = nullptr;

  void SetUp() override {
    PageTest::SetUp();
    set_device_ip(kDeviceIp);
    page = open_page(kDiagsPage);
    ASSERT_NE(page, nullptr);
    for (int p = 1; p <= 4; ++p) sim().set_com_loopback(kDevice, p, false);
  }
  void TearDown() override {
    capture().on_log = nullptr;
    capture().on_modal = nullptr;
    sim().clear_faults(kDevice);
    // A test that failed half-way must not leave a COM test running for the next one.
    for (int p = 0; p < 4; ++p)
      if (text_of(page, com_button[p]).rfind("Stop", 0) == 0) {
        set_device_ip(kDeviceIp);
        ui_user_click(page, com_button[p]);
      }
    PageTest::TearDown();
  }

  void click(int id) {
    capture().clear();
    sim().clear_requests(kDevice);
    ASSERT_TRUE(ui_user_click(page, id)) << id;
  }
  std::vector<int> command_order() {
    std::vector<int> out;
    for (const auto& r : sim().requests(kDevice)) out.push_back(r.bytes[1]);
    return out;
  }
  int log_index(const std::string& text) { return capture().event_index("log: " + text); }
  std::vector<std::pair<uint32_t, int>> halves(int command) {
    std::vector<std::pair<uint32_t, int>> out;
    for (const auto& r : requests(kDevice, command)) {
      std::pair<uint32_t, int> h{r[2] | r[3] << 8 | r[4] << 16 | uint32_t(r[5]) << 24, r[6]};
      if (out.empty() || out.back() != h) out.push_back(h);
    }
    return out;
  }
  void expect_page_usable() {
    for (int id : kTestButtons) EXPECT_TRUE(ctl_enabled(page, id)) << id;
    EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));
  }
};

uint8_t sd_byte(int i, int k) { return uint8_t(7 * i + k + 13); }

TEST_F(DiagsPage, SdTestWritesThePatternToTheEightBlocksAndVerifiesIt) {
  click(test_sd);
  for (int i = 0; i < 8; ++i) {
    std::vector<uint8_t> b = sim().block(kDevice, 0x1FF0 + i);
    ASSERT_EQ(b.size(), 512u);
    for (int k = 0; k < 512; ++k) ASSERT_EQ(b[k], sd_byte(i, k)) << "block " << i << " byte " << k;
  }
  EXPECT_EQ(sim().block(kDevice, 0x1FF0)[0], 13);
  EXPECT_EQ(sim().block(kDevice, 0x1FF0)[243], 0);
  EXPECT_EQ(sim().block(kDevice, 0x1FF7)[0], 62);
  // Both halves of each block, in order; a try sent again after a slow reply counts once.
  std::vector<std::pair<uint32_t, int>> want;
  for (uint32_t b = 0x1FF0; b <= 0x1FF7; ++b) want.insert(want.end(), {{b, 0}, {b, 1}});
  EXPECT_EQ(halves(kWriteBlock), want);
  EXPECT_EQ(halves(kReadBlock), want);

  const int writing = log_index("Writting test blocks.."), verifying = log_index("Verifying test blocks..");
  const int ok = log_index("SD write/verify test OK");
  ASSERT_NE(writing, -1);
  EXPECT_LT(writing, verifying);
  EXPECT_LT(verifying, ok);
  EXPECT_EQ(capture().event_index("info: SD write/verify test OK"), ok + 1);
  // The busy box stood while the device was asked, and was gone before the result.
  EXPECT_LT(capture().event_index("busy0: Testing SD media. Please wait..."), writing);
  EXPECT_LT(capture().event_index("busy: hide"), ok);
  expect_page_usable();
}

TEST_F(DiagsPage, SdTestStopsAtItsFirstFailureWithItsText) {
  std::vector<uint8_t> zeros{0x7E, 0x01};
  zeros.resize(2 + 256, 0);
  struct Case {
    int command;
    kavrosim::Fault fault;
    const char* text;
    size_t writes, reads;  // halves written and read before the test stopped
  } cases[] = {
      {kWriteBlock, fault(kWriteBlock, kavrosim::FaultKind::status_zero, 1), "Error writting to SD block", 1, 0},
      // every try of block 0x1FF0's low half lost
      {kReadBlock, fault(kReadBlock, kavrosim::FaultKind::no_answer, -1), "Error reading from SD block", 16, 1},
      // block 0x1FF0 reads back right; 0x1FF1 is read whole, then compared
      {kReadBlock, fault(kReadBlock, kavrosim::FaultKind::raw_reply, 1), "Verify error: contents do not match", 16, 4},
  };
  cases[2].fault.raw = zeros;
  // The first block reads back right, the second's low half does not. A block's two halves
  // hold the same bytes here, so the high half's reply repeats the low half's and is asked
  // for again: three reads of block 0x1FF0 before the faulty one.
  cases[2].fault.skip = 3;
  for (const Case& c : cases) {
    sim().clear_faults(kDevice);
    sim().add_fault(kDevice, c.fault);
    click(test_sd);
    const int line = log_index(c.text);
    ASSERT_NE(line, -1) << c.text;
    EXPECT_EQ(capture().event_index(std::string("error: ") + c.text), line + 1);
    EXPECT_EQ(capture().boxes.size(), 1u) << c.text;
    EXPECT_FALSE(capture().logged("SD write/verify test OK"));
    EXPECT_EQ(halves(kWriteBlock).size(), c.writes) << c.text;
    EXPECT_EQ(halves(kReadBlock).size(), c.reads) << c.text;
    EXPECT_EQ(capture().logged("Verifying test blocks.."), c.command == kReadBlock) << c.text;
    expect_page_usable();
  }
}

TEST_F(DiagsPage, ClockDisplayShowsTheDeviceClockOrDashes) {
  struct Case {
    kavrosim::Fault fault;
    const char* shown;
  } cases[] = {
      {fault(kReadClock, kavrosim::FaultKind::raw_reply), "05-03-2031  14:07:09"},
      {fault(kReadClock, kavrosim::FaultKind::no_answer), kNoClock},
  };
  cases[0].fault.raw = {0x7E, 0x01, 5, 3, 31, 14, 7, 9};
  for (const Case& c : cases) {
    sim().clear_faults(kDevice);
    sim().add_fault(kDevice, c.fault);
    ctl_set_text(page, clock_display, "");
    EXPECT_TRUE(run_until([&] { return text_of(page, clock_display) == c.shown; }, 2500)) << c.shown;
  }
  EXPECT_TRUE(capture().logged("-- Failed reading rtc (err:0)"));
  EXPECT_TRUE(capture().boxes.empty()) << "the display never asks the user anything";
}

TEST_F(DiagsPage, ClockDisplayFollowsTheTypedAddressAndSkipsWithoutOne) {
  set_device_ip("127.0.0.3");
  sim().clear_requests(kDevice);
  sim().clear_requests(2);
  EXPECT_TRUE(run_until([&] { return !requests(2, kReadClock).empty(); }, 2500));
  EXPECT_TRUE(requests(kDevice, kReadClock).empty());

  for (const char* bad : {"", "127.0.0.300"}) {
    set_device_ip(bad);
    capture().clear();
    sim().clear_requests(2);
    ui_run_for(1300);
    EXPECT_TRUE(requests(2, kReadClock).empty()) << bad;
    EXPECT_TRUE(capture().log.empty()) << "a tick without an address is skipped silently";
    EXPECT_TRUE(capture().boxes.empty());
  }
  set_device_ip(kDeviceIp);
  EXPECT_TRUE(run_until([&] { return !requests(kDevice, kReadClock).empty(); }, 2500));
}

// A terminal that does not answer the clock's reads: they go on, but the "Contacting" box
// comes once a visit of the page, and the transport's hint once while the reads at one
// address go unanswered.
TEST_F(DiagsPage, AnUnansweredClockIsToldOnceWhileItStaysSilent) {
  struct Restore {
    ~Restore() {
      link_settings().time_scale = 0.05;
      sim().clear_faults(2);
      set_device_ip_text(kDeviceIp);
    }
    static void set_device_ip_text(const char* ip) { ctl_set_text(main_window(), MainId::device_ip, ip); }
  } restore;
  link_settings().time_scale = 0.2;  // tries of 400 ms: each read waits past the box's 500 ms
  const auto contacting = [](const std::string& ip) {
    return int(std::count(capture().events.begin(), capture().events.end(), "busy0: Contacting " + ip + "..."));
  };
  const auto hints = [](const std::string& ip) {
    return capture().count_log("No answer from " + ip + ". Check the Device IP field, the cable and that the device is on.");
  };
  const auto failed_reads = [](const std::string& ip) {
    return capture().count_log("mp_request(" + ip + "): failed, out of retries");
  };
  const kavrosim::Fault silent = fault(kReadClock, kavrosim::FaultKind::no_answer);

  sim().add_fault(kDevice, silent);
  capture().clear();
  ASSERT_TRUE(run_until([&] { return failed_reads(kDeviceIp) >= 2; }, 8000));
  EXPECT_EQ(contacting(kDeviceIp), 1);
  EXPECT_EQ(hints(kDeviceIp), 1);
  EXPECT_EQ(text_of(page, clock_display), kNoClock);

  // An answered read ends the silence: the next unanswered one is told again, without a box.
  sim().clear_faults(kDevice);
  ASSERT_TRUE(run_until([&] { return text_of(page, clock_display) != kNoClock; }, 4000));
  sim().add_fault(kDevice, silent);
  capture().clear();
  ASSERT_TRUE(run_until([&] { return failed_reads(kDeviceIp) >= 1; }, 4000));
  EXPECT_EQ(contacting(kDeviceIp), 0);
  EXPECT_EQ(hints(kDeviceIp), 1);

  // Another terminal typed in is silent on its own account.
  sim().add_fault(2, silent);
  set_device_ip("127.0.0.3");
  capture().clear();
  ASSERT_TRUE(run_until([&] { return failed_reads("127.0.0.3") >= 1; }, 4000));
  EXPECT_EQ(hints("127.0.0.3"), 1);
  EXPECT_EQ(contacting("127.0.0.3"), 0);

  // The next visit of the page puts the box up again; the silence goes on, told already.
  open_page(0);
  open_page(kDiagsPage);
  capture().clear();
  ASSERT_TRUE(run_until([&] { return failed_reads("127.0.0.3") >= 1; }, 4000));
  EXPECT_EQ(contacting("127.0.0.3"), 1);
  EXPECT_EQ(hints("127.0.0.3"), 0);
  EXPECT_TRUE(capture().boxes.empty());
}

TEST_F(DiagsPage, HidingThePageStopsTheClockAndShowingItStartsItAgain) {
  open_page(0);
  sim().clear_requests(kDevice);
  ui_run_for(1500);
  EXPECT_TRUE(requests(kDevice, kReadClock).empty());
  open_page(kDiagsPage);
  EXPECT_TRUE(run_until([&] { return !requests(kDevice, kReadClock).empty(); }, 1500));
}

TEST(DiagsClockRecord, TakesDayMonthYearLess2000AndTheTime) {
  struct Case {
    int year, month, day, hour, minute, second;
    std::vector<uint8_t> record;
  } cases[] = {
      {2031, 3, 5, 14, 7, 9, {5, 3, 31, 14, 7, 9}},
      {2000, 12, 31, 23, 59, 58, {31, 12, 0, 23, 59, 58}},
      {2256, 1, 1, 0, 0, 0, {1, 1, 0, 0, 0, 0}},  // only the low 8 bits of the year travel
  };
  for (const Case& c : cases) {
    tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    uint8_t record[6];
    clock_record_from(t, record);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 6), c.record) << c.year;
  }
}

std::vector<uint8_t> local_record() {
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  uint8_t r[6];
  clock_record_from(t, r);
  return std::vector<uint8_t>(r, r + 6);
}

TEST_F(DiagsPage, SetupFromPcSendsThePcLocalTime) {
  const std::vector<uint8_t> before = local_record();
  click(clock_setup);
  const std::vector<uint8_t> after = local_record();
  auto sent = requests(kDevice, kWriteClock);
  ASSERT_EQ(sent.size(), 1u);
  std::vector<uint8_t> record(sent[0].begin() + 2, sent[0].end());
  EXPECT_TRUE(record == before || record == after);
  const int line = log_index("RTC updated OK");
  ASSERT_NE(line, -1);
  EXPECT_EQ(capture().event_index("info: RTC updated OK"), line + 1);
  expect_page_usable();

  sim().add_fault(kDevice, fault(kWriteClock, kavrosim::FaultKind::status_zero));
  click(clock_setup);
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: Failed updating RTC"});
  EXPECT_TRUE(capture().logged("-- Failed writting rtc (err:0)"));
  EXPECT_FALSE(capture().logged("RTC updated OK"));
  expect_page_usable();
}

TEST_F(DiagsPage, PrintAndBuzzerTestsReportWhatTheDeviceDid) {
  struct Case {
    int button, command;
    bool refuse;
    std::vector<std::string> logged;  // in order
    std::string box;
  } cases[] = {
      {print_test, kPrint, false, {"Test printout sent OK"}, "info: Test printout sent OK"},
      {print_test, kPrint, true, {"-- Failed issuing print test (err:0)"}, "error: Failed issuing test printout"},
      {buzzer_test, kBuzzer, false, {"---> Buzzer test", "Buzzer Beep"}, "info: ((( Beep )))"},
      {buzzer_test, kBuzzer, true, {"---> Buzzer test", "-- Buzzer test failed (err:0)"}, "error: Buzzer test failed"},
  };
  for (const Case& c : cases) {
    sim().clear_faults(kDevice);
    if (c.refuse) sim().add_fault(kDevice, fault(c.command, kavrosim::FaultKind::status_zero));
    const auto acted = sim().actions(kDevice);
    click(c.button);
    const auto now = sim().actions(kDevice);
    const int done = c.command == kPrint ? now.print_test - acted.print_test : now.buzzer - acted.buzzer;
    EXPECT_EQ(done, c.refuse ? 0 : 1) << c.box;
    EXPECT_EQ(capture().boxes, std::vector<std::string>{c.box});
    int last = -1;
    for (const std::string& line : c.logged) {
      const int at = log_index(line);
      EXPECT_GT(at, last) << line;
      last = at;
    }
    if (!c.refuse) {
      EXPECT_EQ(capture().event_index(c.box), last + 1) << "the box follows its log line";
    }
    EXPECT_NE(capture().event_index("busy: hide"), -1);
    expect_page_usable();
  }
}

class DiagsCom : public DiagsPage {
 protected:
  void start(int port) {
    click(com_button[port - 1]);
    ASSERT_EQ(text_of(page, com_button[port - 1]), "Stop COM" + std::to_string(port));
  }
  void stop(int port) {
    capture().clear();
    ASSERT_TRUE(ui_user_click(page, com_button[port - 1]));
  }
  // The stop's line, with the counts the port's labels show.
  std::string stopped_line(int port) {
    return "COM" + std::to_string(port) + " test stopped: TX " + text_of(page, com_tx[port - 1]) + ", RX " +
           text_of(page, com_rx[port - 1]);
  }
  std::vector<std::vector<uint8_t>> sent_chunks(int port) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : requests(kDevice, kComSend))
      if (r[2] == port) out.emplace_back(r.begin() + 4, r.end());
    return out;
  }
};

TEST_F(DiagsCom, WithoutALoopbackTxGoesTo32AndTheTestWaitsToReceive) {
  start(2);
  EXPECT_TRUE(capture().logged("Device handler disabled for COM test"));
  EXPECT_TRUE(capture().logged("COM test started"));
  EXPECT_TRUE(sim().actions(kDevice).devices_disabled);
  for (int id : kTestButtons) EXPECT_EQ(ctl_enabled(page, id), id == com_button[1]) << id;
  EXPECT_FALSE(ctl_enabled(main_window(), MainId::tool_list));

  ui_run_for(800);
  EXPECT_EQ(text_of(page, com_tx[1]), "32");
  EXPECT_EQ(text_of(page, com_rx[1]), "0");
  EXPECT_EQ(sent_chunks(2).size(), 1u) << "nothing came back, so it keeps receiving";
  EXPECT_GE(requests(kDevice, kComReceive).size(), 3u);
  EXPECT_EQ(sim().com_output(kDevice, 2).size(), 32u);

  // The reset request would end the test's busy flag and talk in the middle of its ticks.
  bool opened = false;
  capture().on_modal = [&](Dialog* d) {
    opened = true;
    dialog_end(d, 2);
  };
  capture().clear();
  ASSERT_TRUE(ui_user_click(page, jumper_request));
  EXPECT_FALSE(opened);
  EXPECT_TRUE(capture().logged("Jumper reset request: stop the running test first"));

  stop(2);
  EXPECT_TRUE(capture().logged("Device handler re-enabled"));
  EXPECT_EQ(capture().log.back(), "COM2 test stopped: TX 32, RX 0");
  EXPECT_FALSE(sim().actions(kDevice).devices_disabled);
  EXPECT_EQ(text_of(page, com_button[1]), "Test COM2");
  EXPECT_EQ(text_of(page, com_tx[1]), "32") << "the counters keep their values after the stop";
  expect_page_usable();
  sim().clear_requests(kDevice);
  ui_run_for(300);
  EXPECT_TRUE(requests(kDevice, kComReceive).empty() && requests(kDevice, kComSend).empty());
}

TEST_F(DiagsCom, WithALoopbackBothCountersMoveTogetherAndThePatternAdvancesOncePerCycle) {
  sim().set_com_loopback(kDevice, 3, true);
  start(3);
  // Stop between two cycles, when everything sent has come back.
  ASSERT_TRUE(run_until([&] { return counter(page, com_rx[2]) >= 96 && counter(page, com_tx[2]) == counter(page, com_rx[2]); }, 4000));
  stop(3);
  const unsigned long n = counter(page, com_tx[2]) / 32;
  EXPECT_EQ(counter(page, com_tx[2]), 32 * n);
  EXPECT_EQ(counter(page, com_rx[2]), 32 * n);
  EXPECT_EQ(capture().log.back(), stopped_line(3)) << "the log keeps what the labels show";
  auto chunks = sent_chunks(3);
  ASSERT_EQ(chunks.size(), n);
  for (size_t j = 0; j < chunks.size(); ++j) {
    ASSERT_EQ(chunks[j].size(), 32u);
    for (uint8_t b : chunks[j]) ASSERT_EQ(b, uint8_t(chunks[0][0] + j)) << "cycle " << j;
  }

  // The pattern lives as long as the program: the next test goes on from it, and a test
  // on another port starts its counters from 0.
  const uint8_t next = uint8_t(chunks.back()[0] + 1);
  sim().set_com_loopback(kDevice, 1, true);
  start(1);
  EXPECT_EQ(text_of(page, com_tx[2]), "0");
  ASSERT_TRUE(run_until([&] { return counter(page, com_rx[0]) >= 32; }, 2000));
  stop(1);
  EXPECT_EQ(capture().log.back(), stopped_line(1));
  EXPECT_EQ(sent_chunks(1).at(0), std::vector<uint8_t>(32, next));
}

TEST(DiagsComCount, BytesWithinOneOfThePatternCountAndEvery32ndMovesThePatternOn) {
  struct Case {
    uint32_t rx;
    uint8_t pattern;
    std::vector<uint8_t> bytes;
    uint32_t rx_after;
    uint8_t pattern_after;
  } cases[] = {
      {0, 7, std::vector<uint8_t>(32, 7), 32, 8},
      {0, 7, {6, 8, 5, 9}, 2, 7},
      {0, 0, {0, 1, 255}, 2, 0},  // compared as integers: 255 is not next to 0
      {0, 255, {254, 255, 0}, 2, 255},
      {30, 9, {9, 9, 9}, 33, 10},
      {32, 4, {100, 100}, 32, 6},  // at a multiple of 32 even an unmatched byte moves it on
  };
  for (const Case& c : cases) {
    uint32_t rx = c.rx;
    uint8_t pattern = c.pattern;
    com_count_received(c.bytes.data(), int(c.bytes.size()), &rx, &pattern);
    EXPECT_EQ(rx, c.rx_after) << int(c.pattern);
    EXPECT_EQ(pattern, c.pattern_after) << int(c.pattern);
  }
}

TEST_F(DiagsCom, StopReEnablesTheDeviceEvenAfterAFailedStartAndNoTickTalksMeanwhile) {
  sim().add_fault(kDevice, fault(kDisable, kavrosim::FaultKind::status_zero, 1));
  sim().add_fault(kDevice, fault(kComFlush, kavrosim::FaultKind::status_zero, 1));
  sim().set_com_loopback(kDevice, 2, true);
  start(2);
  EXPECT_FALSE(capture().logged("Device handler disabled for COM test"));
  EXPECT_TRUE(capture().logged("-- Failed disabling devices (err:0)"));
  EXPECT_TRUE(capture().logged("-- Failed flushing com port (err:0)"));
  EXPECT_TRUE(capture().logged("COM test started"));
  ASSERT_TRUE(run_until([&] { return counter(page, com_rx[1]) >= 32; }, 2000));

  // The re-enable takes two lost tries; the 100 ms ticks must not come in between.
  sim().add_fault(kDevice, fault(kDisable, kavrosim::FaultKind::no_answer, 2));
  sim().clear_requests(kDevice);
  stop(2);
  auto disables = requests(kDevice, kDisable);
  ASSERT_EQ(disables.size(), 3u);
  for (const auto& d : disables) EXPECT_EQ(d.at(2), 1);
  for (int code : command_order()) EXPECT_EQ(code, kDisable);
  EXPECT_TRUE(capture().logged("Device handler re-enabled"));
  EXPECT_EQ(capture().log.back(), stopped_line(2));
}

TEST_F(DiagsCom, AnEmptiedAddressFreezesTheCountersAndKeepsTheTestRunning) {
  sim().set_com_loopback(kDevice, 4, true);
  start(4);
  ASSERT_TRUE(run_until([&] { return counter(page, com_rx[3]) >= 32; }, 2000));
  set_device_ip("");
  ui_run_for(150);  // a tick whose exchange was out finishes
  const std::string tx = text_of(page, com_tx[3]), rx = text_of(page, com_rx[3]);
  sim().clear_requests(kDevice);
  ui_run_for(600);
  EXPECT_EQ(text_of(page, com_tx[3]), tx);
  EXPECT_EQ(text_of(page, com_rx[3]), rx);
  EXPECT_TRUE(requests(kDevice, kComSend).empty() && requests(kDevice, kComReceive).empty());

  stop(4);
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: No device IP specified"});
  EXPECT_TRUE(capture().logged("No device IP specified"));
  EXPECT_EQ(text_of(page, com_button[3]), "Stop COM4") << "the test keeps running";
  EXPECT_TRUE(requests(kDevice, kDisable).empty());

  set_device_ip(kDeviceIp);
  const unsigned long frozen = counter(page, com_rx[3]);
  EXPECT_TRUE(run_until([&] { return counter(page, com_rx[3]) > frozen; }, 2000));
  stop(4);
  EXPECT_EQ(text_of(page, com_button[3]), "Test COM4");
}

// A click that arrives while a tick's own command waits for the device is carried out
// when that command is back, never inside its wait.
TEST_F(DiagsCom, AClickDuringATicksExchangeWaitsForItsEnd) {
  struct Case {
    int tick_command;  // the tick whose exchange is out
    int button;
    int clicked_command;  // what the click sends first
  } cases[] = {
      {kReadClock, buzzer_test, kBuzzer},
      {kReadClock, test_sd, kWriteBlock},
      {kComSend, com_button[1], kDisable},
  };
  for (const Case& c : cases) {
    sim().clear_faults(kDevice);
    if (c.tick_command == kComSend) start(2);
    sim().add_fault(kDevice, fault(c.tick_command, kavrosim::FaultKind::no_answer, 3));
    capture().clear();
    sim().clear_requests(kDevice);
    bool held_page = false;
    int button = c.button;
    capture().on_log = [&](const std::string& line) {
      if (line.find("timeout, retying") == std::string::npos || button == 0) return;
      EXPECT_TRUE(ui_user_click(page, button));
      button = 0;
      held_page = !ctl_enabled(page, c.button) && !ctl_enabled(main_window(), MainId::tool_list);
    };
    ASSERT_TRUE(run_until([&] { return button == 0 && !requests(kDevice, c.clicked_command).empty(); }, 4000))
        << c.clicked_command;
    capture().on_log = nullptr;
    EXPECT_TRUE(held_page) << "the page waits with the click";
    EXPECT_NE(capture().event_index("busy1: Waiting for the device to answer.."), -1);
    // Every try of the tick's read came before the click's first request.
    std::vector<int> order = command_order();
    int tries = 0;
    for (int code : order) {
      if (code == c.clicked_command) break;
      if (code == c.tick_command) ++tries;
    }
    // Three tries lost: the exchange ends with them, or, for a read that is safe to send
    // again to a terminal that answered before, with its fourth, answered; the COM send
    // keeps its three tries.
    EXPECT_GE(tries, 3) << c.clicked_command;
    EXPECT_LE(tries, c.tick_command == kReadClock ? 4 : 3) << c.clicked_command;
    ASSERT_TRUE(run_until([&] { return ctl_enabled(page, kTestButtons[4]); }, 4000));
    const std::string result = c.button == buzzer_test ? "info: ((( Beep )))"
                               : c.button == test_sd   ? "info: SD write/verify test OK"
                                                       : "log: " + stopped_line(2);
    EXPECT_NE(capture().event_index(result), -1) << result;
  }
}

class DiagsJumper : public DiagsPage {
 protected:
  // Opens the request, clicks ids in it, then "Set request"; whether the dialog opened.
  bool request(std::vector<int> clicks, int tries = 1) {
    bool opened = false;
    capture().on_modal = [&](Dialog* d) {
      opened = true;
      EXPECT_FALSE(ctl_checked(d, JpemuId::ram_clear));
      for (int id : {JpemuId::keep_storage, JpemuId::default_records, JpemuId::demo_records})
        EXPECT_FALSE(ctl_checked(d, id)) << "every opening starts with nothing chosen";
      for (int id : clicks) EXPECT_TRUE(ui_user_click(d, id)) << id;
      for (int t = 0; t < tries && !dialog_ended(d); ++t) EXPECT_TRUE(ui_user_click(d, JpemuId::set_request));
      if (!dialog_ended(d)) ui_user_click(d, JpemuId::cancel);
    };
    click(jumper_request);
    capture().on_modal = nullptr;
    return opened;
  }
  std::vector<int> sent() {
    std::vector<int> out;
    for (const auto& r : requests(kDevice, kJumper)) out.push_back(r.at(2));
    return out;
  }
};

TEST_F(DiagsJumper, TheOptionByteFollowsTheCheckBoxAndTheRadioButtons) {
  using namespace JpemuId;
  struct Case {
    std::vector<int> clicks;
    int byte;
  } cases[] = {
      {{}, 0x00},
      {{ram_clear, demo_records}, 0x07},
      {{ram_clear, demo_records, keep_storage}, 0x01},
      {{demo_records, default_records}, 0x02},
      {{ram_clear, default_records}, 0x03},
      {{demo_records, ram_clear, ram_clear}, 0x06},  // unchecking clears bit 0 only
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(request(c.clicks));
    EXPECT_EQ(sent(), std::vector<int>{c.byte});
    EXPECT_EQ(sim().actions(kDevice).last_jumper, c.byte);
    EXPECT_EQ(capture().boxes, std::vector<std::string>{"info: Request for reset done. Power up device to execute"});
  }
}

TEST_F(DiagsJumper, AFailedRequestKeepsTheDialogAndItsChoices) {
  sim().add_fault(kDevice, fault(kJumper, kavrosim::FaultKind::no_answer, 3));
  // While the request waits, the choices cannot change under the byte being sent.
  int refused = 0;
  capture().on_log = [&](const std::string& line) {
    if (line.find("timeout, retying") != std::string::npos && !ui_user_click(ui_modal_top(), JpemuId::ram_clear))
      ++refused;
  };
  ASSERT_TRUE(request({JpemuId::ram_clear, JpemuId::demo_records}, 2));
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"error: Failed requesting reset..",
                                                       "info: Request for reset done. Power up device to execute"}));
  EXPECT_TRUE(capture().logged("-- Failed sending JP request (err:0)"));
  EXPECT_EQ(sent(), (std::vector<int>{0x07, 0x07, 0x07, 0x07}));
}

TEST_F(DiagsJumper, CancelSendsNothingAndTheClockDisplayGoesOn) {
  sim().clear_requests(kDevice);
  bool opened = false;
  capture().on_modal = [&](Dialog* d) {
    opened = true;
    ui_user_click(d, JpemuId::ram_clear);
    // While the request is open the clock display keeps off the device.
    sim().clear_requests(kDevice);
    ui_run_for(1300);
    EXPECT_TRUE(requests(kDevice, kReadClock).empty());
    ui_user_click(d, JpemuId::cancel);
  };
  click(jumper_request);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(run_until([&] { return !requests(kDevice, kReadClock).empty(); }, 2500));

  opened = false;
  set_device_ip("");
  click(jumper_request);
  EXPECT_FALSE(opened) << "no address, no dialog";
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: No device IP specified"});
}

}  // namespace
