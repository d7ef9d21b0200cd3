// The world the page suites run in: the main window (these suites run inside it), a
// simulated terminal with demo devices on 127.0.0.1 and up, and the user's hands.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/capture.h"
#include "sim.h"

struct Dialog;

constexpr int kPageDevices = 3;

// The backup items whose names the log shows as rows of their own, in order.
std::vector<int> backup_items_logged();

// The blocks a full backup must carry, from the simulated device's own record of what it
// holds: every block holding data except the firmware image waiting for the bootloader, the
// hardware test's scratch blocks and the electronic journal, which no backup item covers.
std::set<uint32_t> blocks_a_full_backup_carries(const kavrosim::Simulator& sim, int device);

// A page is made once a process. A test of its making that finds it made by an earlier test
// of this binary (the whole suite in one process) runs this: the test again, alone, in a fresh
// process of the binary; it passes when it passes there.
void run_alone_in_fresh_process();

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static kavrosim::Simulator& sim();
  Dialog* open_page(int index);           // clicks the tool list row, returns the page shown
  std::vector<std::vector<uint8_t>> requests(int device, int command);  // datagrams of a command
  void set_device_ip(const char* text);    // types into the main window's Device IP field
  // Runs fn after ms milliseconds, from the message loop (inside whatever operation runs then).
  static void later(int ms, void (*fn)());
};
