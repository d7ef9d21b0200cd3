// The page suites' world: the main window, demo devices on a free port pair.
#include "pages/page_world.h"

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "layout.h"

#include <cstdio>
#include <cstdlib>

#include "common/sim_world.h"
#include "formats/catalogue.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "shell/shell.h"

// Keeps one simulator for the whole test process, started when a test first needs it, and puts its
// devices back to their starting state before each test. SetUp restores the devices first, then
// points the link at the simulator's ports, then installs and empties the capture. The other
// functions act as the user on the main window, or read back what the log and the devices
// recorded.
bool tests_need_main_window() { return true; }

namespace {

struct World {
  std::unique_ptr<kavrosim::Simulator> sim;
  uint16_t local_port = 0, device_port = 0;
  std::vector<std::vector<uint8_t>> records;
};

World* g_world = nullptr;

World& world() {
  if (!g_world) {
    g_world = new World;  // lives until exit, like the simulator's thread
    kavrosim::Options options;
    options.first_ip = "127.0.0.1";
    options.devices = kPageDevices;
    g_world->sim = start_sim_on_free_pair(options, 39704, &g_world->local_port, &g_world->device_port);
    if (!g_world->sim) {
      fprintf(stderr, "page tests: no free port pair for the simulated terminal\n");
      abort();
    }
    // Taken before any test runs and in device order, so records[d] is what SetUp writes back to
    // device d.
    for (int d = 0; d < kPageDevices; ++d) g_world->records.push_back(g_world->sim->device_record(d));
  }
  return *g_world;
}

}  // namespace

void PageTest::SetUp() {
  World& w = world();
  for (int d = 0; d < kPageDevices; ++d) {
    w.sim->clear_faults(d);
    w.sim->clear_requests(d);
    // Undoes whatever the test before wrote to this device, so tests can run in any order.
    w.sim->set_device_record(d, w.records[d]);
  }
  use_simulator(w.local_port, w.device_port, 0.05);
  capture().install();
  capture().clear();
}

void PageTest::TearDown() { capture().clear(); }

kavrosim::Simulator& PageTest::sim() { return *world().sim; }

Dialog* PageTest::open_page(int index) {
  // EXPECT, because gtest's ASSERT cannot be used in a function that returns a value; after a
  // failure the caller still gets whichever page is current.
  EXPECT_TRUE(ui_user_list_click(main_window(), MainId::tool_list, index));
  EXPECT_EQ(current_page(), index);
  return current_page_dialog();
}

std::vector<std::vector<uint8_t>> PageTest::requests(int device, int command) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& r : sim().requests(device))
    if (r.bytes.size() >= 2 && r.bytes[1] == command) out.push_back(r.bytes);
  return out;
}

void PageTest::set_device_ip(const char* text) { ASSERT_TRUE(ui_user_type(main_window(), MainId::device_ip, text)); }

void PageTest::later(int ms, void (*fn)()) { ui_call_after(ms, fn); }

std::vector<int> backup_items_logged() {
  std::vector<int> out;
  for (const std::string& line : capture().log)
    for (int i = 0; i < kBackupItemCount; ++i)
      if (line == kBackupItems[i].name) out.push_back(i);
  return out;
}

std::set<uint32_t> blocks_a_full_backup_carries(const kavrosim::Simulator& sim, int device) {
  // The firmware image states its own length in bytes at offset 8 of its first block.
  std::vector<uint8_t> head = sim.block(device, kavrosim::kFirmwareBase);
  uint32_t firmware_bytes = head[8] | head[9] << 8 | head[10] << 16 | uint32_t(head[11]) << 24;
  // Rounds up to whole blocks: 513 bytes give (513 + 511) / 512 = 2. Without the KVFW mark the end
  // equals the base, so the range is empty and blocks there count as carried.
  uint32_t firmware_end = memcmp(head.data(), "KVFW", 4) == 0 ? kavrosim::kFirmwareBase + (firmware_bytes + 511) / 512
                                                              : kavrosim::kFirmwareBase;
  std::set<uint32_t> carried;
  for (uint32_t b : sim.used_blocks(device)) {
    if (b >= kavrosim::kSdTestBlocks && b < kavrosim::kSdTestBlocks + 8) continue;
    if (b >= kavrosim::kFirmwareBase && b < firmware_end) continue;
    if (b >= kavrosim::kJournalIndex && b < kavrosim::kJournalEnd) continue;
    carried.insert(b);
  }
  return carried;
}

void run_alone_in_fresh_process() {
  constexpr const char* kAloneVariable = "KAVRO_TEST_ALONE";
  // The child is started with this variable set, so a test that gets here again fails instead of
  // starting processes without end.
  ASSERT_EQ(getenv(kAloneVariable), nullptr) << "the page was made before the test, even in a process of its own";
  char self[PATH_MAX];
  // readlink writes no terminator, so one byte is kept free for the zero set below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // Sharding, output files and a brief report are this process's, not the one test's.
  const std::string cmd = std::string("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_OUTPUT -u GTEST_BRIEF ") +
                          kAloneVariable + "=1 '" + self + "' --gtest_filter=" + name + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  const bool exited_0 = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The exit code alone is not enough: gtest can also exit with 0 when the filter matched no test
  // or the test was skipped.
  const bool passed = out.find("[       OK ] " + name) != std::string::npos;
  EXPECT_TRUE(exited_0 && passed) << "the test alone in a fresh process:\n" << out;
}
