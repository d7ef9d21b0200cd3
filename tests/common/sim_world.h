// A simulated terminal for a test binary, on a free pair of ports, and the link
// settings that confine the tool to it.
#pragma once
#include <cstdint>

#include "sim.h"

// Finds a free pair of ports from `first` on (the tool's port, the device port next to
// it) and starts sim on the device port, so that parallel test processes do not clash.
bool start_sim_on_free_ports(kavrosim::Simulator& sim, const kavrosim::Options& base, uint16_t first,
                             uint16_t* local_port, uint16_t* device_port);

// Points the link at the simulator: loopback only, broadcasts to 127.255.255.255, waits
// multiplied by time_scale, a fresh endpoint.
void use_simulator(uint16_t local_port, uint16_t device_port, double time_scale);

uint32_t ipv4(const char* dotted);  // network order
