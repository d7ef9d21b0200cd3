// Exchanges with several terminals at once over the one port: each gets only its own
// terminal's replies, a scan among them hears every terminal, and a terminal whose socket of
// its own cannot be bound still gets its answers, waiting its turn.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "link/commands.h"
#include "link/endpoint.h"
#include "link/mp.h"
#include "link_world.h"

using kavrosim::Fault;
using kavrosim::FaultKind;

namespace {

constexpr uint32_t kFirst = 0x2000;
constexpr uint32_t kBlocks = 40;
constexpr int kTerminals = 4;  // 127.0.0.1 to .4

// Every block of every terminal differs, so an answer handed to another terminal's run shows.
Bytes block_of(int device, uint32_t number) {
  Bytes b(kBlockSize);
  for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(device * 97 + number * 13 + k * 5 + (k >> 8));
  return b;
}

class SharedEndpoint : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    for (int d = 0; d < kTerminals; ++d)
      for (uint32_t b = 0; b < kBlocks; ++b) sim().set_block(d, kFirst + b, block_of(d, b));
    endpoint_share(true);
  }
  void TearDown() override {
    endpoint_share(false);
    LinkTest::TearDown();
  }

  // Reads every block of each terminal, one thread per terminal at once; the blocks each
  // thread read that were not its terminal's.
  std::vector<int> read_all_at_once() {
    std::vector<int> wrong(kTerminals, 0);
    std::vector<std::thread> runs;
    for (int d = 0; d < kTerminals; ++d)
      runs.emplace_back([d, &wrong] {
        const uint32_t target = ip(("127.0.0." + std::to_string(d + 1)).c_str());
        for (uint32_t b = 0; b < kBlocks; ++b) {
          uint8_t got[kBlockSize];
          if (!read_block(target, kFirst + b, got) || Bytes(got, got + kBlockSize) != block_of(d, b)) ++wrong[d];
        }
      });
    for (std::thread& t : runs) t.join();
    return wrong;
  }
};

TEST_F(SharedEndpoint, EachTerminalsRunGetsOnlyItsOwnRepliesAndAScanAmongThemHearsEveryTerminal) {
  // Copies of replies, and replies from another address, in the way of every terminal's run.
  Fault twice;
  twice.command = 0x43;
  twice.kind = FaultKind::duplicate;
  twice.count = 5;
  twice.skip = 7;
  for (int d = 0; d < kTerminals; ++d) sim().add_fault(d, twice);
  Fault foreign;
  foreign.command = 0x43;
  foreign.kind = FaultKind::foreign_source;
  foreign.from = "127.0.0.9";
  foreign.also_real = true;
  foreign.count = 3;
  sim().add_fault(0, foreign);

  EXPECT_EQ(read_all_at_once(), std::vector<int>(kTerminals, 0));
  // The terminals' sockets are open now; the scan's answers must all come to it all the same.
  DeviceTable table{};
  ASSERT_TRUE(mp_scan(&table));
  EXPECT_EQ(table.count, static_cast<uint32_t>(kDevices));
  EXPECT_EQ(read_all_at_once(), std::vector<int>(kTerminals, 0));
}

TEST_F(SharedEndpoint, ATerminalWithoutASocketOfItsOwnStillGetsItsAnswersInTurn) {
  // Another program's socket on the tool's port, on an address of its own, that lets no bind
  // beside it: the terminals' own sockets cannot be bound, and every exchange holds the
  // endpoint alone. (It joined while the port was shared, then stopped sharing.)
  const int other = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(other, 0);
  int on = 1;
  setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = ip("127.0.0.200");
  at.sin_port = htons(local_port());
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  on = 0;
  setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  const std::vector<int> wrong = read_all_at_once();
  close(other);
  EXPECT_EQ(wrong, std::vector<int>(kTerminals, 0));
  int told = 0, astray = 0;
  for (const std::string& row : log()) {
    if (row.find("no socket of its own (EADDRINUSE), its exchanges wait for the others'") != std::string::npos) ++told;
    // Taking turns, no exchange reads another's reply and waits on for its own.
    if (row.find("response ip invalid") != std::string::npos || row.find("retying") != std::string::npos) ++astray;
  }
  EXPECT_EQ(told, 1) << "the line once a share, whichever terminal met it first";
  EXPECT_EQ(astray, 0);
}

TEST_F(SharedEndpoint, ATerminalWhosePortIsClosedRunsOutOfTriesAsOneThatIsSilent) {
  // Nothing listens at 127.0.0.77: each request comes back refused, which a socket connected to
  // that address is told of. That is silence, as on the endpoint of one exchange at a time.
  uint8_t got[kBlockSize];
  EXPECT_FALSE(read_block(ip("127.0.0.77"), kFirst, got));
  const std::string retry = mp_line("127.0.0.77", "timeout, retying");
  std::vector<std::string> lines;
  for (const std::string& row : log())
    if (row.rfind("mp_request(127.0.0.77)", 0) == 0) lines.push_back(row);
  EXPECT_EQ(lines, (std::vector<std::string>{retry, retry, mp_line("127.0.0.77", "failed, out of retries")}));
  // The terminals that do answer are not held up by it.
  EXPECT_EQ(read_all_at_once(), std::vector<int>(kTerminals, 0));
}

}  // namespace
