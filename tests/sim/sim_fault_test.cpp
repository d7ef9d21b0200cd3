// Fault injection: each kind does to the reply (and to the command) what it promises, and
// skip, count, the command filter and clearing decide which requests it hits.
#include <chrono>

#include "sim_client.h"

using namespace simtest;
using kavrosim::Fault;
using kavrosim::FaultKind;

namespace {

// Fields not set here keep the defaults of Fault, and the tests lean on them: without a count the
// fault goes on hitting requests, three in a row in the status-zero test. A command of -1 matches
// whatever command comes.
Fault fault(int command, FaultKind kind) {
  Fault f;
  f.command = command;
  f.kind = kind;
  return f;
}

// Payload for command 0x44 on half 0 of a block: the block request, then exactly 256 data bytes,
// as a write one byte shorter or longer is refused.
Bytes half_write(uint32_t block, uint8_t fill) {
  Bytes p = block_request(block, 0);
  p.insert(p.end(), 256, fill);
  return p;
}

using FaultTest = SimFixture;

TEST_F(FaultTest, NoAnswerSwallowsTheRequestAndItsEffect) {
  Fault f = fault(0x44, FaultKind::no_answer);
  f.count = 1;
  sim.add_fault(0, f);
  EXPECT_FALSE(ask(0, 0x44, half_write(0x300, 0x11), 300));
  // The block still reads erased, so the fault stops the write itself and not just its reply.
  EXPECT_EQ(sim.block(0, 0x300), Bytes(512, 0xFF));
  EXPECT_EQ(sim.requests(0).size(), 1u) << "the request is still logged";
  auto r = ask(0, 0x44, half_write(0x300, 0x11));
  ASSERT_TRUE(r) << "count 1: the second request is served";
  EXPECT_EQ(sim.block(0, 0x300)[0], 0x11);
}

TEST_F(FaultTest, StatusZeroKeepsThePayloadButRefusesTheCommand) {
  sim.add_fault(0, fault(-1, FaultKind::status_zero));
  auto read = ask(0, 0x43, block_request(0x2000, 0));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes[1], 0);
  // The 258 bytes are marker, status and 256 data bytes. An ordinary refusal is 2 bytes long, so
  // here the length looks like success and the status byte alone tells the client that the read
  // failed.
  ASSERT_EQ(read->bytes.size(), 258u);
  Bytes fw = sim.block(0, 0x2000);
  EXPECT_EQ(Bytes(read->bytes.begin() + 2, read->bytes.end()), Bytes(fw.begin(), fw.begin() + 256));
  auto write = ask(0, 0x44, half_write(0x301, 0x22));
  ASSERT_TRUE(write);
  EXPECT_EQ(write->bytes, (Bytes{0x7E, 0}));
  EXPECT_EQ(sim.block(0, 0x301), Bytes(512, 0xFF));
  ASSERT_TRUE(ask(0, 0x53));
  EXPECT_EQ(sim.actions(0).clear_ram, 0);
}

// Names each raw reply by its length and marker instead of dumping its bytes.
struct RawReply {
  Bytes bytes;
};
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of RawReply. The check for an empty reply keeps bytes[0] from being read when there is none.
void PrintTo(const RawReply& r, std::ostream* os) {
  *os << r.bytes.size() << " bytes starting 0x" << std::hex << int(r.bytes.empty() ? 0 : r.bytes[0]);
}

class RawReplies : public SimFixture, public ::testing::WithParamInterface<RawReply> {};

TEST_P(RawReplies, AreSentExactlyInsteadOfTheAnswer) {
  Fault f = fault(0x48, FaultKind::raw_reply);
  f.raw = GetParam().bytes;
  sim.add_fault(1, f);
  auto r = ask(1, 0x48);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes, GetParam().bytes);
  EXPECT_EQ(r->from, "127.0.0.2");
  EXPECT_EQ(ask(0, 0x48)->bytes.size(), 8u) << "device 0 has no fault";
}

// n must be at least 1, as b[0] is written without a check. The second byte is set to 1, the
// success status, so that a reply such as sized(75, 0x7E) is wrong in its length and not in its
// status.
Bytes sized(size_t n, uint8_t first) {
  Bytes b(n, 0);
  b[0] = first;
  if (n > 1) b[1] = 1;
  return b;
}

INSTANTIATE_TEST_SUITE_P(Sim, RawReplies,
                         ::testing::Values(RawReply{Bytes{0x7E}},       // too short
                                           RawReply{sized(600, 0x7E)},  // longer than 512
                                           RawReply{sized(75, 0x7E)},   // a scan answer one short
                                           RawReply{Bytes{'!', 1, 5, 3, 24, 10, 0, 0}}));  // wrong marker

// A fault also applies when the request came by broadcast: device 1 sends its 75 raw bytes while
// device 0 answers with the normal 76, which are marker, status and a 74-byte record.
TEST_F(FaultTest, RawReplyOnOneDeviceDuringABroadcastScan) {
  Fault f = fault(0x3C, FaultKind::raw_reply);
  f.raw = sized(75, 0x7E);
  sim.add_fault(1, f);
  client.send("127.255.255.255", port, Client::request(0x3C));
  std::vector<Datagram> got = client.receive_all(300);
  ASSERT_EQ(got.size(), 2u);
  for (const Datagram& d : got) EXPECT_EQ(d.bytes.size(), d.from == "127.0.0.2" ? 75u : 76u);
}

TEST_F(FaultTest, ForeignSourceSendsTheRealReplyFromAnotherAddress) {
  Fault f = fault(0x48, FaultKind::foreign_source);
  f.from = "127.0.0.9";
  f.count = 1;
  sim.add_fault(0, f);
  auto r = ask(0, 0x48);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->from, "127.0.0.9");
  EXPECT_EQ(r->bytes.size(), 8u);
  EXPECT_EQ(r->bytes[1], 1);
  EXPECT_TRUE(client.receive_all(100).empty());

  // The first copy has spent its count of 1, so this one, with a count of its own, takes the next
  // request. With also_real set the client gets two datagrams, the foreign one first.
  f.also_real = true;
  sim.add_fault(0, f);
  client.send(sim.device_ip(0), port, Client::request(0x48));
  std::vector<Datagram> got = client.receive_all(200);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].from, "127.0.0.9");
  EXPECT_EQ(got[1].from, "127.0.0.1");
  EXPECT_EQ(got[1].port, port);
}

TEST_F(FaultTest, LateReplyArrivesAfterItsDelay) {
  Fault f = fault(0x47, FaultKind::late_reply);
  f.delay_ms = 400;
  sim.add_fault(0, f);
  auto start = std::chrono::steady_clock::now();
  // Giving up after 200 ms does not cancel the reply. It is due at 400 ms, reaches the same client
  // and is picked up by the receive below.
  EXPECT_FALSE(ask(0, 0x47, {}, 200)) << "nothing before the delay";
  auto r = client.receive(1000);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes[2], 0x9E);
  EXPECT_GE(waited, std::chrono::milliseconds(390));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
}

TEST_F(FaultTest, DuplicateSendsTheReplyTwice) {
  sim.add_fault(0, fault(0x43, FaultKind::duplicate));
  client.send(sim.device_ip(0), port, Client::request(0x43, block_request(0x2000, 1)));
  std::vector<Datagram> got = client.receive_all(200);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, got[1].bytes);
  EXPECT_EQ(got[0].bytes.size(), 258u);
}

// Sends 40 reads of distinct blocks at once and returns which ones were answered.
std::vector<bool> answered_reads(kavrosim::Simulator& sim, uint16_t port, Client& client) {
  // Each block is filled with its own index, so the first data byte of a reply names the request
  // it belongs to: block 0x507 holds 7s and sets seen[7]. The result does not depend on the order
  // in which replies arrive.
  for (uint32_t i = 0; i < 40; i++) sim.set_block(0, 0x500 + i, Bytes(512, uint8_t(i)));
  for (uint32_t i = 0; i < 40; i++)
    client.send(sim.device_ip(0), port, Client::request(0x43, block_request(0x500 + i, 0)));
  std::vector<bool> seen(40, false);
  for (const Datagram& d : client.receive_all(200))
    if (d.bytes.size() == 258 && d.bytes[2] < 40) seen[d.bytes[2]] = true;
  return seen;
}

TEST_F(FaultTest, RandomDropsFollowTheirSeed) {
  Fault f = fault(0x43, FaultKind::drop_random);
  f.percent = 50;
  f.seed = 7;
  sim.add_fault(0, f);
  std::vector<bool> first = answered_reads(sim, port, client);
  int answered = int(std::count(first.begin(), first.end(), true));
  EXPECT_GT(answered, 5);
  EXPECT_LT(answered, 35);
  EXPECT_EQ(sim.requests(0).size(), 40u);

  // Removing the fault and adding it anew starts its random sequence from the seed again. Without
  // the clearing, the old fault would still be at work beside the new one.
  sim.clear_faults(0);
  sim.add_fault(0, f);  // the same seed again: the same requests are lost
  EXPECT_EQ(answered_reads(sim, port, client), first);
  f.percent = 100;
  sim.clear_faults(0);
  sim.add_fault(0, f);
  EXPECT_EQ(answered_reads(sim, port, client), std::vector<bool>(40, false));
}

// With skip 2 and count 2, requests 0 and 1 pass, 2 and 3 are lost, and 4 and 5 pass again. The
// 0x47 request in each round must use up neither number, or the pattern would shift.
TEST_F(FaultTest, SkipCountAndCommandFilterChooseTheRequestsHit) {
  Fault f = fault(0x48, FaultKind::no_answer);
  f.skip = 2;
  f.count = 2;
  sim.add_fault(0, f);
  std::vector<bool> answered;
  for (int i = 0; i < 6; i++) {
    answered.push_back(bool(ask(0, 0x48, {}, 150)));
    EXPECT_TRUE(ask(0, 0x47)) << "other commands are not affected";
  }
  EXPECT_EQ(answered, (std::vector<bool>{true, true, false, false, true, true}));

  sim.add_fault(0, fault(-1, FaultKind::no_answer));
  EXPECT_FALSE(ask(0, 0x47, {}, 150));
  EXPECT_TRUE(ask(1, 0x47)) << "faults belong to one device";
  sim.clear_faults(0);
  EXPECT_TRUE(ask(0, 0x47));
}

}  // namespace

// A terminal at the end of a long link: every reply comes the latency late, a late fault's
// delay on top of it, and replies to requests in a row keep their order.
TEST(Latency, EveryReplyComesLateAndInOrder) {
  kavrosim::Simulator sim;
  kavrosim::Options o;
  o.latency_ms = 60;
  uint16_t port = 0;
  ASSERT_TRUE(start_on_free_port(sim, o, &port));
  Client client;
  for (uint32_t i = 0; i < 3; i++) sim.set_block(0, 0x600 + i, Bytes(512, uint8_t(0x10 + i)));
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < 3; i++)
    client.send(sim.device_ip(0), port, Client::request(0x43, block_request(0x600 + i, 0)));
  EXPECT_FALSE(client.receive(45)) << "nothing before the latency";
  std::vector<Datagram> got = client.receive_all(400);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(58));
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(got[i].bytes[2], 0x10 + i) << "in the order asked";

  Fault late = fault(0x47, FaultKind::late_reply);
  late.delay_ms = 100;
  late.count = 1;
  sim.add_fault(0, late);
  const auto asked = std::chrono::steady_clock::now();
  client.send(sim.device_ip(0), port, Client::request(0x47, {}));
  // The reply is due at 100 + 60 = 160 ms. A wait of 140 ms outlasts either delay taken alone, so
  // silence here shows that both are applied.
  EXPECT_FALSE(client.receive(140)) << "the fault's delay and the latency add up";
  ASSERT_TRUE(client.receive(500));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(155));
}

// A leftover of the last exchange ahead of a slow answer: the previous reply at once, then
// the real one after the delay.
TEST_F(FaultTest, EchoThenLateSendsThePreviousReplyFirst) {
  sim.set_block(0, 0x700, Bytes(512, 0x11));
  sim.set_block(0, 0x701, Bytes(512, 0x22));
  // This exchange must come before the fault is added, as it supplies the reply that gets echoed.
  // Its data is all 0x11 and that of the next block 0x22, so the two datagrams can't be mistaken
  // for each other.
  auto first = ask(0, 0x43, block_request(0x700, 0));
  ASSERT_TRUE(first);
  Fault f = fault(0x43, FaultKind::echo_then_late);
  f.delay_ms = 60;
  f.count = 1;
  sim.add_fault(0, f);
  client.send(sim.device_ip(0), port, Client::request(0x43, block_request(0x701, 0)));
  auto echo = client.receive(30);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->bytes, first->bytes);
  EXPECT_FALSE(client.receive(30)) << "the real reply comes after its delay";
  auto real = client.receive(300);
  ASSERT_TRUE(real);
  EXPECT_EQ(real->bytes[2], 0x22);
}
