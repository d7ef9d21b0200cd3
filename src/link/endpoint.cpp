// The endpoint: its socket and settings, the sends, the waits of an exchange on its socket,
// and, while shared, each terminal's socket of its own beside the endpoint's.
#include "link/endpoint.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "formats/ipv4.h"
#include "link/mp.h"
#include "platform/net/udp.h"
#include "services/log.h"
#include "services/report.h"
#include "services/stop.h"
#include "services/wait.h"

namespace {

LinkSettings g_settings;
int g_fd = kUdpNoSocket;

// A reply usually arrives within a fraction of a millisecond, and a backup makes
// thousands of exchanges back to back, so the cost around each one counts. The first
// receive of a wait waits on the socket alone for a moment (udp_recv_briefly); only the
// rest of the wait goes to the message loop, whose wake-up costs more than an exchange.
// Likewise the window is pumped when it has not been for kPumpIntervalMs rather than on
// every pass. Either way user input waits a few milliseconds at most, far below what a
// person notices.
constexpr uint32_t kPumpIntervalMs = 2;
constexpr uint64_t kBriefWaitLimitUs = 12000;
thread_local uint64_t t_last_dispatch_us;  // when this thread last pumped or waited in the loop

// A wait looks at the socket awake for kSpinUs before it sleeps, and again for the last kSpinUs
// of a short one (a timed try), which a thread asleep to its end overruns. A thread that sleeps is
// woken by the kernel and then scheduled, which on a virtual machine takes longer than a
// terminal on the same switch takes to answer; the moment awake costs next to nothing beside
// the wait of a slower one. Only so many threads watch at once, half the processors, so that
// whatever else runs (the simulated terminals beside the tool, say) keeps its own.
constexpr uint32_t kSpinUs = 100;
std::atomic<int> g_spinning{0};
const int g_spinners_max = static_cast<int>(std::thread::hardware_concurrency() / 2);

// The first look of a wait, and the last of a short one: awake for a moment when a processor is
// to spare.
int receive_awake(int fd, Datagram* d, uint64_t left_us) {
  int n = kUdpNothing;
  if (g_spinning.fetch_add(1, std::memory_order_relaxed) < g_spinners_max)
    n = udp_recv_spinning(fd, d->bytes, sizeof d->bytes, &d->from, left_us < kSpinUs ? static_cast<uint32_t>(left_us) : kSpinUs);
  g_spinning.fetch_sub(1, std::memory_order_relaxed);
  return n;
}

// A request whose wait no busy box covers (a page waiting for its device on show, say)
// puts one up once it has waited this long, so that the window never looks hung while
// the tries run out; the box goes when the request ends.
constexpr uint32_t kContactBoxMs = 500;

// ---------------------------------------------------------------------------------
// Shared use. Terminals answer on the tool's port whoever asked, so exchanges with several
// terminals at once all need that one port. While shared, each terminal gets a socket of its
// own on the port, connected to its address: the kernel leaves every datagram on the socket of
// its source, so each exchange waits on its own socket as a lone exchange does, and no thread
// stands between a reply and its exchange. Datagrams from anyone else stay on the endpoint's
// socket. A broadcast exchange holds the endpoint alone (the gate), with the terminals'
// sockets closed, so that every answer comes to it; so does an exchange with a terminal whose
// socket could not be opened.
// ---------------------------------------------------------------------------------

constexpr uint32_t kSharedSliceMs = 20;  // a waiting exchange looks at the abort flag this often

struct PeerSocket {
  uint32_t address;
  int fd;
};

std::mutex g_mx;  // the terminals' sockets
std::vector<PeerSocket> g_peers;
bool g_alone_told = false;  // the line for a terminal without a socket of its own, once a share
std::shared_mutex g_gate;
std::atomic<bool> g_shared{false};

// The socket of the terminal at address, opened on first use; kUdpNoSocket (and a line, the
// first time) when none could be. With g_mx held.
int peer_socket(uint32_t address) {
  for (const PeerSocket& p : g_peers)
    if (p.address == address) return p.fd;
  const int fd = udp_open_peer(g_fd, address);
  if (fd != kUdpNoSocket) {
    g_peers.push_back({address, fd});
    return fd;
  }
  if (!g_alone_told) {
    g_alone_told = true;
    char ip[16], unknown[24];
    log_line("mp_request(%s): no socket of its own (%s), its exchanges wait for the others'",
             ipv4_text(address, ip), net_error_name(net_last_error(), unknown));
  }
  return kUdpNoSocket;
}

void close_peer_sockets() {  // with g_mx held and no exchange on them
  for (const PeerSocket& p : g_peers) udp_close(p.fd);
  g_peers.clear();
}

}  // namespace

LinkSettings& link_settings() { return g_settings; }

uint64_t now_us() { return udp_clock_us(); }

uint32_t scaled_ms(uint32_t ms) {
  double v = ms * g_settings.time_scale;
  if (!(v >= 1.0)) return 1;  // also catches NaN: a wait always gets one pass at least
  if (v >= 2147483647.0) return 2147483647u;  // the loop's timers count in a signed int
  return static_cast<uint32_t>(v + 0.5);
}

bool endpoint_ready() {
  if (g_fd != kUdpNoSocket) return true;
  int fd = udp_create();
  if (fd == kUdpNoSocket) {
    mp_error_line("socket()");
    return false;
  }
  udp_set_options(fd);
  if (!udp_bind_any(fd, g_settings.local_port)) {
    mp_error_line("bind()");
    udp_close(fd);
    return false;
  }
  g_fd = fd;
  return true;
}

void endpoint_share(bool shared) {
  if (shared == g_shared) return;
  if (shared && !endpoint_ready()) return;
  std::lock_guard<std::mutex> lock(g_mx);
  if (shared) {
    // Without it the terminals' sockets cannot be opened: each exchange then waits its turn.
    udp_share_port(g_fd, true);
    g_alone_told = false;
  } else {
    close_peer_sockets();
    udp_share_port(g_fd, false);
  }
  g_shared = shared;
}

void endpoint_close() {
  endpoint_share(false);
  if (g_fd == kUdpNoSocket) return;
  wait_forget(g_fd);  // the loop must not keep watching a closed descriptor
  udp_close(g_fd);
  g_fd = kUdpNoSocket;
}

Waiter::Waiter(uint32_t target) : target_(target), since_us_(udp_clock_us()), fd_(g_fd) {
  if (!g_shared) return;
  if (target != kBroadcastAddress) {
    g_gate.lock_shared();
    int fd;
    {
      std::lock_guard<std::mutex> lock(g_mx);
      fd = peer_socket(target);
    }
    if (fd != kUdpNoSocket) {
      fd_ = fd;
      hold_ = Hold::shared;
      return;
    }
    g_gate.unlock_shared();
  }
  g_gate.lock();
  hold_ = Hold::alone;
  if (target == kBroadcastAddress) {
    std::lock_guard<std::mutex> lock(g_mx);
    close_peer_sockets();
  }
}

void Waiter::done() {
  if (!contact_shown_) return;
  contact_shown_ = false;
  reporter().waiting_over();
}

Waiter::~Waiter() {
  done();
  if (hold_ == Hold::shared) g_gate.unlock_shared();
  else if (hold_ == Hold::alone) g_gate.unlock();
}

void Waiter::send(const uint8_t* data, size_t length) {
  const uint32_t to = target_ == kBroadcastAddress ? g_settings.broadcast : target_;
  UdpConfinement confinement;
  confinement.confine = g_settings.confine_to_loopback;
  confinement.on_blocked = g_settings.on_blocked;
  udp_send(fd_, to, g_settings.device_port, data, length, confinement);
}

int Waiter::take(Datagram* d) {
  int n = udp_recv(fd_, d->bytes, sizeof d->bytes, &d->from);
  if (n != kUdpNothing && n != kUdpError) {
    d->length = n;
    d->at_us = udp_arrival_us();
  }
  return n;
}

Poll Waiter::wait(uint64_t deadline_us, Datagram* d) {
  const uint64_t contact_due = since_us_ + 1000ull * kContactBoxMs;
  auto contact_when_due = [&](uint64_t now) {
    if (contact_shown_ || now < contact_due) return;
    contact_shown_ = true;  // once per request, even when a page's box covers the wait
    char ip[16], text[32];
    snprintf(text, sizeof text, "Contacting %s...", ipv4_text(target_, ip));
    reporter().waiting(text);
  };
  const bool looped = hold_ == Hold::none;  // shared waits run on threads of their own, off the loop
  bool waited_on_socket = false;
  for (;;) {
    // One clock read serves the pump, the contact box and the deadline.
    uint64_t now = udp_clock_us();
    if (looped && now - t_last_dispatch_us >= 1000ull * kPumpIntervalMs) {
      pump_pending_messages();
      t_last_dispatch_us = now = udp_clock_us();
    }
    if (abort_requested()) return Poll::aborted;
    contact_when_due(now);
    if (now >= deadline_us) return Poll::timeout;
    // The socket's receive timeout is kept in the kernel's ticks (4 or 10 ms), so a wait that
    // must end sooner than a tick from now (a timed try) waits on the socket by poll instead.
    int n = waited_on_socket ? kUdpNothing : receive_awake(fd_, d, deadline_us - now);
    if (n == kUdpNothing)
      n = waited_on_socket || deadline_us - now < kBriefWaitLimitUs
              ? udp_recv(fd_, d->bytes, sizeof d->bytes, &d->from)
              : udp_recv_briefly(fd_, d->bytes, sizeof d->bytes, &d->from);
    waited_on_socket = true;
    if (n == kUdpError) return Poll::error;
    if (n != kUdpNothing) {
      d->length = n;
      d->at_us = udp_arrival_us();
      return Poll::datagram;
    }
    now = udp_clock_us();
    if (now >= deadline_us) return Poll::timeout;
    const uint64_t left = deadline_us - now;
    if (!looped) {
      udp_wait_readable_us(fd_, static_cast<uint32_t>(left < 1000ull * kSharedSliceMs ? left : 1000ull * kSharedSliceMs));
    } else if (left < 2000) {
      // A thread put to sleep until the deadline wakes up a tenth of a millisecond or so past
      // it, which on a lossy link is most of what a lost reply costs beyond its try: it sleeps
      // until a moment before, and the next pass spends the rest awake when a processor is to
      // spare (and sleeps out the rest otherwise).
      const bool wake_early = left > kSpinUs;
      udp_wait_readable_us(fd_, static_cast<uint32_t>(wake_early ? left - kSpinUs : left));
      if (wake_early) waited_on_socket = false;
    } else {
      // How long the message loop may wait before the contact box is due.
      uint32_t wait_ms = static_cast<uint32_t>(left / 1000);
      if (!contact_shown_) {
        const uint32_t due = now >= contact_due ? 0 : static_cast<uint32_t>((contact_due - now) / 1000);
        if (due < wait_ms) wait_ms = due;
      }
      wait_readable(fd_, wait_ms);
      t_last_dispatch_us = udp_clock_us();
    }
  }
}
