// A simulated terminal for a test binary, on a free pair of ports.
#include "common/sim_world.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "link/link_settings.h"
#include "platform/net/udp.h"

bool port_free(uint16_t port) {
  int fd = udp_create();
  bool ok = fd != kUdpNoSocket && udp_bind_any(fd, port);
  udp_close(fd);
  return ok;
}

// Two processes choosing ports at the same moment could both find the same pair free, and
// the second's simulator would then be refused its addresses.
// A process that already holds the lock (a test choosing ports while it starts another
// simulator) takes it again at once: flock on a second descriptor would wait for itself.
namespace {
int g_lock_fd = -1;
int g_lock_depth = 0;
}  // namespace

PortChoiceLock::PortChoiceLock() {
  if (g_lock_depth++ > 0) return;
  g_lock_fd = open("/tmp/kavrotool-tests-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (g_lock_fd >= 0) flock(g_lock_fd, LOCK_EX);
}

PortChoiceLock::~PortChoiceLock() {
  if (--g_lock_depth > 0) return;
  if (g_lock_fd >= 0) close(g_lock_fd);  // releases the lock
  g_lock_fd = -1;
}

uint32_t ipv4(const char* dotted) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
  uint8_t bytes[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
  uint32_t v;
  memcpy(&v, bytes, 4);
  return v;
}

std::unique_ptr<kavrosim::Simulator> start_sim_on_free_pair(const kavrosim::Options& base, uint16_t first,
                                                            uint16_t* local_port, uint16_t* device_port) {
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

void use_simulator(uint16_t local_port, uint16_t device_port, double time_scale) {
  LinkSettings& s = link_settings();
  s = LinkSettings{};
  s.local_port = local_port;
  s.device_port = device_port;
  s.broadcast = ipv4("127.255.255.255");
  s.confine_to_loopback = true;
  s.time_scale = time_scale;
  // The simulated terminal shares the machine with everything else a test run does: a try
  // timed from its answer times gives it 20 ms before counting a reply lost.
  s.retry_floor_us = 20000;
  link_reset_endpoint();
}
