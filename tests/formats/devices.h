// Simulated terminals for the formats suite: one with demo content and one blank,
// on a free pair of loopback ports, with the link pointed at them.
#pragma once
#include <arpa/inet.h>

#include <cstdint>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "common/sim_world.h"
#include "link/link_settings.h"
#include "sim.h"

struct FormatsDevices {
  std::unique_ptr<kavrosim::Simulator> demo;
  kavrosim::Simulator blank;
  uint32_t demo_ip = 0;   // network order, as the device commands take it
  uint32_t blank_ip = 0;
  bool started = false;
};

inline FormatsDevices& formats_devices() {
  static FormatsDevices d;
  if (!d.started) {
    kavrosim::Options demo;
    demo.first_ip = "127.0.0.1";
    demo.broadcast = false;
    uint16_t local_port = 0, device_port = 0;
    // A free port pair, so that parallel test processes never answer each other.
    d.demo = start_sim_on_free_pair(demo, 39604, &local_port, &device_port);
    d.started = d.demo != nullptr;
    kavrosim::Options blank = demo;
    blank.first_ip = "127.0.0.2";
    blank.port = device_port;
    blank.blank = true;
    d.started = d.started && d.blank.start(blank);
    use_simulator(local_port, device_port, 0.05);
    d.demo_ip = inet_addr("127.0.0.1");
    d.blank_ip = inet_addr("127.0.0.2");
  }
  return d;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
  }
  return bytes;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// A block whose every byte tells which block and which copy it is.
inline std::vector<uint8_t> pattern_block(uint32_t number, uint8_t copy) {
  std::vector<uint8_t> b(512);
  for (int k = 0; k < 512; ++k) b[k] = static_cast<uint8_t>(number * 7 + copy * 31 + k);
  return b;
}
