// The loopback world the link suites run in: a simulated terminal with eight
// devices on 127.0.0.1-8, and the link confined to loopback with shortened waits.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/sim_world.h"
#include "sim.h"

using Bytes = std::vector<uint8_t>;

constexpr int kDevices = 8;
constexpr int kDev5 = 4;  // device index of 127.0.0.5
constexpr int kDev6 = 5;  // 127.0.0.6
constexpr double kShortScale = 0.05;

uint32_t ip(const char* dotted);  // network order



class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  kavrosim::Simulator& sim();
  uint16_t local_port() const;
  uint16_t device_port() const;

  Bytes datagram(int device, size_t index);       // one datagram the device received
  std::vector<Bytes> datagrams(int device);       // all of them, in order
  std::vector<std::string> log();                  // every log row since SetUp
  void fault_all(const kavrosim::Fault& fault);   // the same fault on every device
};

// "mp_request(ADDR): TEXT"
std::string mp_line(const char* address, const char* text);
