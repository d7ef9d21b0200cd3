// The simulated terminal answering the command set over real loopback UDP, seen through a
// hand-made client: discovery, blocks, media, LAN configuration, COM ports, clock, actions.
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "sim_client.h"

using namespace simtest;

namespace {

// Offset first, then length. A read sends just these 8 bytes; a write appends its data, whose size
// has to equal the length field.
Bytes fs_request(uint32_t offset, uint32_t length) {
  Bytes p;
  put32(p, offset);
  put32(p, length);
  return p;
}

TEST_F(SimFixture, BroadcastScanIsAnsweredByEveryDeviceFromItsOwnAddress) {
  client.send("127.255.255.255", port, Client::request(0x3C));
  std::vector<Datagram> got = client.receive_all(300);
  ASSERT_EQ(got.size(), 2u);
  std::vector<std::string> froms;
  for (const Datagram& d : got) {
    froms.push_back(d.from);
    EXPECT_EQ(d.port, port);
    ASSERT_EQ(d.bytes.size(), 76u);
    EXPECT_EQ(d.bytes[0], 0x7E);
    EXPECT_NE(d.bytes[1], 0);
    in_addr a;
    inet_pton(AF_INET, d.from.c_str(), &a);
    EXPECT_EQ(memcmp(d.bytes.data() + 2, &a, 4), 0) << "the record carries the device address";
    int device = d.from == "127.0.0.1" ? 0 : 1;
    EXPECT_EQ(Bytes(d.bytes.begin() + 2, d.bytes.end()), sim.device_record(device));
  }
  std::sort(froms.begin(), froms.end());
  EXPECT_EQ(froms, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  // Byte 12 of the reply is byte 10 of the record. The address at the record's start differs
  // between the devices anyway, so it has to be left out for this to be a check of the product
  // IDs.
  EXPECT_NE(Bytes(got[0].bytes.begin() + 12, got[0].bytes.end()),
            Bytes(got[1].bytes.begin() + 12, got[1].bytes.end()))
      << "product IDs must differ";
  for (int device = 0; device < 2; device++) {
    std::vector<kavrosim::Request> log = sim.requests(device);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].broadcast);
    EXPECT_EQ(log[0].bytes, Client::request(0x3C));
    EXPECT_EQ(log[0].source, "127.0.0.1:" + std::to_string(client.port()));
  }
}

TEST_F(SimFixture, UnicastReachesOnlyItsDeviceAndAnAddressWithoutDeviceIsIgnored) {
  auto reply = ask(1, 0x3C);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->from, "127.0.0.2");
  EXPECT_TRUE(client.receive_all(100).empty()) << "only device 1 answers";
  ASSERT_EQ(sim.requests(1).size(), 1u);
  EXPECT_FALSE(sim.requests(1)[0].broadcast);
  EXPECT_TRUE(sim.requests(0).empty());

  client.send("127.0.0.3", port, Client::request(0x3C));  // no socket holds that address
  EXPECT_TRUE(client.receive_all(200).empty());
  EXPECT_TRUE(sim.requests(0).empty());
  EXPECT_EQ(sim.requests(1).size(), 1u);
}

TEST_F(SimFixture, BlockHalvesAreWrittenAndReadBack) {
  constexpr uint32_t kBlock = 0x1234;
  EXPECT_EQ(sim.block(0, kBlock), Bytes(512, 0xFF)) << "never written reads erased";
  Bytes low(256), high(256);
  // One half counts up and the other down, so no position holds the same value in both: byte 0 is
  // 0 in the low half and 255 in the high one. Swapped halves would show.
  for (int i = 0; i < 256; i++) {
    low[size_t(i)] = uint8_t(i);
    high[size_t(i)] = uint8_t(255 - i);
  }
  Bytes w0 = block_request(kBlock, 0), w1 = block_request(kBlock, 1);
  w0.insert(w0.end(), low.begin(), low.end());
  w1.insert(w1.end(), high.begin(), high.end());

  auto r = ask(0, 0x44, w0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes, (Bytes{0x7E, 1}));
  Bytes after_low = sim.block(0, kBlock);
  EXPECT_EQ(Bytes(after_low.begin(), after_low.begin() + 256), low);
  EXPECT_EQ(Bytes(after_low.begin() + 256, after_low.end()), Bytes(256, 0xFF))
      << "the other half keeps its erased bytes";
  ASSERT_TRUE(ask(0, 0x44, w1));

  for (uint8_t half : {0, 1}) {
    auto rd = ask(0, 0x43, block_request(kBlock, half));
    ASSERT_TRUE(rd);
    ASSERT_EQ(rd->bytes.size(), 258u);
    EXPECT_EQ(rd->bytes[1], 1);
    EXPECT_EQ(Bytes(rd->bytes.begin() + 2, rd->bytes.end()), half ? high : low);
  }
  Bytes whole = low;
  whole.insert(whole.end(), high.begin(), high.end());
  EXPECT_EQ(sim.block(0, kBlock), whole);
  EXPECT_EQ(sim.block(1, kBlock), Bytes(512, 0xFF)) << "devices keep separate storage";

  Bytes erase;
  put32(erase, kBlock);
  ASSERT_TRUE(ask(0, 0x52, erase));
  EXPECT_EQ(sim.block(0, kBlock), Bytes(512, 0xFF));
  std::vector<uint32_t> used = sim.used_blocks(0);
  // binary_search requires ascending order, so this relies on used_blocks returning its numbers
  // sorted. The erased block must be gone from the list, not merely read as 0xFF.
  EXPECT_FALSE(std::binary_search(used.begin(), used.end(), kBlock));
}

// One request that must be refused; PrintTo shows the text in what as the name of the case.
// sim_storage_test.cpp has another Refusal with different fields, and the anonymous namespaces
// keep the two types apart, so neither should be moved out of its own.
struct Refusal {
  const char* what;
  uint8_t code;
  Bytes payload;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

class RefusedRequests : public SimFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedRequests, AnswerStatusZeroWithoutPayload) {
  const Refusal& c = GetParam();
  auto r = ask(0, c.code, c.payload);
  ASSERT_TRUE(r) << c.what;
  EXPECT_EQ(r->bytes, (Bytes{0x7E, 0})) << c.what;
  // Block 0x100000 is the one the malformed half writes aim at, so data stored in spite of the
  // refusal would show up here.
  EXPECT_EQ(sim.block(0, 0x100000), Bytes(512, 0xFF)) << c.what << " wrote nothing";
  kavrosim::Simulator::Actions a = sim.actions(0);
  EXPECT_EQ(a.mount_fs + a.print_test + a.buzzer + a.jumper_requests + a.force_update, 0);
}

Bytes with(Bytes head, size_t extra, uint8_t fill = 0) {
  head.insert(head.end(), extra, fill);
  return head;
}
Bytes le(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words) put32(b, w);
  return b;
}

// Many cases sit right at a limit. Block 0x800000 is the first one past the card. A read of 20
// bytes starting 10 before 0x1800000 ends 10 past it. The write at 0x1800000 - 4 does carry its 8
// bytes, so its range alone is wrong. A full LAN payload is 64 + 12 = 76 bytes, and 75 is one
// short. Guard 0x5546564C is one above the accepted value.
INSTANTIATE_TEST_SUITE_P(
    Sim, RefusedRequests,
    ::testing::Values(
        Refusal{"unknown command", 0x99, {}},
        Refusal{"read half short payload", 0x43, {0, 0, 0x10, 0}},
        Refusal{"read half index 2", 0x43, block_request(0x100000, 2)},
        Refusal{"read beyond the card", 0x43, block_request(0x800000, 0)},
        Refusal{"write half one byte short", 0x44, with(block_request(0x100000, 0), 255)},
        Refusal{"write half one byte long", 0x44, with(block_request(0x100000, 0), 257)},
        Refusal{"erase with 5 bytes", 0x52, {0, 0, 0x10, 0, 0}},
        Refusal{"fs read of 511 bytes", 0x3F, fs_request(0, 511)},
        Refusal{"fs read past 24 MiB", 0x3F, fs_request(0x1800000 - 10, 20)},
        Refusal{"fs write length mismatch", 0x40, with(fs_request(0, 10), 9)},
        Refusal{"fs write past 24 MiB", 0x40, with(fs_request(0x1800000 - 4, 8), 8)},
        Refusal{"clock 31 February", 0x49, {31, 2, 24, 10, 0, 0}},
        Refusal{"clock 29 February 2023", 0x49, {29, 2, 23, 10, 0, 0}},
        Refusal{"clock hour 24", 0x49, {1, 1, 24, 24, 0, 0}},
        Refusal{"clock short record", 0x49, {1, 1, 24, 10, 0}},
        Refusal{"COM port 0", 0x4A, {0}},
        Refusal{"COM port 5", 0x4C, {5}},
        Refusal{"COM send count mismatch", 0x4B, {1, 3, 'a', 'b'}},
        Refusal{"disable switch 2", 0x4E, {2}},
        Refusal{"wrong update guard", 0x56, le({0x5546564Cu})},
        Refusal{"guard with 3 bytes", 0x56, {0x4B, 0x56, 0x46}},
        Refusal{"mount fs with a payload", 0x42, {0}},
        Refusal{"buzzer with a payload", 0x57, {1}},
        Refusal{"jumper without option", 0x54, {}},
        Refusal{"catalogue with a payload", 0x47, {0}},
        Refusal{"LAN config short", 0x3A, Bytes(75, 0)}));

TEST_F(SimFixture, ActionCommandsAreCarriedOutAndRecorded) {
  struct Step {
    uint8_t code;
    Bytes payload;
  };
  // 0x4F and 0x54 appear twice to show that their counters add up and that last_jumper keeps the
  // later option, 0x01 and not 0x07. 0x4E with payload 0 disables the devices; payload 1 further
  // down enables them again.
  const Step steps[] = {{0x42, {}}, {0x4D, {}}, {0x4F, {}}, {0x4F, {}}, {0x53, {}},
                        {0x57, {}}, {0x54, {0x07}}, {0x54, {0x01}}, {0x56, le({0x5546564Bu})},
                        {0x4E, {0}}};
  for (const Step& s : steps) {
    auto r = ask(0, s.code, s.payload);
    ASSERT_TRUE(r) << int(s.code);
    EXPECT_EQ(r->bytes, (Bytes{0x7E, 1})) << int(s.code);
  }
  kavrosim::Simulator::Actions a = sim.actions(0);
  EXPECT_EQ(a.mount_fs, 1);
  EXPECT_EQ(a.print_test, 1);
  EXPECT_EQ(a.mount_databases, 2);
  EXPECT_EQ(a.clear_ram, 1);
  EXPECT_EQ(a.buzzer, 1);
  EXPECT_EQ(a.jumper_requests, 2);
  EXPECT_EQ(a.last_jumper, 0x01);
  EXPECT_EQ(a.force_update, 1);
  EXPECT_EQ(a.last_guard, 0x5546564Bu);
  EXPECT_TRUE(a.devices_disabled);
  ASSERT_TRUE(ask(0, 0x4E, {1}));
  EXPECT_FALSE(sim.actions(0).devices_disabled);
  EXPECT_EQ(sim.actions(1).mount_databases, 0);

  ASSERT_TRUE(ask(0, 0x56, le({0x12345678u})));
  EXPECT_EQ(sim.actions(0).force_update, 1) << "a wrong guard starts nothing";
  EXPECT_EQ(sim.actions(0).last_guard, 0x12345678u);
}

// The first datagram has the request marker 0xE7 but no command code, the second a code behind the
// reply marker 0x7E. A request takes both, 0xE7 and then a code.
TEST_F(SimFixture, DatagramsThatAreNotRequestsGetNoAnswerButAreLogged) {
  client.send(sim.device_ip(0), port, Bytes{0xE7});
  client.send(sim.device_ip(0), port, Bytes{0x7E, 0x3C});
  EXPECT_TRUE(client.receive_all(200).empty());
  std::vector<kavrosim::Request> log = sim.requests(0);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].bytes, Bytes{0xE7});
  EXPECT_EQ(log[1].bytes, (Bytes{0x7E, 0x3C}));
  sim.clear_requests(0);
  EXPECT_TRUE(sim.requests(0).empty());
}

TEST(SimRequestLog, ALimitedLogKeepsTheNewestRequestsInOrder) {
  kavrosim::Simulator sim;
  kavrosim::Options o;
  o.devices = 1;
  o.request_log_limit = 3;
  uint16_t port = 0;
  ASSERT_TRUE(start_on_free_port(sim, o, &port));
  Client client;
  // Past the limit, past twice the limit (where the log is trimmed) and a few more.
  for (uint8_t i = 0; i < 8; ++i) {
    // The payload {i} makes the eight requests distinguishable in the log, and waiting for each
    // reply makes sure the simulator has handled the request before its log is read.
    ASSERT_TRUE(client.ask(sim.device_ip(0), port, 0x3C, {i})) << "request " << int(i);
    std::vector<kavrosim::Request> log = sim.requests(0);
    // After i = 7 the log holds min(8, 3) = 3 entries, carrying 7 + 1 - 3 = 5, then 6 and 7. Below
    // the limit, at i = 1, it holds 0 and 1.
    const size_t expected = std::min<size_t>(i + 1u, 3u);
    ASSERT_EQ(log.size(), expected) << "after request " << int(i);
    for (size_t k = 0; k < expected; ++k)
      EXPECT_EQ(log[k].bytes, (Bytes{0xE7, 0x3C, uint8_t(i + 1 - expected + k)})) << "after request " << int(i);
  }
}

TEST_F(SimFixture, LanConfigurationIsTakenOnlyByTheDeviceWithThatProductId) {
  Bytes record = sim.device_record(1);
  // The payload is the record from byte 10 on, 64 bytes that include the product ID, then address,
  // mask and gateway of 4 bytes each. Sent by broadcast it reaches both devices, and the ID
  // decides which of them obeys.
  Bytes payload(record.begin() + 10, record.end());
  const uint8_t addr[12] = {192, 168, 1, 77, 255, 255, 255, 0, 192, 168, 1, 1};
  payload.insert(payload.end(), addr, addr + 12);
  client.send("127.255.255.255", port, Client::request(0x3A, payload));
  std::vector<Datagram> got = client.receive_all(300);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, "127.0.0.2");
  EXPECT_EQ(got[0].bytes, (Bytes{0x7E, 1}));

  kavrosim::Simulator::Actions a = sim.actions(1);
  EXPECT_EQ(a.lan_configs, 1);
  EXPECT_EQ(memcmp(&a.lan_ip, addr, 4), 0);
  EXPECT_EQ(memcmp(&a.lan_mask, addr + 4, 4), 0);
  EXPECT_EQ(memcmp(&a.lan_gateway, addr + 8, 4), 0);
  EXPECT_EQ(sim.actions(0).lan_configs, 0);
  EXPECT_EQ(sim.requests(0).size(), 1u) << "device 0 heard it and stayed silent";
  EXPECT_EQ(sim.device_ip(1), "127.0.0.2") << "the new address waits for a restart";

  // XOR with 0xFF changes the byte whatever its value, so the ID is sure to stop matching device
  // 1. Its counter must then stay at 1.
  payload[20] ^= 0xFF;  // nobody's product ID
  client.send("127.255.255.255", port, Client::request(0x3A, payload));
  EXPECT_TRUE(client.receive_all(200).empty());
  EXPECT_EQ(sim.actions(1).lan_configs, 1);
}

TEST_F(SimFixture, ComPortsLoopOnlyWhenSwitchedOn) {
  sim.set_com_loopback(0, 2, true);
  // A send payload is port, byte count, then the data: here port 2, 32, and the bytes 0x41 to
  // 0x60. A reply to 0x4A has its data right after marker and status, so the comparison skips two
  // bytes on both sides.
  Bytes sent{2, 32};
  for (int i = 0; i < 32; i++) sent.push_back(uint8_t(0x41 + i));
  ASSERT_EQ(ask(0, 0x4B, sent)->bytes, (Bytes{0x7E, 1}));
  auto back = ask(0, 0x4A, {2});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes[1], 1);
  EXPECT_EQ(Bytes(back->bytes.begin() + 2, back->bytes.end()), Bytes(sent.begin() + 2, sent.end()));
  EXPECT_EQ(ask(0, 0x4A, {2})->bytes, (Bytes{0x7E, 1})) << "fetched bytes are gone";

  Bytes on_one{1, 3, 'a', 'b', 'c'};
  ASSERT_TRUE(ask(0, 0x4B, on_one));
  EXPECT_EQ(ask(0, 0x4A, {1})->bytes, (Bytes{0x7E, 1})) << "no cable on port 1";
  EXPECT_EQ(sim.com_output(0, 1), (Bytes{'a', 'b', 'c'}));
  ASSERT_EQ(ask(0, 0x4B, {1, 0})->bytes, (Bytes{0x7E, 1})) << "a send of 0 bytes is valid";

  // The port is filled again first, since the earlier fetch emptied it and the flush would have
  // nothing to drop.
  ASSERT_TRUE(ask(0, 0x4B, sent));
  ASSERT_EQ(ask(0, 0x4C, {2})->bytes, (Bytes{0x7E, 1}));
  EXPECT_EQ(ask(0, 0x4A, {2})->bytes, (Bytes{0x7E, 1})) << "flush drops what was waiting";

  // com_input supplies received bytes without any loopback on port 3. The 300 waiting bytes take
  // two fetches, 255 and then 45.
  sim.com_input(0, 3, Bytes(300, 0x55));
  auto first = ask(0, 0x4A, {3});
  auto rest = ask(0, 0x4A, {3});
  ASSERT_TRUE(first && rest);
  EXPECT_EQ(first->bytes.size(), 2u + 255u) << "a reply carries at most 255 bytes";
  EXPECT_EQ(rest->bytes.size(), 2u + 45u);
}

TEST_F(SimFixture, ClockRunsFromHostTimeAndCanBeSet) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  auto r = ask(0, 0x48);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->bytes.size(), 8u);
  EXPECT_EQ(r->bytes[2], local.tm_mday);
  EXPECT_EQ(r->bytes[3], local.tm_mon + 1);
  EXPECT_EQ(r->bytes[4], local.tm_year + 1900 - 2000);
  // Minutes of the day are compared with one minute of tolerance, because the host's minute may
  // change between time() and the answer.
  int device_min = r->bytes[5] * 60 + r->bytes[6], host_min = local.tm_hour * 60 + local.tm_min;
  EXPECT_LE(std::abs(device_min - host_min), 1);

  ASSERT_EQ(ask(0, 0x49, {5, 3, 31, 14, 7, 9})->bytes, (Bytes{0x7E, 1}));
  auto set = ask(0, 0x48);
  ASSERT_TRUE(set);
  // The clock was set to 5 March 2031, 14:07:09. The seconds are left out of this comparison and
  // get one second of tolerance below, as the clock runs on between the two requests.
  EXPECT_EQ(Bytes(set->bytes.begin() + 2, set->bytes.begin() + 7), (Bytes{5, 3, 31, 14, 7}));
  EXPECT_LE(set->bytes[7] - 9, 1) << "and keeps running from there";
  EXPECT_EQ(sim.clock(1)[2], local.tm_year + 1900 - 2000) << "each device has its own clock";
  EXPECT_FALSE(sim.set_clock(0, {30, 2, 24, 0, 0, 0}));
  EXPECT_EQ(sim.clock(0)[2], 31);
}

TEST_F(SimFixture, FsMediaHoldsAWebApplicationAndTakesWrites) {
  auto head = ask(0, 0x3F, fs_request(0, 480));
  ASSERT_TRUE(head);
  ASSERT_EQ(head->bytes.size(), 482u);
  const uint8_t* h = head->bytes.data() + 2;
  EXPECT_EQ(le32(h), 0xFEEDu);
  uint32_t length = le32(h + 8);
  Bytes media = sim.fs_media(0);
  ASSERT_GE(media.size(), length);
  EXPECT_EQ(Bytes(media.begin(), media.begin() + 480), Bytes(h, h + 480));

  std::vector<std::string> names;
  size_t offset = 16;
  for (unsigned e = 0; e < le16(h + 12); e++) {
    ASSERT_LE(offset + 32, length);
    EXPECT_EQ(le16(&media[offset]), 0xDEAD);
    names.emplace_back(reinterpret_cast<const char*>(&media[offset + 4]));
    // An entry is a 32-byte header, with its name at 4 and its data length at 28, followed by the
    // data. An entry at offset 16 with 100 data bytes puts the next at 16 + 32 + 100 = 148. The
    // check against length at the top of the loop must come first, or a damaged image could lead
    // the reads past the buffer.
    offset += 32 + le32(&media[offset + 28]);
  }
  EXPECT_EQ(offset, length) << "entries fill the image exactly";
  EXPECT_NE(std::find(names.begin(), names.end(), "index.html"), names.end());
  int icons = 0;
  // rfind with position 0 is a starts-with test. The size check has to precede compare, since
  // n.size() - 4 would wrap around for a shorter name.
  for (const std::string& n : names) icons += n.rfind("icons", 0) == 0 && n.size() > 4 &&
                                              n.compare(n.size() - 4, 4, ".jpg") == 0;
  EXPECT_GE(icons, 2);

  // These are the last 480 bytes of the 24 MiB media: offset plus length equals 0x1800000 exactly,
  // which is still allowed, whereas a range ending past it is refused.
  const uint32_t far = 0x1800000 - 480;
  Bytes write = fs_request(far, 480);
  for (int i = 0; i < 480; i++) write.push_back(uint8_t(i * 7));
  ASSERT_EQ(ask(0, 0x40, write)->bytes, (Bytes{0x7E, 1}));
  auto back = ask(0, 0x3F, fs_request(far, 480));
  ASSERT_TRUE(back);
  EXPECT_EQ(Bytes(back->bytes.begin() + 2, back->bytes.end()), Bytes(write.begin() + 8, write.end()));
  auto gap = ask(0, 0x3F, fs_request(far - 100, 10));
  EXPECT_EQ(Bytes(gap->bytes.begin() + 2, gap->bytes.end()), Bytes(10, 0xFF))
      << "media never written reads erased";
}

TEST_F(SimFixture, EraseJournalClearsIndexAndLines) {
  // The marker is checked first, so that a journal that was empty to begin with can't pass as
  // erased.
  EXPECT_EQ(le16(sim.block(0, 0x240000).data()), 0x5AE9);
  ASSERT_EQ(ask(0, 0x51)->bytes, (Bytes{0x7E, 1}));
  EXPECT_EQ(sim.block(0, 0x240000), Bytes(512, 0xFF));
  EXPECT_EQ(sim.block(0, 0x240060), Bytes(512, 0xFF));
  EXPECT_EQ(sim.actions(0).erase_journal, 1);
  EXPECT_EQ(le16(sim.block(1, 0x240000).data()), 0x5AE9) << "the other device keeps its own";
}

}  // namespace
