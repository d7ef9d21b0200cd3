// Settings of the link that only tests and the scripted driver change; the
// defaults are the product's own values.
#pragma once
#include <cstdint>

struct LinkSettings {
  uint16_t local_port = 39204;            // the port the endpoint binds on any address
  uint16_t device_port = 39205;           // where requests are sent
  uint32_t broadcast = 0xFFFFFFFFu;       // network order: where broadcast requests go
  bool confine_to_loopback = false;       // drop datagrams to addresses outside 127/8
  double time_scale = 1.0;                // multiplies the fixed waits (2,000 ms, 500 ms)
  // The least a timed try waits beyond the terminal's usual answer time. A try given up too
  // soon costs one more request, whose reply is then owed; a lost reply costs this much at
  // least, so it is kept small (a quarter of a millisecond, a few times what a terminal on
  // the same switch takes; a slower one's own times, and their variation, set its tries).
  // Test suites, whose simulated terminal shares a busy machine, raise it so that a stall does
  // not cost a retry they would count.
  uint32_t retry_floor_us = 250;
  void (*on_blocked)(const char* address) = nullptr;  // told of every confined datagram
};

LinkSettings& link_settings();

// Forgets the endpoint (closing its socket) so that changed ports take effect.
void link_reset_endpoint();
