// Simulated terminals for the formats suite: one with demo content and one blank,
// on loopback ports no other suite uses, with the link pointed at them.
#pragma once
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "link/link_settings.h"
#include "sim.h"

struct FormatsDevices {
  kavrosim::Simulator demo;
  kavrosim::Simulator blank;
  uint32_t demo_ip = 0;   // network order, as the device commands take it
  uint32_t blank_ip = 0;
  bool started = false;
};

inline FormatsDevices& formats_devices() {
  static FormatsDevices d;
  if (!d.started) {
    LinkSettings& s = link_settings();
    s.device_port = 39505;
    s.local_port = 39504;
    s.time_scale = 0.05;
    s.broadcast = inet_addr("127.255.255.255");
    s.confine_to_loopback = true;
    link_reset_endpoint();

    kavrosim::Options demo;
    demo.first_ip = "127.0.0.1";
    demo.port = 39505;
    demo.broadcast = false;
    kavrosim::Options blank = demo;
    blank.first_ip = "127.0.0.2";
    blank.blank = true;
    d.started = d.demo.start(demo) && d.blank.start(blank);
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
