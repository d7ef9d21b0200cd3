// The UDP endpoint primitives on loopback: error names, oversized datagrams,
// loopback confinement and the port that is already taken.
#include <gtest/gtest.h>

#include "common/net_guard.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "link_world.h"
#include "platform/net/udp.h"

namespace {

// One row of the table below: an errno value and the exact text that net_error_name must give for
// it.
struct NameCase {
  int error;
  const char* name;
};

// GoogleTest finds this by argument-dependent lookup and prints the name when a case fails,
// instead of the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NetErrorName : public ::testing::TestWithParam<NameCase> {};

TEST_P(NetErrorName, ErrnoMapsToTheNameOfTheSameMeaning) {
  char buf[24];
  EXPECT_STREQ(net_error_name(GetParam().error, buf), GetParam().name);
}

// Several errno values share one name: EPERM reads as EACCES, ENOMEM as ENOBUFS and EPIPE as
// ESHUTDOWN. A value without a name, zero included, is shown in hex padded to at least four
// digits, so 2 gives 0x0002 while 0x12345 keeps all five.
INSTANTIATE_TEST_SUITE_P(
    Table, NetErrorName,
    ::testing::Values(NameCase{EADDRINUSE, "EADDRINUSE"}, NameCase{ECONNREFUSED, "ECONNREFUSED"},
                      NameCase{EAGAIN, "EWOULDBLOCK"}, NameCase{EWOULDBLOCK, "EWOULDBLOCK"},
                      NameCase{EMSGSIZE, "EMSGSIZE"}, NameCase{ECONNRESET, "ECONNRESET"},
                      NameCase{EACCES, "EACCES"}, NameCase{EPERM, "EACCES"},
                      NameCase{EINTR, "EINTR"}, NameCase{EBADF, "EBADF"},
                      NameCase{EINVAL, "EINVAL"}, NameCase{ENOTSOCK, "ENOTSOCK"},
                      NameCase{ENOTSUP, "EOPNOTSUPP"}, NameCase{EADDRNOTAVAIL, "EADDRNOTAVAIL"},
                      NameCase{ENETUNREACH, "ENETUNREACH"}, NameCase{EHOSTUNREACH, "EHOSTUNREACH"},
                      NameCase{ENOBUFS, "ENOBUFS"}, NameCase{ENOMEM, "ENOBUFS"},
                      NameCase{EPIPE, "ESHUTDOWN"}, NameCase{ETIMEDOUT, "ETIMEDOUT"},
                      NameCase{EAFNOSUPPORT, "EAFNOSUPPORT"}, NameCase{EMFILE, "EMFILE"},
                      NameCase{ENOENT, "Unknown 0x0002"}, NameCase{0, "Unknown 0x0000"},
                      NameCase{0x12345, "Unknown 0x12345"}));

// Two endpoints on loopback ports of their own.
class NetPair : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = udp_create();
    b_ = udp_create();
    ASSERT_NE(a_, kUdpNoSocket);
    ASSERT_NE(b_, kUdpNoSocket);
    udp_set_options(a_);
    udp_set_options(b_);
    // Both searches start at the same port; a_ still holds the one it got, so b_ ends up on a
    // later one.
    port_a_ = bind_somewhere(a_);
    port_b_ = bind_somewhere(b_);
    ASSERT_NE(port_a_, 0);
    ASSERT_NE(port_b_, 0);
  }
  void TearDown() override {
    udp_close(a_);
    udp_close(b_);
  }
  // Tries 39700 to 39799 in turn. Zero lies outside that range, so it can stand for "none was
  // free", which SetUp asserts against.
  static uint16_t bind_somewhere(int fd) {
    for (uint16_t p = 39700; p < 39800; ++p)
      if (udp_bind_any(fd, p)) return p;
    return 0;
  }
  // Waits (boundedly) for a datagram on b.
  int receive(void* buf, size_t size, uint32_t* source) {
    // 2000 tries with half a millisecond between them wait about a second at least. Any result but
    // kUdpNothing ends the wait, so kUdpOversized reaches the caller too.
    for (int i = 0; i < 2000; ++i) {
      int n = udp_recv(b_, buf, size, source);
      if (n != kUdpNothing) return n;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return kUdpNothing;
  }
  int a_ = kUdpNoSocket, b_ = kUdpNoSocket;
  uint16_t port_a_ = 0, port_b_ = 0;
};

TEST_F(NetPair, DatagramLongerThanTheBufferIsConsumedAndToldWithItsSource) {
  // 65507 bytes is the largest UDP payload over IPv4: 65535 less 20 for the IP header and 8 for
  // the UDP header.
  std::vector<uint8_t> big(65507, 0x7E);
  ASSERT_TRUE(udp_send(a_, ip("127.0.0.1"), port_b_, big.data(), big.size(), {}));
  uint8_t buf[512];
  uint32_t from = 0;
  EXPECT_EQ(receive(buf, sizeof buf, &from), kUdpOversized);
  EXPECT_EQ(from, ip("127.0.0.1"));
  // Nothing may be left of the long datagram: a remainder still queued would be read here as a
  // further one.
  EXPECT_EQ(udp_recv(b_, buf, sizeof buf, nullptr), kUdpNothing);

  // Exactly the buffer's size is the boundary case: 512 bytes into 512 must count as a whole
  // datagram, not an oversized one.
  ASSERT_TRUE(udp_send(a_, ip("127.0.0.1"), port_b_, big.data(), 512, {}));
  uint32_t source = 0;
  EXPECT_EQ(receive(buf, sizeof buf, &source), 512);
  EXPECT_EQ(source, ip("127.0.0.1"));
}

// Datagrams taken together, long after they came, still tell when each came: how far apart
// they were sent, not how soon they were taken one after the other.
TEST_F(NetPair, EachDatagramTellsWhenItCameNotWhenItWasTaken) {
  const uint8_t first = 1, second = 2;
  const uint64_t start = udp_clock_us();
  ASSERT_TRUE(udp_send(a_, ip("127.0.0.1"), port_b_, &first, 1, {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(udp_send(a_, ip("127.0.0.1"), port_b_, &second, 1, {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  uint8_t buf[8];
  ASSERT_EQ(udp_recv(b_, buf, sizeof buf, nullptr), 1);
  // Read before the next udp_recv, after which the call tells the second datagram's time.
  const uint64_t came_first = udp_arrival_us();
  ASSERT_EQ(udp_recv(b_, buf, sizeof buf, nullptr), 1);
  const uint64_t came_second = udp_arrival_us();
  const uint64_t taken = udp_clock_us();
  EXPECT_GE(came_first, start);
  // Both are taken back to back, so times noted on taking would differ by almost nothing. The
  // sends are at least 30 ms apart; the limit of 25 ms leaves 5 ms of slack.
  EXPECT_GE(came_second - came_first, 25000u);
  EXPECT_GE(taken - came_second, 25000u);
}

// The callback is given only the address, so its list lives outside the test, which must clear it
// before use.
std::vector<std::string> g_blocked;
void note_blocked(const char* address) { g_blocked.emplace_back(address); }

TEST_F(NetPair, ConfinementSendsOnlyInsideLoopback) {
  UdpConfinement confined;
  confined.confine = true;
  confined.on_blocked = note_blocked;
  g_blocked.clear();
  const uint8_t hello[2] = {0xE7, 0x3C};
  EXPECT_FALSE(udp_send(a_, ip("10.0.0.5"), port_b_, hello, 2, confined));
  EXPECT_FALSE(udp_send(a_, 0xFFFFFFFFu, port_b_, hello, 2, confined));
  EXPECT_FALSE(udp_send(a_, ip("128.0.0.1"), port_b_, hello, 2, confined));
  EXPECT_EQ(g_blocked, (std::vector<std::string>{"10.0.0.5", "255.255.255.255", "128.0.0.1"}));

  EXPECT_TRUE(udp_send(a_, ip("127.0.0.1"), port_b_, hello, 2, confined));
  uint8_t buf[512];
  EXPECT_EQ(receive(buf, sizeof buf, nullptr), 2);
  // Still the three refused addresses: a send that is let through is not reported.
  EXPECT_EQ(g_blocked.size(), 3u);
}

// With the confinement lifted, the test binaries' own guard still keeps the datagram
// on the machine, and records it so that the binary fails unless the test takes it.
TEST_F(NetPair, UnconfinedSendOutsideLoopbackIsRefusedByTheTestGuard) {
  // Drops whatever was recorded earlier, so the comparison below sees this test's send alone.
  net_guard_take();
  const uint8_t hello[2] = {0xE7, 0x3C};
  EXPECT_FALSE(udp_send(a_, ip("10.0.0.5"), port_b_, hello, 2, UdpConfinement{}));
  EXPECT_EQ(net_guard_take(), std::vector<std::string>{"10.0.0.5"});
  EXPECT_TRUE(net_guard_refused().empty());
}

TEST_F(NetPair, BroadcastOnLoopbackReachesEndpointsOnAnyAddress) {
  const uint8_t hello[2] = {0xE7, 0x3C};
  EXPECT_TRUE(udp_send(a_, ip("127.255.255.255"), port_b_, hello, 2, {true, nullptr}));
  uint8_t buf[512];
  EXPECT_EQ(receive(buf, sizeof buf, nullptr), 2);
}

TEST_F(NetPair, SecondBindOfAPortIsEaddrinuse) {
  int c = udp_create();
  ASSERT_NE(c, kUdpNoSocket);
  EXPECT_FALSE(udp_bind_any(c, port_b_));
  // Checked before udp_close, since a later socket call may replace the last error.
  EXPECT_EQ(net_last_error(), EADDRINUSE);
  udp_close(c);
}

}  // namespace
