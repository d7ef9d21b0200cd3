// A raw UDP client for the simulator's own tests: it speaks the mp framing by hand, so the
// simulator is checked without the tool's transport, plus a fixture that starts devices.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

struct Datagram {
  std::string from;   // dotted address
  uint16_t port = 0;
  Bytes bytes;
};

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// A UDP port that nobody holds right now, on any address.
inline uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class Client {
 public:
  Client() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;  // any address, an ephemeral port: as the tool does, off its port
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  uint16_t port() const { return port_; }

  void send(const std::string& ip, uint16_t port, const Bytes& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(bytes.size()));
  }

  std::optional<Datagram> receive(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{text, ntohs(from.sin_port), Bytes(buf, buf + n)};
  }

  // Everything that arrives until `quiet_ms` pass without a datagram.
  std::vector<Datagram> receive_all(int quiet_ms) {
    std::vector<Datagram> got;
    while (auto d = receive(quiet_ms)) got.push_back(*d);
    return got;
  }

  static Bytes request(uint8_t code, const Bytes& payload = {}) {
    Bytes b(2 + payload.size());
    b[0] = 0xE7;
    b[1] = code;
    std::copy(payload.begin(), payload.end(), b.begin() + 2);
    return b;
  }

  // One exchange with a device; the reply (whole datagram) or nothing within the timeout.
  std::optional<Datagram> ask(const std::string& ip, uint16_t port, uint8_t code,
                              const Bytes& payload = {}, int timeout_ms = 1000) {
    send(ip, port, request(code, payload));
    return receive(timeout_ms);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

inline Bytes block_request(uint32_t number, uint8_t half) {
  Bytes p;
  put32(p, number);
  p.push_back(half);
  return p;
}

// Starts a simulator on a port nobody uses, retrying if another process takes it first.
inline bool start_on_free_port(kavrosim::Simulator& sim, kavrosim::Options options,
                               uint16_t* port) {
  for (int attempt = 0; attempt < 5; attempt++) {
    options.port = free_port();
    if (sim.start(options)) {
      *port = options.port;
      return true;
    }
  }
  return false;
}

// Two demo devices at 127.0.0.1 and 127.0.0.2.
class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kavrosim::Options o;
    o.devices = 2;
    ASSERT_TRUE(start_on_free_port(sim, o, &port));
  }
  std::optional<Datagram> ask(int device, uint8_t code, const Bytes& payload = {},
                              int timeout_ms = 1000) {
    return client.ask(sim.device_ip(device), port, code, payload, timeout_ms);
  }

  kavrosim::Simulator sim;
  uint16_t port = 0;
  Client client;
};

}  // namespace simtest
