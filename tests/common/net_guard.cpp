// Interposes sendto for the whole test process: the tool, the simulator and every
// test's own sockets go through it.
#include "common/net_guard.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <mutex>

namespace {

// Stands in front of the C library's sendto, refuses IPv4 destinations outside loopback and
// records them under g_mutex. net_guard_exit turns a record that is not empty into a failing exit
// code once the tests have run.
std::mutex g_mutex;  // the simulator answers from threads of its own
std::vector<std::string> g_refused;

using SendTo = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);

// The first octet decides: 127 passes, an address beginning with 10 is outside. A null address,
// one too short or another family counts as not outside and goes on to the real call.
bool outside_loopback(const struct sockaddr* to, socklen_t len) {
  if (!to || len < sizeof(sockaddr_in) || to->sa_family != AF_INET) return false;
  uint32_t host = ntohl(reinterpret_cast<const sockaddr_in*>(to)->sin_addr.s_addr);
  return (host >> 24) != 127;
}

}  // namespace

extern "C" ssize_t sendto(int fd, const void* buf, size_t n, int flags, const struct sockaddr* to,
                          socklen_t len) {
  // RTLD_NEXT skips this definition, which would otherwise call itself.
  static const SendTo real = reinterpret_cast<SendTo>(dlsym(RTLD_NEXT, "sendto"));
  if (outside_loopback(to, len)) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(to)->sin_addr, text, sizeof text);
    fprintf(stderr, "net guard: a datagram to %s was refused: tests stay on 127.0.0.0/8\n", text);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_refused.emplace_back(text);
    errno = EPERM;
    return -1;
  }
  return real(fd, buf, n, flags, to, len);
}

std::vector<std::string> net_guard_refused() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_refused;
}

int net_guard_exit(int result) {
  const std::vector<std::string> refused = net_guard_refused();
  if (refused.empty()) return result;
  fprintf(stderr, "net guard: %zu datagram(s) of this binary were addressed outside 127.0.0.0/8, first to %s\n",
          refused.size(), refused.front().c_str());
  return 1;
}

// A test that provokes a refusal on purpose takes the record, so that net_guard_exit does not fail
// the binary for it.
std::vector<std::string> net_guard_take() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> out;
  out.swap(g_refused);
  return out;
}
