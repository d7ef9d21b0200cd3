// The endpoint: the one socket and its settings, the sends, the waits of one exchange at a
// time on the socket itself, and, while shared, the turns the waiting exchanges take at the
// socket, each leaving every datagram in the box of the exchange waiting on its source.
#include "link/endpoint.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "formats/ipv4.h"
#include "link/mp.h"
#include "platform/net/udp.h"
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

// A request whose wait no busy box covers (a page waiting for its device on show, say)
// puts one up once it has waited this long, so that the window never looks hung while
// the tries run out; the box goes when the request ends.
constexpr uint32_t kContactBoxMs = 500;

// ---------------------------------------------------------------------------------
// Shared use. Terminals answer on the tool's port whoever asked, so exchanges with several
// terminals at once share the socket. The exchanges waiting take the socket in turn, one at a
// time: the one reading leaves every datagram in the box of its source, where that terminal's
// exchange finds it, and once its own has come it hands the socket on to another that waits.
// No thread stands between a reply and its exchange more than it must: alone, an exchange
// reads its own replies. A broadcast exchange holds the endpoint alone (the gate), and every
// datagram is then its own.
// ---------------------------------------------------------------------------------

constexpr int kBoxDatagrams = 16;  // a box full of unclaimed datagrams drops its oldest
constexpr uint32_t kSharedSliceMs = 20;  // a waiting exchange looks at the abort flag this often
constexpr int kTakeLimit = 64;     // datagrams one look at the socket takes off it at most
// A reply is usually a fraction of a millisecond away. An exchange whose reply another reads
// for it watches its box that long before it sleeps: a sleeping thread costs the reader a
// wake-up, which on a busy machine takes longer than the exchange itself.
constexpr uint64_t kWatchUs = 300;

}  // namespace

struct Inbox {
  uint32_t address;
  Datagram ring[kBoxDatagrams];
  int head = 0;
  std::atomic<int> count{0};  // written with g_mx held; read without it while watched
  bool error = false;     // a receive error came while this box's exchange waited
  int waiters = 0;
  bool sleeping = false;  // its exchange waits for a datagram or for its turn at the socket
  std::condition_variable cv;
};

namespace {

std::mutex g_mx;  // the boxes and their contents, and the turn at the socket
std::vector<std::unique_ptr<Inbox>> g_boxes;
Inbox* g_broadcast_box = nullptr;  // the box of the broadcast exchange holding the endpoint
std::shared_mutex g_gate;
bool g_shared = false;
std::atomic<bool> g_reading{false};  // an exchange has the socket; set and cleared with g_mx held
int g_receive_error = 0;

Inbox* box_of(uint32_t address) {  // with g_mx held
  for (auto& b : g_boxes)
    if (b->address == address) return b.get();
  g_boxes.push_back(std::make_unique<Inbox>());
  g_boxes.back()->address = address;
  return g_boxes.back().get();
}

void store(const Datagram& d) {  // with g_mx held
  Inbox* box = g_broadcast_box;
  if (!box)
    for (auto& b : g_boxes)
      if (b->address == d.from) box = b.get();
  if (!box) return;  // nobody has asked that address anything: nobody's answer
  if (box->count == kBoxDatagrams) {
    box->head = (box->head + 1) % kBoxDatagrams;
    --box->count;
  }
  box->ring[(box->head + box->count) % kBoxDatagrams] = d;
  ++box->count;
  if (box->sleeping) box->cv.notify_one();
}

// The socket is free again: one exchange that waits with nothing in its box takes it.
void hand_on() {  // with g_mx held
  g_reading = false;
  for (auto& b : g_boxes)
    if (b->waiters && b->sleeping && !b->count) {
      b->cv.notify_one();
      return;
    }
}

// One receive off the socket (the lock released meanwhile), stored in its box: at once, or
// (wait) within a moment. False when nothing came; a receive error marks every box that waits.
bool take_one(std::unique_lock<std::mutex>& lock, Datagram* d, bool wait) {
  lock.unlock();
  const int n = wait ? udp_recv_briefly(g_fd, d->bytes, sizeof d->bytes, &d->from)
                     : udp_recv(g_fd, d->bytes, sizeof d->bytes, &d->from);
  const uint64_t at = udp_clock_us();
  const int error = n == kUdpError ? net_last_error() : 0;
  lock.lock();
  if (n == kUdpNothing) return false;
  if (n == kUdpError) {
    g_receive_error = error;
    for (auto& b : g_boxes)
      if (b->waiters) {
        b->error = true;
        b->cv.notify_one();
      }
    return false;
  }
  d->length = n;
  d->at_us = at;
  store(*d);
  return true;
}

// The turn at the socket of the exchange whose box is own, until a datagram of its own is
// in it, an error came, or until_us; then the socket is handed on. With g_mx held (released
// while waiting), g_reading set by the caller.
void read_turn(Inbox* own, uint64_t until_us, std::unique_lock<std::mutex>& lock) {
  Datagram d;
  while (!own->count && !own->error && !abort_requested()) {
    // The socket's own receive timeout is a tick of the kernel's: a turn that must end
    // sooner than that waits by poll.
    const uint64_t now = udp_clock_us();
    if (now >= until_us) break;
    const bool brief = until_us - now < kBriefWaitLimitUs;
    if (brief) {
      lock.unlock();
      udp_wait_readable_us(g_fd, static_cast<uint32_t>(until_us - now));
      lock.lock();
    }
    take_one(lock, &d, !brief);
  }
  hand_on();
}

bool pop(Inbox* box, Datagram* d) {  // with g_mx held
  if (!box->count) return false;
  *d = box->ring[box->head];
  box->head = (box->head + 1) % kBoxDatagrams;
  --box->count;
  return true;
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

void endpoint_send(uint32_t target, const uint8_t* data, size_t length) {
  const uint32_t to = target == kBroadcastAddress ? g_settings.broadcast : target;
  UdpConfinement confinement;
  confinement.confine = g_settings.confine_to_loopback;
  confinement.on_blocked = g_settings.on_blocked;
  udp_send(g_fd, to, g_settings.device_port, data, length, confinement);
}

void endpoint_share(bool shared) {
  if (shared == g_shared) return;
  if (shared && !endpoint_ready()) return;
  std::lock_guard<std::mutex> lock(g_mx);
  g_shared = shared;
}

void endpoint_close() {
  endpoint_share(false);
  if (g_fd == kUdpNoSocket) return;
  wait_forget(g_fd);  // the loop must not keep watching a closed descriptor
  udp_close(g_fd);
  g_fd = kUdpNoSocket;
  std::lock_guard<std::mutex> lock(g_mx);
  g_boxes.clear();
}

Waiter::Waiter(uint32_t target) : target_(target), since_us_(udp_clock_us()) {
  if (!g_shared) return;
  if (target == kBroadcastAddress) g_gate.lock();
  else g_gate.lock_shared();
  std::lock_guard<std::mutex> lock(g_mx);
  box_ = box_of(target);
  ++box_->waiters;
  if (target == kBroadcastAddress) g_broadcast_box = box_;
}

void Waiter::done() {
  if (!contact_shown_) return;
  contact_shown_ = false;
  reporter().waiting_over();
}

Waiter::~Waiter() {
  done();
  if (!box_) return;
  {
    std::lock_guard<std::mutex> lock(g_mx);
    --box_->waiters;
    if (g_broadcast_box == box_) g_broadcast_box = nullptr;
  }
  if (target_ == kBroadcastAddress) g_gate.unlock();
  else g_gate.unlock_shared();
}

int Waiter::take(Datagram* d) {
  if (box_) {
    std::unique_lock<std::mutex> lock(g_mx);
    if (!box_->count && !g_reading) {
      // What is on the socket now, for whoever it is.
      g_reading = true;
      for (int k = 0; k < kTakeLimit && take_one(lock, d, false);) ++k;
      hand_on();
    }
    if (box_->error) {
      box_->error = false;
      udp_set_last_error(g_receive_error);
      return kUdpError;
    }
    return pop(box_, d) ? d->length : kUdpNothing;
  }
  int n = udp_recv(g_fd, d->bytes, sizeof d->bytes, &d->from);
  if (n != kUdpNothing && n != kUdpError) {
    d->length = n;
    d->at_us = udp_clock_us();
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
  if (box_) {
    std::unique_lock<std::mutex> lock(g_mx);
    for (;;) {
      if (pop(box_, d)) return Poll::datagram;
      if (box_->error) {
        box_->error = false;
        udp_set_last_error(g_receive_error);
        return Poll::error;
      }
      if (abort_requested()) return Poll::aborted;
      const uint64_t now = udp_clock_us();
      if (now >= deadline_us) return Poll::timeout;
      if (!contact_shown_ && now >= contact_due) {
        lock.unlock();
        contact_when_due(now);
        lock.lock();
        continue;
      }
      uint64_t slice = deadline_us - now;
      if (slice > 1000ull * kSharedSliceMs) slice = 1000ull * kSharedSliceMs;
      if (!g_reading) {
        g_reading = true;
        read_turn(box_, now + slice, lock);
        continue;
      }
      {
        // Another exchange reads the socket: the reply is watched for a moment first.
        lock.unlock();
        const uint64_t watch_end = now + (kWatchUs < slice ? kWatchUs : slice);
        while (!box_->count.load(std::memory_order_acquire) && g_reading.load(std::memory_order_relaxed) &&
               udp_clock_us() < watch_end)
          udp_yield();
        lock.lock();
        if (box_->count || !g_reading) continue;
      }
      box_->sleeping = true;
      box_->cv.wait_for(lock, std::chrono::microseconds(slice));
      box_->sleeping = false;
    }
  }
  bool waited_on_socket = false;
  for (;;) {
    // One clock read serves the pump, the contact box and the deadline.
    uint64_t now = udp_clock_us();
    if (now - t_last_dispatch_us >= 1000ull * kPumpIntervalMs) {
      pump_pending_messages();
      t_last_dispatch_us = now = udp_clock_us();
    }
    if (abort_requested()) return Poll::aborted;
    contact_when_due(now);
    if (now >= deadline_us) return Poll::timeout;
    // The socket's receive timeout is kept in the kernel's ticks (4 or 10 ms), so a wait that
    // must end sooner than a tick from now (a timed try) waits on the socket by poll instead.
    int n = waited_on_socket || deadline_us - now < kBriefWaitLimitUs
                ? udp_recv(g_fd, d->bytes, sizeof d->bytes, &d->from)
                : udp_recv_briefly(g_fd, d->bytes, sizeof d->bytes, &d->from);
    waited_on_socket = true;
    if (n == kUdpError) return Poll::error;
    if (n != kUdpNothing) {
      d->length = n;
      d->at_us = udp_clock_us();
      return Poll::datagram;
    }
    now = udp_clock_us();
    if (now >= deadline_us) return Poll::timeout;
    const uint64_t left = deadline_us - now;
    if (left < 2000) {
      udp_wait_readable_us(g_fd, static_cast<uint32_t>(left));
    } else {
      // How long the message loop may wait before the contact box is due.
      uint32_t wait_ms = static_cast<uint32_t>(left / 1000);
      if (!contact_shown_) {
        const uint32_t due = now >= contact_due ? 0 : static_cast<uint32_t>((contact_due - now) / 1000);
        if (due < wait_ms) wait_ms = due;
      }
      wait_readable(g_fd, wait_ms);
      t_last_dispatch_us = udp_clock_us();
    }
  }
}
