// The shared loopback world of the link suites and its per-test reset.
#include "link_world.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/capture.h"
#include "common/sim_world.h"
#include "link/link_settings.h"
#include "link/mp.h"

namespace {

// The link suites keep to ports below those of the other suites' simulators.
constexpr uint16_t kFirstPort = 39404;

struct World {
  std::unique_ptr<kavrosim::Simulator> sim;
  uint16_t local_port = 0;
  uint16_t device_port = 0;
  std::vector<Bytes> records;  // as the simulator made them, restored before each test
};

World* g_world = nullptr;

World& world() {
  if (!g_world) {
    g_world = new World;  // lives until exit: the simulator thread must outlast every test
    kavrosim::Options options;
    options.first_ip = "127.0.0.1";
    options.devices = kDevices;
    g_world->sim = start_sim_on_free_pair(options, kFirstPort, &g_world->local_port,
                                          &g_world->device_port);
    if (!g_world->sim) {
      fprintf(stderr, "link tests: no free port pair for the simulated terminal\n");
      abort();
    }
    for (int d = 0; d < kDevices; ++d) g_world->records.push_back(g_world->sim->device_record(d));
  }
  return *g_world;
}

}  // namespace

uint32_t ip(const char* dotted) { return ipv4(dotted); }

void LinkTest::SetUp() {
  World& w = world();
  link_reset_endpoint();  // each test starts from nothing but a fresh endpoint
  for (int d = 0; d < kDevices; ++d) {
    w.sim->clear_faults(d);
    w.sim->clear_requests(d);
    w.sim->set_device_record(d, w.records[d]);
  }
  use_simulator(w.local_port, w.device_port, kShortScale);
  capture().install();
  capture().clear();
}

void LinkTest::TearDown() {
  if (HasFailure()) {
    std::string rows;
    for (const std::string& row : capture().log) rows += "  " + row + "\n";
    ADD_FAILURE() << "log of the failed test (local port " << local_port() << ", device port "
                  << device_port() << "):\n" << rows;
  }
  capture().clear();
  link_reset_endpoint();  // the message loop's watcher of the socket goes with it
}

kavrosim::Simulator& LinkTest::sim() { return *world().sim; }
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
