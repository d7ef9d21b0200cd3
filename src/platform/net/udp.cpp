// The one UDP endpoint's socket calls (POSIX) and the errno-to-name table the
// transport's fault lines end in.
#include "platform/net/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

int g_last_error = 0;
thread_local uint64_t t_arrival_us = 0;

uint64_t clock_us(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

void keep_errno() { g_last_error = errno; }

struct ErrorName {
  int error;
  const char* name;
};

// The names are those of the error table the log has always shown; each errno is
// put under the name of the same meaning. Aliases (EAGAIN/EWOULDBLOCK, ENOTSUP/
// EOPNOTSUPP) may share a value, so this is a table searched in order, not a switch.
const ErrorName kErrorNames[] = {
    {EINTR, "EINTR"},
    {EBADF, "EBADF"},
    {EACCES, "EACCES"},
    {EPERM, "EACCES"},  // a firewall refusing a send says EPERM where others say access denied
    {EFAULT, "EFAULT"},
    {EINVAL, "EINVAL"},
    {EMFILE, "EMFILE"},
    {ENFILE, "EMFILE"},
    {EWOULDBLOCK, "EWOULDBLOCK"},
    {EAGAIN, "EWOULDBLOCK"},
    {EINPROGRESS, "EINPROGRESS"},
    {EALREADY, "EALREADY"},
    {ENOTSOCK, "ENOTSOCK"},
    {EDESTADDRREQ, "EDESTADDRREQ"},
    {EMSGSIZE, "EMSGSIZE"},
    {EPROTOTYPE, "EPROTOTYPE"},
    {ENOPROTOOPT, "ENOPROTOOPT"},
    {EPROTONOSUPPORT, "EPROTONOSUPPORT"},
    {ESOCKTNOSUPPORT, "ESOCKTNOSUPPORT"},
    {EOPNOTSUPP, "EOPNOTSUPP"},
    {ENOTSUP, "EOPNOTSUPP"},
    {EPFNOSUPPORT, "EPFNOSUPPORT"},
    {EAFNOSUPPORT, "EAFNOSUPPORT"},
    {EADDRINUSE, "EADDRINUSE"},
    {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {ENETDOWN, "ENETDOWN"},
    {ENETUNREACH, "ENETUNREACH"},
    {ENETRESET, "ENETRESET"},
    {ECONNABORTED, "ECONNABORTED"},
    {ECONNRESET, "ECONNRESET"},
    {ENOBUFS, "ENOBUFS"},
    {ENOMEM, "ENOBUFS"},  // out of kernel memory for the datagram: no buffer space
    {EISCONN, "EISCONN"},
    {ENOTCONN, "ENOTCONN"},
    {ESHUTDOWN, "ESHUTDOWN"},
    {EPIPE, "ESHUTDOWN"},  // sending on a socket shut down for writing
    {ETOOMANYREFS, "ETOOMANYREFS"},
    {ETIMEDOUT, "ETIMEDOUT"},
    {ECONNREFUSED, "ECONNREFUSED"},
    {ELOOP, "ELOOP"},
    {ENAMETOOLONG, "ENAMETOOLONG"},
    {EHOSTDOWN, "EHOSTDOWN"},
    {EHOSTUNREACH, "EHOSTUNREACH"},
    {ENOTEMPTY, "ENOTEMPTY"},
    {EUSERS, "EUSERS"},
    {EDQUOT, "EDQUOT"},
    {ESTALE, "ESTALE"},
    {EREMOTE, "EREMOTE"},
};

// What a connected socket reports of an earlier datagram's way (the ICMP answers): nothing
// wrong with the socket, and nothing an unconnected one would ever be told.
bool is_peer_report(int error) {
  return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN;
}

bool is_loopback(uint32_t address) {
  uint8_t bytes[4];
  memcpy(bytes, &address, 4);  // network order: the first byte is the first octet
  return bytes[0] == 127;
}

}  // namespace

int udp_create() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    keep_errno();
    return kUdpNoSocket;
  }
  return fd;
}

void udp_set_options(int fd) {
  // Every call of this module passes MSG_DONTWAIT, which makes it non-blocking, except
  // udp_recv_briefly: the descriptor itself stays blocking with a short receive timeout so
  // that one call can both wait for a reply and take it.
  timeval brief{0, kBriefWaitMs * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  // Each datagram comes with the time it arrived (udp_arrival_us).
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

bool udp_bind_any(int fd, uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    keep_errno();
    return false;
  }
  return true;
}

void udp_close(int fd) {
  if (fd >= 0) close(fd);
}

bool udp_send(int fd, uint32_t address, uint16_t port, const void* data, size_t len,
              const UdpConfinement& confinement) {
  if (confinement.confine && !is_loopback(address)) {
    if (confinement.on_blocked) {
      char text[INET_ADDRSTRLEN];
      in_addr a{};
      a.s_addr = address;
      inet_ntop(AF_INET, &a, text, sizeof text);
      confinement.on_blocked(text);
    }
    g_last_error = ENETUNREACH;
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  ssize_t sent = sendto(fd, data, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A report of an earlier datagram fails the next send and is cleared by it: this one is
  // sent again.
  if (sent < 0 && is_peer_report(errno))
    sent = sendto(fd, data, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent < 0) {
    keep_errno();
    return false;
  }
  return static_cast<size_t>(sent) == len;
}

namespace {

// The kernel's stamp of a datagram's arrival (the wall clock) on the monotonic clock; the
// time of the call when there is none.
uint64_t arrival_us(msghdr& m) {
  const uint64_t now = clock_us(CLOCK_MONOTONIC);
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    const uint64_t at = static_cast<uint64_t>(stamp.tv_sec) * 1000000u + static_cast<uint64_t>(stamp.tv_nsec) / 1000u;
    const uint64_t wall = clock_us(CLOCK_REALTIME);
    // A wall clock set back meanwhile, or one stamp from long ago: the call's own time.
    if (at <= wall && wall - at < 10000000u && wall - at < now) return now - (wall - at);
    break;
  }
  return now;
}

int receive(int fd, void* buf, size_t size, uint32_t* source, int flags) {
  sockaddr_in from{};
  iovec part{buf, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &part;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  // MSG_TRUNC makes the call return the datagram's real length, so an oversized one
  // is told apart from one that exactly fills the buffer.
  ssize_t n = recvmsg(fd, &m, flags | MSG_TRUNC);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || is_peer_report(errno)) return kUdpNothing;
    keep_errno();
    return kUdpError;
  }
  t_arrival_us = arrival_us(m);
  if (source) *source = from.sin_addr.s_addr;
  if (static_cast<size_t>(n) > size) return kUdpOversized;
  return static_cast<int>(n);
}

}  // namespace

int udp_recv(int fd, void* buf, size_t size, uint32_t* source) {
  return receive(fd, buf, size, source, MSG_DONTWAIT);
}

int udp_recv_briefly(int fd, void* buf, size_t size, uint32_t* source) {
  return receive(fd, buf, size, source, 0);
}

int udp_recv_spinning(int fd, void* buf, size_t size, uint32_t* source, uint32_t spin_us) {
  const uint64_t end = udp_clock_us() + spin_us;
  for (;;) {
    const int n = receive(fd, buf, size, source, MSG_DONTWAIT);
    if (n != kUdpNothing || udp_clock_us() >= end) return n;
    sched_yield();
  }
}

void udp_wait_readable_us(int fd, uint32_t timeout_us) {
  pollfd p{fd, POLLIN, 0};
  timespec t{static_cast<time_t>(timeout_us / 1000000), static_cast<long>(timeout_us % 1000000) * 1000};
  ppoll(&p, 1, &t, nullptr);
}

void udp_yield() { sched_yield(); }

bool udp_share_port(int fd, bool share) {
  // Set on a bound socket, the option counts for the binds that follow, and the kernel lets
  // only sockets of the same user join.
  const int on = share ? 1 : 0;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    keep_errno();
    return false;
  }
  return true;
}

int udp_open_peer(int beside, uint32_t peer) {
  sockaddr_in local{};
  socklen_t local_length = sizeof local;
  if (getsockname(beside, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
    keep_errno();
    return kUdpNoSocket;
  }
  const int fd = udp_create();
  if (fd == kUdpNoSocket) return fd;
  udp_set_options(fd);
  // Port 0: the peer's datagrams from any of its ports.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = peer;
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 || !udp_bind_any(fd, ntohs(local.sin_port)) ||
      connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    keep_errno();
    close(fd);
    return kUdpNoSocket;
  }
  return fd;
}

uint64_t udp_clock_us() { return clock_us(CLOCK_MONOTONIC); }

uint64_t udp_arrival_us() { return t_arrival_us; }

int net_last_error() { return g_last_error; }
void udp_set_last_error(int error) { g_last_error = error; }

const char* net_error_name(int error, char buf[24]) {
  for (const ErrorName& e : kErrorNames)
    if (e.error == error) return e.name;
  snprintf(buf, 24, "Unknown 0x%04X", static_cast<unsigned>(error));
  return buf;
}
