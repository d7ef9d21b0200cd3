// The shared loopback world of the link suites and its per-test reset.
#include "link_world.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/capture.h"
#include "link/link_settings.h"
#include "link/mp.h"
#include "platform/net/udp.h"

namespace {

struct World {
  kavrosim::Simulator sim;
  uint16_t local_port = 0;
  uint16_t device_port = 0;
  std::vector<Bytes> records;  // as the simulator made them, restored before each test
};

World* g_world = nullptr;

bool port_free(uint16_t port) {
  int fd = udp_create();
  bool ok = fd != kUdpNoSocket && udp_bind_any(fd, port);
  udp_close(fd);
  return ok;
}

World& world() {
  if (!g_world) {
    g_world = new World;  // lives until exit: the simulator thread must outlast every test
    kavrosim::Options options;
    options.first_ip = "127.0.0.1";
    options.devices = kDevices;
    if (!start_sim_on_free_ports(g_world->sim, options, 39404, &g_world->local_port,
                                 &g_world->device_port))
      ADD_FAILURE() << "no free port pair for the simulated terminal";
    for (int d = 0; d < kDevices; ++d) g_world->records.push_back(g_world->sim.device_record(d));
  }
  return *g_world;
}

}  // namespace

uint32_t ip(const char* dotted) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
  uint8_t bytes[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
  uint32_t v;
  memcpy(&v, bytes, 4);
  return v;
}

bool start_sim_on_free_ports(kavrosim::Simulator& sim, const kavrosim::Options& base,
                             uint16_t first, uint16_t* local_port, uint16_t* device_port) {
  for (uint16_t port = first; port < first + 200; port += 2) {
    if (!port_free(port)) continue;
    kavrosim::Options options = base;
    options.port = static_cast<uint16_t>(port + 1);
    if (!sim.start(options)) continue;
    *local_port = port;
    *device_port = options.port;
    return true;
  }
  return false;
}

void LinkTest::SetUp() {
  World& w = world();
  link_reset_endpoint();  // each test starts from nothing but a fresh endpoint
  for (int d = 0; d < kDevices; ++d) {
    w.sim.clear_faults(d);
    w.sim.clear_requests(d);
    w.sim.set_device_record(d, w.records[d]);
  }
  LinkSettings& s = link_settings();
  s = LinkSettings{};
  s.local_port = w.local_port;
  s.device_port = w.device_port;
  s.broadcast = ip("127.255.255.255");
  s.confine_to_loopback = true;
  s.time_scale = kShortScale;
  capture().install();
  capture().clear();
}

void LinkTest::TearDown() {
  capture().clear();
}

kavrosim::Simulator& LinkTest::sim() { return world().sim; }
uint16_t LinkTest::local_port() const { return world().local_port; }
uint16_t LinkTest::device_port() const { return world().device_port; }

std::vector<Bytes> LinkTest::datagrams(int device) {
  std::vector<Bytes> out;
  for (const kavrosim::Request& r : sim().requests(device)) out.push_back(r.bytes);
  return out;
}

Bytes LinkTest::datagram(int device, size_t index) {
  std::vector<Bytes> all = datagrams(device);
  return index < all.size() ? all[index] : Bytes{};
}

std::vector<std::string> LinkTest::log() { return capture().log; }

void LinkTest::fault_all(const kavrosim::Fault& fault) {
  for (int d = 0; d < kDevices; ++d) sim().add_fault(d, fault);
}

std::string mp_line(const char* address, const char* text) {
  return std::string("mp_request(") + address + "): " + text;
}
