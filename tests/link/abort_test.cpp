// Closing the main window during a wait: mp_request and mp_scan give up at once and
// say nothing more; after it, nothing is sent and no box opens. The abort flag is
// process-wide and never cleared, so each case runs in a child process of its own (a
// death test re-running this binary), where the flag dies with the child and cannot
// spoil the tests after it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/capture.h"
#include "link/commands.h"
#include "link/link_settings.h"
#include "link/mp.h"
#include "link_world.h"
#include "platform/ui/automation.h"
#include "platform/ui/loop.h"
#include "shell/shell.h"
#include "services/stop.h"
#include "services/boxes.h"

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Ends the child: exit code 0 when every expectation held, else 1 with the reasons on
// stderr, which the parent's EXPECT_EXIT prints.
[[noreturn]] void finish(const std::string& problems) {
  if (!problems.empty()) fprintf(stderr, "%s", problems.c_str());
  fflush(stderr);
  std::_Exit(problems.empty() ? 0 : 1);
}

std::string lines_other_than(const std::vector<std::string>& log,
                             const std::vector<std::string>& expected) {
  if (log == expected) return "";
  std::string out = "log was:\n";
  for (const std::string& l : log) out += "  " + l + "\n";
  return out;
}

kavrosim::Fault silent() {
  kavrosim::Fault f;
  f.command = -1;
  f.kind = kavrosim::FaultKind::no_answer;
  return f;
}

// A log seam that pulls the abort flag the moment the first retry line is written.
std::vector<std::string> g_rows;
void abort_on_retry(const char* text) {
  g_rows.emplace_back(text);
  if (g_rows.back() == "mp_request(127.0.0.5): timeout, retying") request_abort();
}

}  // namespace

class MpAbort : public LinkTest {
 protected:
  void SetUp() override {
    // Re-executing the binary gives the child a fresh process image: no simulator
    // thread and no endpoint are inherited from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LinkTest::SetUp();
  }
};

TEST_F(MpAbort, TimerDuringARequestEndsItAtOnceAndSilently) {
  EXPECT_EXIT(
      {
        link_settings().time_scale = 1.0;
        sim().add_fault(kDev5, silent());
        ui_call_after(300, [] { request_abort(); });
        const auto start = Clock::now();
        const bool ok = mp_request(ip("127.0.0.5"), 0x4D, nullptr, 0).ok;
        const long long ms = ms_since(start);
        std::string problems;
        if (ok) problems += "mp_request returned true\n";
        if (!abort_requested()) problems += "the timer never fired during the wait\n";
        if (ms >= 1900) problems += "took " + std::to_string(ms) + " ms: the try ran out first\n";
        problems += lines_other_than(capture().log, {});
        finish(problems);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MpAbort, AbortWrittenWhileLoggingStopsBeforeTheNextLine) {
  EXPECT_EXIT(
      {
        sim().add_fault(kDev5, silent());
        AutomationSeam seam;
        seam.log_row = abort_on_retry;
        automation_install(&seam);
        const bool ok = mp_request(ip("127.0.0.5"), 0x4D, nullptr, 0).ok;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the sim log it
        std::string problems;
        if (ok) problems += "mp_request returned true\n";
        problems += lines_other_than(g_rows, {"mp_request(127.0.0.5): timeout, retying"});
        // The second try was due, but the flag was up before it could go out.
        const size_t sent = sim().requests(kDev5).size();
        if (sent != 1) problems += "device got " + std::to_string(sent) + " datagrams, not 1\n";
        finish(problems);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MpAbort, TimerDuringAScanEndsItWithoutStoringTheCount) {
  EXPECT_EXIT(
      {
        link_settings().time_scale = 1.0;
        static DeviceTable table;
        table.count = 4242;
        ui_call_after(300, [] { request_abort(); });
        const auto start = Clock::now();
        const bool ok = mp_scan(&table);
        const long long ms = ms_since(start);
        std::string problems;
        if (ok) problems += "mp_scan returned true\n";
        if (table.count != 4242) problems += "the count was stored\n";
        if (ms >= 2000) problems += "took " + std::to_string(ms) + " ms of a 4 s scan\n";
        problems += lines_other_than(capture().log, {});
        finish(problems);
      },
      ::testing::ExitedWithCode(0), "");
}

// Once the window is closing nothing more goes to the device, no box holds the window open
// and nothing is said of the commands that were never sent: every one fails at once, silent.
TEST_F(MpAbort, AfterTheFlagEveryCommandFailsAtOnceUnsentAndNoBoxOpens) {
  EXPECT_EXIT(
      {
        link_settings().time_scale = 1.0;
        request_abort();
        uint8_t block[512];
        static DeviceTable table;
        table.count = 4242;
        const auto start = Clock::now();
        const bool ram = clear_ram(ip("127.0.0.5"));
        const bool read = read_block(ip("127.0.0.5"), 0x12, block);
        const bool scanned = mp_scan(&table);
        const long long ms = ms_since(start);
        info_box(nullptr, "Restore completed");
        error_box(nullptr, "Failed erasing e/j");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // anything sent lands
        std::string problems;
        if (ram || read || scanned) problems += "a command succeeded\n";
        if (ms >= 500) problems += "took " + std::to_string(ms) + " ms\n";
        problems += lines_other_than(capture().log, {});
        for (int d = 0; d < kDevices; ++d)
          if (!sim().requests(d).empty()) problems += "device " + std::to_string(d) + " got a request\n";
        for (const std::string& b : capture().boxes) problems += "box opened: " + b + "\n";
        finish(problems);
      },
      ::testing::ExitedWithCode(0), "");
}
