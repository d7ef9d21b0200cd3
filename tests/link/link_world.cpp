// The shared loopback world of the link suites and its per-test reset.
#include "link_world.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/capture.h"
#include "link/link_settings.h"
#include "link/mp.h"
#include "platform/net/udp.h"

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

// The simulator probes its addresses and then binds them with address reuse, so two
// processes starting at the same moment could both pass the probe and share a port.
// Choosing under one lock file keeps parallel test processes of this suite apart.
struct PortChoiceLock {
  int fd = open("/tmp/kavrotool-link-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  PortChoiceLock() {
    if (fd >= 0) flock(fd, LOCK_EX);
  }
  ~PortChoiceLock() {
    if (fd >= 0) close(fd);  // releases the lock
  }
};

}  // namespace

uint32_t ip(const char* dotted) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
  uint8_t bytes[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
  uint32_t v;
  memcpy(&v, bytes, 4);
  return v;
}

std::unique_ptr<kavrosim::Simulator> start_sim_on_free_pair(const kavrosim::Options& base,
                                                            uint16_t first, uint16_t* local_port,
                                                            uint16_t* device_port) {
  PortChoiceLock lock;
  for (uint32_t port = first & ~1u; port < first + 100u; port += 2) {
    auto sim = std::make_unique<kavrosim::Simulator>();
    kavrosim::Options options = base;
    options.port = static_cast<uint16_t>(port + 1);
    if (!sim->start(options)) continue;
    if (!port_free(static_cast<uint16_t>(port))) continue;
    *local_port = static_cast<uint16_t>(port);
    *device_port = options.port;
    return sim;
  }
  return nullptr;
}

void LinkTest::SetUp() {
  World& w = world();
  link_reset_endpoint();  // each test starts from nothing but a fresh endpoint
  for (int d = 0; d < kDevices; ++d) {
    w.sim->clear_faults(d);
    w.sim->clear_requests(d);
    w.sim->set_device_record(d, w.records[d]);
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
