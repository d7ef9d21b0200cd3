// Replies that arrive after their exchange has ended, met by a terminal that answers by a
// script: copies still owed for an earlier request are never the answer to the next one, on
// the endpoint of one exchange at a time and on the shared one alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "formats/catalogue.h"
#include "link/commands.h"
#include "link/endpoint.h"
#include "link/link_settings.h"
#include "link/mp.h"
#include "link_world.h"

namespace {

constexpr uint8_t kRead = 0x43;  // a block-half read: safe to send twice

// A terminal at 127.0.0.9 whose answer to the n-th request (from 1) is what `script` gives:
// the datagrams to send, in order, each after its pause (none: the request is lost). It listens on a port
// of its own, which the link is pointed at while it lives.
class ScriptedTerminal {
 public:
  struct Send {
    int pause_ms;
    Bytes bytes;
  };
  using Script = std::function<std::vector<Send>(int n, const Bytes& request)>;
  ScriptedTerminal(uint16_t tool_port, Script script) : fd_(socket(AF_INET, SOCK_DGRAM, 0)), script_(std::move(script)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr("127.0.0.9");
    socklen_t size = sizeof at;
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
             getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) == 0;
    before_ = link_settings().device_port;
    link_settings().device_port = ntohs(at.sin_port);
    tool_.sin_family = AF_INET;
    tool_.sin_addr.s_addr = inet_addr("127.0.0.1");
    tool_.sin_port = htons(tool_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedTerminal() {
    link_settings().device_port = before_;
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  bool bound() const { return bound_; }
  int requests() const { return seen_; }

 private:
  void serve() {
    uint8_t buf[600];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) continue;
      const Bytes request(buf, buf + n);
      for (const Send& d : script_(++seen_, request)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(d.pause_ms));
        sendto(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&tool_), sizeof tool_);
      }
    }
  }
  int fd_;
  bool bound_ = false;
  uint16_t before_ = 0;
  sockaddr_in tool_{};
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> seen_{0};
  std::thread thread_;
};

// The answer to a read of `which`: a payload no other request's answer has.
Bytes answer(uint8_t which) {
  Bytes d{'~', 1};
  for (int k = 0; k < 256; ++k) d.push_back(static_cast<uint8_t>(which * 31 + k));
  return d;
}

Bytes read_answered(uint8_t which) {
  const uint8_t payload[5] = {which, 0, 0, 0, 0};
  const MpReply r = mp_request(ip("127.0.0.9"), kRead, payload, sizeof payload, Repeat::safe);
  if (!r.ok) return {};
  Bytes d{'~', r.status};
  d.insert(d.end(), r.payload, r.payload + r.length);
  return d;
}

class OwedReplies : public LinkTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    if (GetParam()) endpoint_share(true);
  }
  void TearDown() override {
    endpoint_share(false);
    LinkTest::TearDown();
  }
};

using Send = ScriptedTerminal::Send;

// The first read goes unanswered twice and is answered at its third try; the copies meant for
// its first two tries come just ahead of the second read's own answer, which comes later than
// a link falls quiet. A copy taken for that answer would shift every later read by one; none
// of the reads is in doubt either.
TEST_P(OwedReplies, LateCopiesOfAnAnswerAreNotTheNextOnesAnswer) {
  ScriptedTerminal terminal(local_port(), [](int n, const Bytes& req) -> std::vector<Send> {
    const uint8_t which = req.size() > 2 ? req[2] : 0;
    if (n <= 2) return {};  // the first read's first two tries: their answers come late
    if (n == 4) return {{0, answer(1)}, {0, answer(1)}, {40, answer(which)}};
    return {{0, answer(which)}};
  });
  ASSERT_TRUE(terminal.bound());
  EXPECT_EQ(read_answered(1), answer(1));
  EXPECT_EQ(read_answered(2), answer(2));
  EXPECT_EQ(read_answered(3), answer(3));
  EXPECT_EQ(read_answered(4), answer(4));
  const std::string retry = mp_line("127.0.0.9", "timeout, retying");
  EXPECT_EQ(log(), (std::vector<std::string>{retry, retry}));
}

// A terminal slow for seconds: a read is answered at its third try, and the answers to its
// first two come later than that try lasted, just ahead of the next read's own answer. Until
// they have all come, both still count among the replies to come, and the next read takes its
// own answer. The tries are those of the fixed schedule, or, once the terminal has answered
// slowly, timed ones as long.
void late_copies_of_a_slow_read(uint16_t tool_port, bool answered_slowly_before) {
  const int k = answered_slowly_before ? 1 : 0;  // requests before the slow read
  const uint8_t slow = static_cast<uint8_t>(1 + k);
  ScriptedTerminal terminal(tool_port, [k, slow](int n, const Bytes& req) -> std::vector<Send> {
    const uint8_t which = req.size() > 2 ? req[2] : 0;
    if (n <= k) return {{60, answer(which)}};
    if (n <= k + 2) return {};
    if (n == k + 4) return {{150, answer(slow)}, {0, answer(slow)}, {10, answer(which)}};  // 1.5 tries later
    return {{0, answer(which)}};
  });
  ASSERT_TRUE(terminal.bound());
  for (uint8_t which = 1; which <= slow + 2; ++which) EXPECT_EQ(read_answered(which), answer(which)) << "read " << +which;
}

TEST_P(OwedReplies, ASlowTerminalsLateCopiesCountForAsLongAsTheyMayCome) {
  late_copies_of_a_slow_read(local_port(), false);
}

TEST_P(OwedReplies, LateCopiesOfTimedTriesAsLongAsTheFixedOnesCountAsLong) {
  late_copies_of_a_slow_read(local_port(), true);
}

// The same, when the next read's own answer has the very bytes of the first one's (two
// halves of a block alike): the copies still owed are passed over and the answer is taken.
TEST_P(OwedReplies, AnAnswerAlikeTheOwedCopiesIsStillTaken) {
  ScriptedTerminal terminal(local_port(), [](int n, const Bytes& req) -> std::vector<Send> {
    const uint8_t which = req.size() > 2 ? req[2] : 0;
    const uint8_t shown = which == 2 ? 1 : which;  // read 2 holds what read 1 holds
    if (n <= 2) return {};
    if (n == 4) return {{0, answer(1)}, {0, answer(1)}, {40, answer(shown)}};
    return {{0, answer(shown)}};
  });
  ASSERT_TRUE(terminal.bound());
  EXPECT_EQ(read_answered(1), answer(1));
  EXPECT_EQ(read_answered(2), answer(1));
  EXPECT_EQ(read_answered(3), answer(3));
}

// A lost request leaves a reply owed that never comes. A later answer with those bytes is
// still taken without a try running out: its second copy is more than the owed one.
TEST_P(OwedReplies, AnOwedReplyThatNeverComesHoldsNothingUp) {
  ScriptedTerminal terminal(local_port(), [](int n, const Bytes& req) -> std::vector<Send> {
    if (n == 1) return {};  // lost for good
    return {{0, answer(req.size() > 2 && req[2] == 3 ? 1 : req[2])}};  // read 3 holds what read 1 holds
  });
  ASSERT_TRUE(terminal.bound());
  EXPECT_EQ(read_answered(1), answer(1));
  for (uint8_t which : {3, 3, 2, 3}) EXPECT_EQ(read_answered(which), answer(which == 3 ? 1 : which));
  EXPECT_EQ(log(), std::vector<std::string>{mp_line("127.0.0.9", "timeout, retying")});
}

// The first request's first try is answered late (`late`, the datagram that answers it), and
// its late answer and a copy of it come just ahead of the answer to a block's first half.
// Counted, the two would outnumber the one still owed and pass for the half; they answer
// another command, so both are passed over as leftovers and the half's own answer is taken.
void leftovers_ahead_of_a_half(uint16_t tool_port, const Bytes& late, const std::function<bool()>& first) {
  ScriptedTerminal terminal(tool_port, [&late](int n, const Bytes& req) -> std::vector<Send> {
    if (n == 1) return {};  // answered late: the copies below
    if (req[1] != kRead) return {{0, late}};
    Bytes half{'~', 1};
    for (int k = 0; k < 256; ++k) half.push_back(static_cast<uint8_t>(req[6] * 101 + k * 3));
    if (n == 3) return {{0, late}, {0, late}, {40, half}};
    return {{0, half}};
  });
  ASSERT_TRUE(terminal.bound());
  EXPECT_TRUE(first());
  uint8_t block[512] = {};
  EXPECT_TRUE(read_block(ip("127.0.0.9"), 0x12, block));
  for (int k = 0; k < 512; ++k)
    ASSERT_EQ(block[k], static_cast<uint8_t>((k / 256) * 101 + (k % 256) * 3)) << "byte " << k;
}

// Shorter than a half: taken, it failed the read.
TEST_P(OwedReplies, AFileReadsLateAnswersAreNeverAHalf) {
  Bytes fs{'~', 1};
  for (int k = 0; k < 200; ++k) fs.push_back(static_cast<uint8_t>(k * 7));
  uint8_t file[200];
  leftovers_ahead_of_a_half(local_port(), fs, [&] { return read_fs_block(ip("127.0.0.9"), 0, 200, file); });
}

// Longer than a half, which a half may be: taken, the catalogue's bytes stood for the block's.
TEST_P(OwedReplies, TheCataloguesLateAnswersAreNeverAHalf) {
  Bytes catalogue{'~', 1, kDatabaseInfoId};
  for (int k = 1; k < kDatabaseInfoSize; ++k) catalogue.push_back(static_cast<uint8_t>(k * 7));
  uint8_t info[510];
  leftovers_ahead_of_a_half(local_port(), catalogue, [&] { return get_database_info(ip("127.0.0.9"), info); });
}

// A terminal that answered at once and now takes 85 ms, one request after the other: the
// second read's timed tries go out three times before its first is answered, and the replies to
// the other two come 85 and 170 ms after that, later than its last try lasted. They still count
// among the replies to come, and the third read takes its own answer behind them.
TEST_P(OwedReplies, RepliesOfATerminalGrownSlowCountAsFarApartAsItAnswers) {
  link_settings().time_scale = 0.5;  // a fixed try of 1 s: the tries here are timed ones
  ScriptedTerminal terminal(local_port(), [](int, const Bytes& req) -> std::vector<Send> {
    const uint8_t which = req.size() > 2 ? req[2] : 0;
    return {{which == 1 ? 0 : 85, answer(which)}};
  });
  ASSERT_TRUE(terminal.bound());
  for (uint8_t which = 1; which <= 3; ++which) EXPECT_EQ(read_answered(which), answer(which)) << "read " << +which;
}

// A terminal slow for seconds, answering in any order: the second read of a block counts the
// reply the first read still owed among its own copies, so one of its own is still to come,
// later than the first read's replies may. Two of its copies coming then, after a third read,
// still count as the second read's, and the fourth read takes its own answer behind them.
TEST_P(OwedReplies, ASlowTerminalsCopiesTakenForOwedOnesLeaveTheirOwnOwedAsLong) {
  ScriptedTerminal terminal(local_port(), [](int n, const Bytes& req) -> std::vector<Send> {
    const uint8_t which = req.size() > 2 ? req[2] : 0;
    if (n == 1 || n == 3) return {};  // the first tries of reads 1 and 2
    if (which == 2) return {{0, answer(1)}, {2, answer(1)}, {5, answer(2)}};
    return {{0, answer(which)}};
  });
  ASSERT_TRUE(terminal.bound());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_answered(1), answer(1));  // at its second try, 100 ms on: owes one till 500 ms
  EXPECT_EQ(read_answered(1), answer(1));  // the same block, at its second try, asked again
  EXPECT_EQ(read_answered(3), answer(3));
  // Past the first read's window (4 tries of 100 ms from its last request), within the second's.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(550));
  EXPECT_EQ(read_answered(2), answer(2));
}

// A copy of the clock's answer, which no count of what is owed foresaw, comes ahead of a block
// half's own answer, after an erase in between: shaped for the clock and not for a half, it is
// passed over as the earlier command's, and the half's answer is taken.
TEST_P(OwedReplies, AnEarlierCommandsCopyShapedForItIsNoHalf) {
  const Bytes clock{'~', 1, 0x24, 0x12, 0x21, 0x10, 0x30, 0x00};
  ScriptedTerminal terminal(local_port(), [&clock](int, const Bytes& req) -> std::vector<Send> {
    if (req[1] == 0x48) return {{0, clock}};
    if (req[1] != kRead) return {{0, Bytes{'~', 1}}};
    Bytes half{'~', 1};
    for (int k = 0; k < 256; ++k) half.push_back(static_cast<uint8_t>(req[6] * 101 + k * 3));
    if (req[6] == 0) return {{0, clock}, {5, half}};
    return {{0, half}};
  });
  ASSERT_TRUE(terminal.bound());
  uint8_t time[6];
  ASSERT_TRUE(read_clock(ip("127.0.0.9"), time));
  ASSERT_TRUE(erase_block(ip("127.0.0.9"), 0x12));
  uint8_t block[512] = {};
  EXPECT_TRUE(read_block(ip("127.0.0.9"), 0x12, block));
  for (int k = 0; k < 512; ++k)
    ASSERT_EQ(block[k], static_cast<uint8_t>((k / 256) * 101 + (k % 256) * 3)) << "byte " << k;
}

INSTANTIATE_TEST_SUITE_P(Endpoint, OwedReplies, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "shared" : "alone"; });

}  // namespace
