// The rules a terminal's new LAN settings keep before they are sent: a mask is a run of ones
// from the top bit, and the gateway lies in the new address's network.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "formats/ipv4.h"

namespace {

uint32_t ip(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
  return a.s_addr;
}

uint32_t prefix_mask(int ones) { return htonl(ones == 0 ? 0u : ~0u << (32 - ones)); }

std::string dotted(uint32_t address) {
  char text[16];
  return ipv4_text(address, text);
}

TEST(LanSettings, MasksAreRunsOfOnesFromTheTop) {
  // Every prefix length is a mask but the empty one; turning one bit of it over gives a mask
  // only where that lengthens or shortens the run by one.
  for (int ones = 0; ones <= 32; ++ones) {
    const uint32_t mask = prefix_mask(ones);
    EXPECT_EQ(ipv4_mask_valid(mask), ones > 0) << dotted(mask);
    for (int bit = 0; bit < 32; ++bit) {
      const uint32_t flipped = mask ^ htonl(1u << bit);
      const bool next_bit = bit == 31 - ones;  // just below the run
      const bool last_bit = bit == 32 - ones;  // the run's lowest one
      EXPECT_EQ(ipv4_mask_valid(flipped), (next_bit || (last_bit && ones > 1))) << dotted(flipped);
    }
  }
}

TEST(LanSettings, FaultsOfNewSettings) {
  struct Case {
    const char *address, *mask, *gateway;
    LanSettingsFault fault;
  } cases[] = {
      {"192.168.1.20", "255.255.255.0", "192.168.1.1", LanSettingsFault::none},
      {"192.168.1.20", "255.255.0.255", "192.168.1.1", LanSettingsFault::mask_invalid},
      {"192.168.1.20", "0.0.0.0", "192.168.1.1", LanSettingsFault::mask_invalid},
      {"192.168.1.20", "0.255.255.255", "192.168.1.1", LanSettingsFault::mask_invalid},
      {"192.168.1.20", "255.255.255.253", "192.168.1.1", LanSettingsFault::mask_invalid},
      // A bad mask is told first, whatever the gateway.
      {"192.168.1.20", "255.0.255.0", "10.0.0.1", LanSettingsFault::mask_invalid},
      {"192.168.1.20", "255.255.255.0", "192.168.2.1", LanSettingsFault::gateway_outside},
      {"192.168.1.20", "255.255.0.0", "192.168.2.1", LanSettingsFault::none},
      {"192.168.1.20", "255.255.255.0", "10.0.0.1", LanSettingsFault::gateway_outside},
      // The edges of a small network: 10.0.0.0 to 10.0.0.3.
      {"10.0.0.1", "255.255.255.252", "10.0.0.3", LanSettingsFault::none},
      {"10.0.0.1", "255.255.255.252", "10.0.0.0", LanSettingsFault::none},
      {"10.0.0.1", "255.255.255.252", "10.0.0.4", LanSettingsFault::gateway_outside},
      {"10.0.0.1", "255.255.255.252", "9.255.255.255", LanSettingsFault::gateway_outside},
      {"10.0.0.1", "128.0.0.0", "127.0.0.1", LanSettingsFault::none},
      {"10.0.0.1", "128.0.0.0", "128.0.0.1", LanSettingsFault::gateway_outside},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lan_settings_fault(ip(c.address), ip(c.mask), ip(c.gateway)), c.fault)
        << c.address << " " << c.mask << " " << c.gateway;
}

TEST(LanSettings, NetworkEnds) {
  EXPECT_EQ(dotted(ipv4_network_first(ip("192.168.1.20"), ip("255.255.255.0"))), "192.168.1.0");
  EXPECT_EQ(dotted(ipv4_network_last(ip("192.168.1.20"), ip("255.255.255.0"))), "192.168.1.255");
  EXPECT_EQ(dotted(ipv4_network_first(ip("172.20.200.9"), ip("255.240.0.0"))), "172.16.0.0");
  EXPECT_EQ(dotted(ipv4_network_last(ip("172.20.200.9"), ip("255.240.0.0"))), "172.31.255.255");
}

}  // namespace
