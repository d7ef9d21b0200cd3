// Hostile peers on loopback: a stream of datagrams from another address cannot hold a
// try or a sweep past its deadline nor fill the log, and a datagram too long for the
// receive buffer is a malformed reply, never a socket failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/capture.h"
#include "link/link_settings.h"
#include "link/mp.h"
#include "link_world.h"

using kavrosim::Fault;
using kavrosim::FaultKind;
using Lines = std::vector<std::string>;

namespace {

using Clock = std::chrono::steady_clock;
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sends from 127.0.0.9 (no device lives there) to the tool's port: `count` datagrams as
// fast as it can, or one every `every_ms`, for at most `max_ms`; stops when destroyed.
class Sender {
 public:
  Sender(uint16_t to_port, Bytes datagram, int count, int max_ms, int delay_ms = 0)
      : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = inet_addr("127.0.0.9");
    bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    int big = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = inet_addr("127.0.0.1");
    to_.sin_port = htons(to_port);
    thread_ = std::thread([this, datagram, count, max_ms, delay_ms] {
      const auto start = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      for (int i = 0; i < count && !stop_ && ms_since(start) < max_ms; ++i) {
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
        sent_++;
        // Paces itself so the tool's socket buffer, not the sender, is the bottleneck.
        if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~Sender() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  long sent() const { return sent_; }

 private:
  int fd_;
  sockaddr_in to_{};
  std::atomic<bool> stop_{false};
  std::atomic<long> sent_{0};
  std::thread thread_;
};

Fault make_fault(int command, FaultKind kind, int count = -1) {
  Fault f;
  f.command = command;
  f.kind = kind;
  f.count = count;
  return f;
}

const std::string kInvalid5 = mp_line("127.0.0.5", "response ip invalid");

class Hostile : public LinkTest {};

TEST_F(Hostile, FloodFromAnotherAddressCannotStretchTheTries) {
  sim().add_fault(kDev5, make_fault(-1, FaultKind::no_answer));
  Sender flood(local_port(), Bytes{0x7E, 1, 2, 3}, 400000, 3000);
  const auto start = Clock::now();
  EXPECT_FALSE(mp_request(ip("127.0.0.5"), 0x4D, nullptr, 0).ok);
  const long long ms = ms_since(start);
  // Three tries of 100 ms; without a deadline the flood would hold them for its 3 s.
  EXPECT_LT(ms, 1200) << flood.sent() << " datagrams sent";
  const Lines got = log();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(capture().count_log(kInvalid5), 100);
  EXPECT_EQ(capture().count_log(mp_line("127.0.0.5", "timeout, retying")), 2);
  EXPECT_EQ(got[got.size() - 3], mp_line("127.0.0.5", "failed, out of retries"));
  EXPECT_EQ(got[got.size() - 2].rfind(kInvalid5 + " (", 0), 0u) << got[got.size() - 2];
  EXPECT_EQ(got.back().rfind("No answer from 127.0.0.5. ", 0), 0u) << got.back();
  EXPECT_LE(got.size(), 105u);
  EXPECT_EQ(datagrams(kDev5).size(), 3u);
}

TEST_F(Hostile, FloodDoesNotHideTheDevicesAnswer) {
  Fault late = make_fault(0x48, FaultKind::late_reply, 1);
  late.delay_ms = 40;
  sim().add_fault(kDev5, late);
  Sender flood(local_port(), Bytes{0x7E, 1, 2, 3}, 400000, 1000);
  const MpReply r = mp_request(ip("127.0.0.5"), 0x48);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.length, 6);
  EXPECT_EQ(datagrams(kDev5).size(), 1u);
}

TEST_F(Hostile, FloodCannotStretchTheSweeps) {
  Sender flood(local_port(), Bytes(10, 0x7E), 400000, 3000);
  static DeviceTable table;
  const auto start = Clock::now();
  ASSERT_TRUE(mp_scan(&table));
  const long long ms = ms_since(start);
  EXPECT_LT(ms, 1200) << "eight sweeps of 25 ms";
  EXPECT_EQ(table.count, static_cast<uint32_t>(kDevices));
  EXPECT_EQ(capture().count_log("mp_scan: small response length"), 100);
  const Lines got = log();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2].rfind("mp_scan: small response length (", 0), 0u);
  EXPECT_EQ(got.back(), "mp_scan: 8 devices responded");
}

// The largest datagram UDP carries, from the device or from anyone else.
TEST_F(Hostile, OversizedFromTheDeviceEndsTheTry) {
  Fault big = make_fault(0x48, FaultKind::raw_reply, 1);
  big.raw = Bytes(65507, 0x7E);
  sim().add_fault(kDev5, big);
  const MpReply r = mp_request(ip("127.0.0.5"), 0x48);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.length, 6);
  EXPECT_EQ(log(), (Lines{mp_line("127.0.0.5", "large response length"),
                          mp_line("127.0.0.5", "timeout, retying")}));
  EXPECT_EQ(datagrams(kDev5).size(), 2u);
}

// Every reply far too long: the exchange fails, and says the replies were too large rather
// than that nothing answered.
TEST_F(Hostile, RepliesAllOversizedAreToldAsSuch) {
  Fault big = make_fault(0x48, FaultKind::raw_reply, -1);
  big.raw = Bytes(65507, 0x7E);
  sim().add_fault(kDev5, big);
  EXPECT_FALSE(mp_request(ip("127.0.0.5"), 0x48).ok);
  const Lines got = log();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(),
            "The replies from 127.0.0.5 were too large (3 datagrams of more than 512 bytes), not a Kavro terminal's "
            "answers. Check the Device IP field.");
  EXPECT_EQ(capture().count_log(mp_line("127.0.0.5", "large response length")), 3);
  for (const std::string& line : got) EXPECT_EQ(line.rfind("No answer from", 0), std::string::npos);
}

TEST_F(Hostile, OversizedFromAnotherAddressIsAForeignReply) {
  Fault late = make_fault(0x48, FaultKind::late_reply, 1);
  late.delay_ms = 40;
  sim().add_fault(kDev5, late);
  Sender one(local_port(), Bytes(65507, 0x7E), 1, 1000, 10);
  const MpReply r = mp_request(ip("127.0.0.5"), 0x48);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.length, 6);
  EXPECT_EQ(log(), Lines{kInvalid5});
  EXPECT_EQ(datagrams(kDev5).size(), 1u);
}

TEST_F(Hostile, OversizedDuringAScanIsLoggedAndPassedOver) {
  Sender one(local_port(), Bytes(65507, 0x7E), 1, 1000, 10);
  static DeviceTable table;
  ASSERT_TRUE(mp_scan(&table));
  EXPECT_EQ(table.count, static_cast<uint32_t>(kDevices));
  EXPECT_EQ(log(), (Lines{"mp_scan: large response length", "mp_scan: 8 devices responded"}));
}

}  // namespace
