// The scripted endpoint: a queue of datagrams ordered by arrival time, a virtual clock that
// the waits move on to the next arrival or their own end, and the socket calls over both.
#include "script_net.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "platform/net/udp.h"

namespace {

struct Arrival {
  uint64_t at_us;
  uint32_t from;
  std::vector<uint8_t> bytes;
  int tag;
};

std::vector<Arrival> g_queue;  // by arrival time, and in queuing order at the same time
size_t g_next;                 // the first not taken
uint64_t g_now_us;
uint64_t g_arrival_us;  // when the last datagram taken came in
NetListener g_listener;
NetTaken g_taken;
bool g_open;
int g_fail_error;  // 0: the next receive does not fail
int g_last_error;

bool due() { return g_next < g_queue.size() && g_queue[g_next].at_us <= g_now_us; }

// Moves the clock on by up to `us`, stopping at the next arrival.
void pass(uint64_t us) {
  if (due()) return;
  uint64_t until = g_now_us + us;
  if (g_next < g_queue.size() && g_queue[g_next].at_us < until) until = g_queue[g_next].at_us;
  g_now_us = until;
}

}  // namespace

void net_reset(NetListener listener, NetTaken taken) {
  g_taken = taken;
  g_queue.clear();
  g_next = 0;
  g_now_us = 1000000;
  g_listener = listener;
  g_fail_error = 0;
  g_last_error = 0;
}

void net_arrive(uint64_t at_us, uint32_t from, const uint8_t* bytes, size_t length, int tag) {
  if (at_us < g_now_us) at_us = g_now_us;
  size_t at = g_queue.size();
  while (at > g_next && g_queue[at - 1].at_us > at_us) --at;
  g_queue.insert(g_queue.begin() + static_cast<std::ptrdiff_t>(at), Arrival{at_us, from, {bytes, bytes + length}, tag});
}

void net_pass(uint64_t us) { g_now_us += us; }
void net_fail_next_receive(int error) { g_fail_error = error; }
uint64_t net_now() { return g_now_us; }

int udp_create() {
  FUZZ_CHECK(!g_open);  // the link keeps one endpoint
  g_open = true;
  return kNetFd;
}
void udp_set_options(int fd) { FUZZ_CHECK(fd == kNetFd); }
bool udp_bind_any(int fd, uint16_t) {
  FUZZ_CHECK(fd == kNetFd);
  return true;
}
void udp_close(int fd) {
  FUZZ_CHECK(fd == kNetFd && g_open);
  g_open = false;
}

bool udp_send(int fd, uint32_t address, uint16_t, const void* data, size_t len, const UdpConfinement&) {
  FUZZ_CHECK(fd == kNetFd && g_open);
  // A request is the marker, the command and at most a whole payload.
  FUZZ_CHECK(len >= 2 && len <= 512 && static_cast<const uint8_t*>(data)[0] == 0xE7);
  if (g_listener) g_listener(address, static_cast<const uint8_t*>(data), len);
  return true;
}

int udp_recv(int fd, void* buf, size_t size, uint32_t* source) {
  FUZZ_CHECK(fd == kNetFd && g_open && buf != nullptr);
  if (g_fail_error) {
    g_last_error = g_fail_error;
    g_fail_error = 0;
    return kUdpError;
  }
  if (!due()) return kUdpNothing;
  const Arrival& a = g_queue[g_next++];
  const int tag = a.tag;
  g_arrival_us = a.at_us;
  int n = static_cast<int>(a.bytes.size());
  if (source) *source = a.from;
  if (a.bytes.size() > size) n = kUdpOversized;
  else if (n) memcpy(buf, a.bytes.data(), a.bytes.size());
  if (g_taken) g_taken(tag);
  return n;
}

int udp_recv_briefly(int fd, void* buf, size_t size, uint32_t* source) {
  pass(1000ull * kBriefWaitMs);
  return udp_recv(fd, buf, size, source);
}

int udp_recv_spinning(int fd, void* buf, size_t size, uint32_t* source, uint32_t spin_us) {
  pass(spin_us ? spin_us : 1);
  return udp_recv(fd, buf, size, source);
}

// A wait always takes a moment, as a poll that times out at once does.
void udp_wait_readable_us(int fd, uint32_t timeout_us) {
  FUZZ_CHECK(fd == kNetFd);
  pass(timeout_us ? timeout_us : 1);
}

void udp_yield() {}

// The fuzz targets run one exchange at a time.
bool udp_share_port(int, bool) { return false; }
int udp_open_peer(int, uint32_t) { return kUdpNoSocket; }
uint64_t udp_clock_us() { return g_now_us; }
uint64_t udp_arrival_us() { return g_arrival_us; }
int net_last_error() { return g_last_error; }
void udp_set_last_error(int error) { g_last_error = error; }

const char* net_error_name(int error, char buf[24]) {
  snprintf(buf, 24, "Unknown 0x%04X", static_cast<unsigned>(error));
  return buf;
}
