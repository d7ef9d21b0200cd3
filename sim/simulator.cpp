// The simulator's network side: one UDP socket per device plus one socket for broadcasts,
// each with a background thread that answers it, late replies, fault injection and the
// storage file. Every public method and every answer takes the one mutex.
//
// How broadcasts reach us on Linux loopback (tried on this machine): a datagram sent with
// SO_BROADCAST to 127.255.255.255 is delivered, a copy each, to every socket bound to that
// address (or to 0.0.0.0) on its port, never to the ones bound to 127.0.0.x; sending it
// without SO_BROADCAST fails with EACCES. So the broadcast socket is bound to 127.255.255.255
// itself: with SO_REUSEADDR where simulators share the port (each holds one and all hear
// every broadcast), without it otherwise, which keeps every other simulator off the port's
// broadcasts and this one off theirs. A 0.0.0.0 socket would overlap every device address
// and force reuse on the device sockets too; these take none, so the kernel refuses a second
// bind of a device address and two simulators can never share one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "device.h"
#include "sim.h"

namespace kavrosim {

namespace {

using Clock = std::chrono::steady_clock;

struct FaultState {
  Fault fault;
  int skipped = 0;
  int applied = 0;
  std::mt19937 rng;
};

struct DeviceSlot {
  Device dev;
  int fd = -1;
  std::vector<Request> log;
  std::vector<FaultState> faults;
  std::vector<uint8_t> last_reply;  // what the device answered last (for echo_then_late)
};

struct LateReply {
  Clock::time_point due;
  int fd;
  sockaddr_in to;
  std::vector<uint8_t> bytes;
};

bool parse_ipv4(const std::string& text, uint32_t* ip) {
  in_addr a;
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *ip = a.s_addr;
  return true;
}

bool is_loopback(uint32_t ip) { return (ntohl(ip) >> 24) == 127; }

std::string dotted(uint32_t ip) {
  char text[INET_ADDRSTRLEN];
  in_addr a{ip};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::string endpoint_text(const sockaddr_in& a) {
  char text[32];
  snprintf(text, sizeof text, "%s:%u", dotted(a.sin_addr.s_addr).c_str(), ntohs(a.sin_port));
  return text;
}

sockaddr_in socket_address(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip;
  a.sin_port = htons(port);
  return a;
}

constexpr int kReceiveTickMs = 50;
constexpr uint32_t kBroadcastIp = 0x7FFFFFFFu;  // 127.255.255.255, host order

int open_socket(uint32_t ip, uint16_t port, bool reuse, int* err) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  // Each socket has a thread blocked in its receive; the timeout lets it see a stop.
  timeval tick{0, kReceiveTickMs * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
  int one = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = socket_address(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    *err = errno;
    close(fd);
    return -1;
  }
  return fd;
}

void send_bytes(int fd, const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void trace_bytes(const char* what, int device, const std::string& peer,
                 const std::vector<uint8_t>& bytes, const char* note) {
  fprintf(stderr, "dev%d %s %s %zu bytes:", device, what, peer.c_str(), bytes.size());
  for (size_t i = 0; i < bytes.size() && i < 12; i++) fprintf(stderr, " %02X", bytes[i]);
  fprintf(stderr, "%s%s\n", bytes.size() > 12 ? " ..." : "", note);
}

}  // namespace

struct Simulator::Impl {
  mutable std::mutex mu;
  Options opt;
  std::vector<DeviceSlot> devs;
  std::vector<Device> spare;            // stored devices beyond the running count, kept on save
  std::map<std::string, int> foreign;   // sockets bound to foreign source addresses
  std::vector<LateReply> late;
  int broadcast_fd = -1;
  std::vector<std::thread> threads;  // one blocked in each socket's receive, one for late replies
  std::condition_variable late_due;  // a late reply was queued, or the simulator stops
  std::atomic<bool> running{false};
  bool started = false;

  DeviceSlot* slot(int device) {
    return device >= 0 && size_t(device) < devs.size() ? &devs[size_t(device)] : nullptr;
  }
  const DeviceSlot* slot(int device) const {
    return device >= 0 && size_t(device) < devs.size() ? &devs[size_t(device)] : nullptr;
  }

  int foreign_socket(const std::string& from);
  void serve_socket(int fd, int device);
  void serve_late();
  void receive_one(int fd, int device);
  void handle(int device, const sockaddr_in& src, const std::vector<uint8_t>& bytes, bool bcast);
  void emit(int fd, const sockaddr_in& to, const std::vector<uint8_t>& bytes, int delay_ms);
  FaultState* pick_fault(DeviceSlot& s, uint8_t code);
  void close_all();
};

int Simulator::Impl::foreign_socket(const std::string& from) {
  auto it = foreign.find(from);
  if (it != foreign.end()) return it->second;
  std::string host = from;
  uint16_t port = 0;
  size_t colon = from.find(':');
  if (colon != std::string::npos) {
    host = from.substr(0, colon);
    port = uint16_t(atoi(from.c_str() + colon + 1));
  }
  uint32_t ip;
  if (!parse_ipv4(host, &ip) || !is_loopback(ip)) {
    fprintf(stderr, "kavro-sim: foreign source '%s' is not a 127.x address\n", from.c_str());
    return -1;
  }
  int err = 0;
  int fd = open_socket(ip, port, true, &err);
  if (fd < 0) {
    fprintf(stderr, "kavro-sim: cannot bind foreign source %s: %s\n", from.c_str(), strerror(err));
    return -1;
  }
  foreign[from] = fd;
  return fd;
}

FaultState* Simulator::Impl::pick_fault(DeviceSlot& s, uint8_t code) {
  FaultState* chosen = nullptr;
  for (FaultState& f : s.faults) {
    if (f.fault.command != -1 && f.fault.command != code) continue;
    if (f.fault.count != -1 && f.applied >= f.fault.count) continue;
    if (f.skipped < f.fault.skip) {
      f.skipped++;
      continue;
    }
    if (chosen) continue;
    if (f.fault.kind == FaultKind::drop_random && int(f.rng() % 100) >= f.fault.percent) continue;
    chosen = &f;
    f.applied++;
  }
  return chosen;
}

void Simulator::Impl::handle(int device, const sockaddr_in& src, const std::vector<uint8_t>& bytes,
                             bool bcast) {
  DeviceSlot& s = devs[size_t(device)];
  std::string source = endpoint_text(src);
  s.log.push_back(Request{source, bcast, bytes});
  // Trimmed once it holds twice the limit, not at every request: erasing from the front of
  // a full log moved every entry, several microseconds an exchange with the program's limit.
  // requests() hands out the newest `limit` only.
  const size_t limit = opt.request_log_limit;
  if (limit && s.log.size() >= 2 * limit) s.log.erase(s.log.begin(), s.log.end() - long(limit));
  if (opt.trace) trace_bytes("<-", device, source, bytes, bcast ? " (broadcast)" : "");

  Reply reply;
  if (s.faults.empty()) {  // the usual case: answer at once, without the dry run below
    device_handle(s.dev, bytes.data(), bytes.size(), true, &reply);
    if (opt.trace && reply.send) trace_bytes("->", device, source, reply.bytes, "");
    if (reply.send) {
      emit(s.fd, src, reply.bytes, 0);
      s.last_reply = reply.bytes;
    }
    return;
  }
  device_handle(s.dev, bytes.data(), bytes.size(), false, &reply);  // would it answer at all?
  if (!reply.send) return;
  FaultState* f = pick_fault(s, bytes[1]);
  FaultKind kind = f ? f->fault.kind : FaultKind::drop_random;
  if (f && kind == FaultKind::no_answer) {
    if (opt.trace) fprintf(stderr, "dev%d    swallowed (fault)\n", device);
    return;
  }
  if (!f || kind != FaultKind::status_zero)
    device_handle(s.dev, bytes.data(), bytes.size(), true, &reply);
  if (opt.trace) trace_bytes("->", device, source, f && kind == FaultKind::raw_reply ? f->fault.raw : reply.bytes,
                             f ? " (fault)" : "");
  // The echo of an echo_then_late fault is what was answered before this request.
  std::vector<uint8_t> previous = s.last_reply;
  s.last_reply = reply.bytes;
  if (!f || kind == FaultKind::status_zero) {
    emit(s.fd, src, reply.bytes, 0);
    return;
  }
  switch (kind) {
    case FaultKind::raw_reply: emit(s.fd, src, f->fault.raw, 0); break;
    case FaultKind::foreign_source: {
      int fd = foreign_socket(f->fault.from);
      if (fd >= 0) emit(fd, src, reply.bytes, 0);
      if (f->fault.also_real) emit(s.fd, src, reply.bytes, 0);
      break;
    }
    case FaultKind::late_reply: emit(s.fd, src, reply.bytes, f->fault.delay_ms); break;
    case FaultKind::duplicate:
      emit(s.fd, src, reply.bytes, 0);
      emit(s.fd, src, reply.bytes, 0);
      break;
    case FaultKind::echo_then_late:
      if (!previous.empty()) emit(s.fd, src, previous, 0);
      emit(s.fd, src, reply.bytes, f->fault.delay_ms);
      break;
    default: break;  // drop_random: the reply is lost on the way
  }
}

// Sends a reply now, or queues it for the late-reply thread when it is due later: after
// delay_ms of its own and the link's latency.
void Simulator::Impl::emit(int fd, const sockaddr_in& to, const std::vector<uint8_t>& bytes, int delay_ms) {
  const int ms = delay_ms + opt.latency_ms;
  if (ms <= 0) {
    send_bytes(fd, to, bytes);
    return;
  }
  late.push_back(LateReply{Clock::now() + std::chrono::milliseconds(ms), fd, to, bytes});
  late_due.notify_one();
}

// Waits for one datagram (up to the receive tick) and answers it; device -1 is the
// broadcast socket, whose datagrams every device answers.
void Simulator::Impl::receive_one(int fd, int device) {
  uint8_t buf[4096];  // larger than any valid request, so an oversized one is seen whole
  sockaddr_in src{};
  socklen_t len = sizeof src;
  ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
  if (n < 0) return;  // the tick passed (other errors, such as ICMP echoes, are transient)
  std::vector<uint8_t> bytes(buf, buf + n);
  std::lock_guard<std::mutex> lock(mu);
  if (device >= 0) {
    handle(device, src, bytes, false);
    return;
  }
  for (size_t i = 0; i < devs.size(); i++) handle(int(i), src, bytes, true);
}

// A thread per socket, each blocked in its receive, answers a request with two system
// calls (receive, send) instead of the three a shared poll loop needs.
void Simulator::Impl::serve_socket(int fd, int device) {
  while (running.load()) receive_one(fd, device);
}

void Simulator::Impl::serve_late() {
  std::unique_lock<std::mutex> lock(mu);
  while (running.load()) {
    Clock::time_point now = Clock::now();
    for (size_t i = 0; i < late.size();) {
      if (late[i].due <= now) {
        send_bytes(late[i].fd, late[i].to, late[i].bytes);
        late.erase(late.begin() + long(i));
      } else {
        i++;
      }
    }
    Clock::time_point next = now + std::chrono::milliseconds(kReceiveTickMs);
    for (const LateReply& l : late) next = std::min(next, l.due);
    late_due.wait_until(lock, next);
  }
}

void Simulator::Impl::close_all() {
  for (DeviceSlot& s : devs)
    if (s.fd >= 0) {
      close(s.fd);
      s.fd = -1;
    }
  for (auto& [from, fd] : foreign) close(fd);
  foreign.clear();
  if (broadcast_fd >= 0) close(broadcast_fd);
  broadcast_fd = -1;
  late.clear();
}

Simulator::Simulator() : impl_(new Impl) {}

Simulator::~Simulator() { stop(); }

bool Simulator::start(const Options& options) {
  Impl& m = *impl_;
  if (m.started) {
    fprintf(stderr, "kavro-sim: the simulator is already running\n");
    return false;
  }
  uint32_t first;
  if (!parse_ipv4(options.first_ip, &first) || !is_loopback(first)) {
    fprintf(stderr, "kavro-sim: '%s' is not an address in 127.0.0.0/8\n", options.first_ip.c_str());
    return false;
  }
  if (options.devices < 1 || options.devices > 250) {
    fprintf(stderr, "kavro-sim: %d devices is not between 1 and 250\n", options.devices);
    return false;
  }
  uint32_t last = ntohl(first) + uint32_t(options.devices - 1);
  if ((last >> 24) != 127 || last == kBroadcastIp) {
    fprintf(stderr, "kavro-sim: %d devices from %s leave 127.0.0.0/8\n", options.devices,
            options.first_ip.c_str());
    return false;
  }
  std::vector<Device> stored;
  if (!options.storage.empty() && !storage_load(options.storage.c_str(), &stored)) return false;
  if (!options.storage.empty() && !storage_writable(options.storage.c_str())) return false;

  std::lock_guard<std::mutex> lock(m.mu);
  m.opt = options;
  m.devs.clear();
  m.devs.resize(size_t(options.devices));
  m.spare.clear();
  for (size_t i = 0; i < m.devs.size(); i++) {
    Device& d = m.devs[i].dev;
    uint32_t ip = htonl(ntohl(first) + uint32_t(i));
    if (i < stored.size()) {
      d = std::move(stored[i]);
      d.ip = ip;  // the address it answers on now wins over the stored one
      memcpy(d.record.data(), &ip, 4);
    } else {
      device_format(d, int(i), ip, options.blank, options.full);
    }
  }
  for (size_t i = m.devs.size(); i < stored.size(); i++) m.spare.push_back(std::move(stored[i]));

  int err = 0;
  // The broadcast address first: bound without reuse it is this simulator's alone, so a
  // sharing one cannot join it later, nor it join theirs (without broadcasts it only looks).
  if (!options.share_port) {
    int fd = open_socket(htonl(kBroadcastIp), options.port, false, &err);
    if (fd < 0) {
      fprintf(stderr, "kavro-sim: port %u is taken for broadcasts: %s\n", options.port, strerror(err));
      m.devs.clear();
      return false;
    }
    if (options.broadcast) {
      m.broadcast_fd = fd;
    } else {
      close(fd);
    }
  } else if (options.broadcast) {
    m.broadcast_fd = open_socket(htonl(kBroadcastIp), options.port, true, &err);
    if (m.broadcast_fd < 0) {
      fprintf(stderr, "kavro-sim: cannot bind 127.255.255.255:%u for broadcasts: %s\n", options.port,
              strerror(err));
      m.devs.clear();
      return false;
    }
  }
  for (DeviceSlot& s : m.devs) {  // without reuse: an address some other socket holds is refused
    s.fd = open_socket(s.dev.ip, options.port, false, &err);
    if (s.fd < 0) {
      fprintf(stderr, "kavro-sim: cannot bind %s:%u: %s\n", dotted(s.dev.ip).c_str(), options.port,
              strerror(err));
      m.close_all();
      m.devs.clear();
      return false;
    }
  }
  m.running = true;
  m.started = true;
  for (size_t i = 0; i < m.devs.size(); i++)
    m.threads.emplace_back([&m, fd = m.devs[i].fd, i] { m.serve_socket(fd, int(i)); });
  if (m.broadcast_fd >= 0) m.threads.emplace_back([&m, fd = m.broadcast_fd] { m.serve_socket(fd, -1); });
  m.threads.emplace_back([&m] { m.serve_late(); });
  return true;
}

bool Simulator::stop() {
  Impl& m = *impl_;
  if (!m.started) return true;
  {
    std::lock_guard<std::mutex> lock(m.mu);  // so the late-reply thread cannot miss the wake-up
    m.running = false;
  }
  m.late_due.notify_all();
  for (std::thread& t : m.threads) t.join();
  m.threads.clear();
  std::lock_guard<std::mutex> lock(m.mu);
  m.close_all();
  m.started = false;
  if (m.opt.storage.empty()) return true;
  std::vector<Device> all;
  for (const DeviceSlot& s : m.devs) all.push_back(s.dev);
  all.insert(all.end(), m.spare.begin(), m.spare.end());
  return storage_save(m.opt.storage.c_str(), all);
}

int Simulator::device_count() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return int(impl_->devs.size());
}

std::string Simulator::device_ip(int device) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const DeviceSlot* s = impl_->slot(device);
  return s ? dotted(s->dev.ip) : std::string();
}

void Simulator::add_fault(int device, const Fault& fault) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  DeviceSlot* s = impl_->slot(device);
  if (!s) return;
  if (fault.kind == FaultKind::foreign_source && impl_->foreign_socket(fault.from) < 0) return;
  FaultState f;
  f.fault = fault;
  f.rng.seed(fault.seed);
  s->faults.push_back(std::move(f));
}

void Simulator::clear_faults(int device) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (DeviceSlot* s = impl_->slot(device)) s->faults.clear();
}

std::vector<Request> Simulator::requests(int device) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const DeviceSlot* s = impl_->slot(device);
  if (!s) return {};
  const size_t limit = impl_->opt.request_log_limit;
  if (!limit || s->log.size() <= limit) return s->log;
  return std::vector<Request>(s->log.end() - long(limit), s->log.end());
}

void Simulator::clear_requests(int device) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (DeviceSlot* s = impl_->slot(device)) s->log.clear();
}

std::vector<uint8_t> Simulator::block(int device, uint32_t number) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const DeviceSlot* s = impl_->slot(device);
  if (!s) return {};
  Block b = device_block(s->dev, number);
  return std::vector<uint8_t>(b.begin(), b.end());
}

void Simulator::set_block(int device, uint32_t number, const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (DeviceSlot* s = impl_->slot(device)) device_set_block(s->dev, number, data.data(), data.size());
}

std::vector<uint32_t> Simulator::used_blocks(int device) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<uint32_t> numbers;
  if (const DeviceSlot* s = impl_->slot(device))
    for (const auto& [number, b] : s->dev.blocks) numbers.push_back(number);
  return numbers;
}

std::vector<uint8_t> Simulator::catalogue(int device) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const DeviceSlot* s = impl_->slot(device);
  return s ? s->dev.catalogue : std::vector<uint8_t>();
}

void Simulator::set_catalogue(int device, const std::vector<uint8_t>& payload) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (DeviceSlot* s = impl_->slot(device)) {
    s->dev.catalogue = payload;
    if (s->dev.catalogue.size() > kMaxPayload) s->dev.catalogue.resize(kMaxPayload);
  }
}

std::vector<uint8_t> Simulator::fs_media(int device) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const DeviceSlot* s = impl_->slot(device);
  return s ? s->dev.fs_media : std::vector<uint8_t>();
}

void Simulator::set_fs_media(int device, const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (DeviceSlot* s = impl_->slot(device)) {
    s->dev.fs_media = data;
    if (s->dev.fs_media.size() > kFsMediaSize) s->dev.fs_media.resize(kFsMediaSize);
  }
}

std::vector<uint8_t> Simulator::device_record(int device) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const DeviceSlot* s = impl_->slot(device);
  return s ? std::vector<uint8_t>(s->dev.record.begin(), s->dev.record.end()) : std::vector<uint8_t>();
}

void Simulator::set_device_record(int device, const std::vector<uint8_t>& record) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (DeviceSlot* s = impl_->slot(device)) {
    s->dev.record.fill(0);
    memcpy(s->dev.record.data(), record.data(), std::min(record.size(), kRecordSize));
  }
}

Simulator::Actions Simulator::actions(int device) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const DeviceSlot* s = impl_->slot(device);
  return s ? s->dev.actions : Actions();
}

void Simulator::set_com_loopback(int device, int port, bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  DeviceSlot* s = impl_->slot(device);
  if (s && port >= 1 && port <= int(kComPorts)) s->dev.com[size_t(port - 1)].loopback = on;
}

std::vector<uint8_t> Simulator::com_output(int device, int port) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const DeviceSlot* s = impl_->slot(device);
  if (!s || port < 1 || port > int(kComPorts)) return {};
  return s->dev.com[size_t(port - 1)].tx;
}

void Simulator::com_input(int device, int port, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  DeviceSlot* s = impl_->slot(device);
  if (!s || port < 1 || port > int(kComPorts)) return;
  ComPort& p = s->dev.com[size_t(port - 1)];
  p.rx.insert(p.rx.end(), bytes.begin(), bytes.end());
  while (p.rx.size() > kComBufferSize) p.rx.pop_front();
}

std::vector<uint8_t> Simulator::clock(int device) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const DeviceSlot* s = impl_->slot(device);
  if (!s) return {};
  std::array<uint8_t, 6> c = device_clock(s->dev);
  return std::vector<uint8_t>(c.begin(), c.end());
}

bool Simulator::set_clock(int device, const std::vector<uint8_t>& record) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  DeviceSlot* s = impl_->slot(device);
  if (!s || record.size() != 6) return false;
  return device_set_clock(s->dev, record.data());
}

}  // namespace kavrosim
