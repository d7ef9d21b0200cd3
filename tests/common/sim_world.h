// A simulated terminal for a test binary, on a free pair of ports, and the link
// settings that confine the tool to it.
#pragma once
#include <cstdint>
#include <memory>

#include "sim.h"

// Starts a simulator on the first free pair of ports from `first` on (the tool's port,
// then the device port), so that parallel test processes never share one. Null when
// no pair within 100 ports is free.
std::unique_ptr<kavrosim::Simulator> start_sim_on_free_pair(const kavrosim::Options& base, uint16_t first,
                                                            uint16_t* local_port, uint16_t* device_port);

// Points the link at a simulator: loopback only, broadcasts to 127.255.255.255, waits
// multiplied by time_scale, a fresh endpoint.
void use_simulator(uint16_t local_port, uint16_t device_port, double time_scale);

uint32_t ipv4(const char* dotted);  // network order

// Whether a UDP port can be bound on every local address now.
bool port_free(uint16_t port);

// Held while a test process chooses its ports, so that parallel processes never pick the
// same ones between their probe and their bind.
class PortChoiceLock {
 public:
  PortChoiceLock();
  ~PortChoiceLock();
  PortChoiceLock(const PortChoiceLock&) = delete;
  PortChoiceLock& operator=(const PortChoiceLock&) = delete;
};
