// The page suites' world: the main window, demo devices on a free port pair.
#include "pages/page_world.h"

#include <cstring>

#include "layout.h"

#include <cstdio>
#include <cstdlib>

#include "common/sim_world.h"
#include "formats/catalogue.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "shell/shell.h"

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
    w.sim->set_device_record(d, w.records[d]);
  }
  use_simulator(w.local_port, w.device_port, 0.05);
  capture().install();
  capture().clear();
}

void PageTest::TearDown() { capture().clear(); }

kavrosim::Simulator& PageTest::sim() { return *world().sim; }

Dialog* PageTest::open_page(int index) {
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
