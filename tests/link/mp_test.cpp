// The mp transport against the simulated terminal over loopback: tries and reply
// checks, source checks, broadcasts, scans, endpoint faults and stale replies.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/capture.h"
#include "link/link_settings.h"
#include "link/mp.h"
#include "link_world.h"
#include "platform/net/udp.h"

using kavrosim::Fault;
using kavrosim::FaultKind;
using Lines = std::vector<std::string>;

namespace {

// A count of -1 puts no limit on the fault, so it meets every try of an exchange, while 1 spoils
// the first matching answer and leaves the next try a real one. A command of -1 matches whatever
// request comes.
Fault make_fault(int command, FaultKind kind, int count = -1) {
  Fault f;
  f.command = command;
  f.kind = kind;
  f.count = count;
  return f;
}

// The bytes go out as given in place of the device's own answer, marker and status included, so a
// case can send a reply that is too short, too long or wrongly marked.
Fault raw_fault(int command, const Bytes& bytes, int count = -1) {
  Fault f = make_fault(command, FaultKind::raw_reply, count);
  f.raw = bytes;
  return f;
}

// The first byte is set apart from the rest so that the marker can be chosen freely: filled(76,
// 0x7E, 0x22) is the marker, a status of 0x22 and 74 payload bytes of 0x22. A size of 0 gives an
// empty datagram and writes nothing.
Bytes filled(size_t size, uint8_t first, uint8_t fill) {
  Bytes b(size, fill);
  if (size) b[0] = first;
  return b;
}

using Clock = std::chrono::steady_clock;
// The steady clock is not moved by changes to the system time, and the cast rounds down, so
// 1,999.9 ms reads as 1999. Lower bounds on a wait therefore sit a little below the nominal time.
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The expected rows are compared with the log letter by letter, so these texts must stay exactly
// as the link writes them.
const std::string kRetry5 = mp_line("127.0.0.5", "timeout, retying");
const std::string kOut5 = mp_line("127.0.0.5", "failed, out of retries");
// This row carries no mp_request prefix and follows the "out of retries" row of a unicast
// exchange. A failed broadcast ends without it.
std::string no_answer(const char* address) {
  return std::string("No answer from ") + address + ". Check the Device IP field, the cable and that the device is on.";
}
const std::string kNoAnswer5 = no_answer("127.0.0.5");

// The callback receives the address and nothing else, so it has to collect into a global. A test
// that installs it clears the list first.
std::vector<std::string> g_blocked;
void record_blocked(const char* address) { g_blocked.emplace_back(address); }

}  // namespace

class MpRequest : public LinkTest {};

// A request on the wire is 0xE7, the command and the payload, here 2 + 5 = 7 bytes. One read
// returns 256 bytes, half of the 512-byte block, and a clean exchange leaves the log empty.
TEST_F(MpRequest, AnswerAtFirstTryIsOneDatagramWithoutTransportLine) {
  Bytes block(512);
  // As 7 is odd, the 256 bytes of a half all differ, so a payload copied from one byte too early
  // or too late would not match.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  sim().set_block(kDev5, 0x12, block);
  const uint8_t payload[5] = {0x12, 0, 0, 0, 0};
  const MpReply r = mp_request(ip("127.0.0.5"), 0x43, payload, 5);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(datagrams(kDev5), (std::vector<Bytes>{{0xE7, 0x43, 0x12, 0, 0, 0, 0}}));
  EXPECT_EQ(log(), Lines{});
  EXPECT_EQ(r.length, 256);
  EXPECT_EQ(r.source, ip("127.0.0.5"));
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(std::equal(r.payload, r.payload + 256, block.begin()));
}

// What one odd datagram, answered first, does to the exchange.
struct RawCase {
  const char* name;
  Bytes reply;        // sent once, in place of the first answer
  // This is the outcome of the whole exchange, not of the odd datagram: a spoiled first try still
  // ends in success when the second one is answered.
  bool result;
  int length;         // reply payload length expected on success, -1: not checked
  Lines lines;
  size_t requests;    // datagrams the device received
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of a dump of the struct's bytes.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

// LinkTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MpRawReply : public LinkTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(MpRawReply, EndsOrEndsNotTheTry) {
  const RawCase& c = GetParam();
  // With a count of 1 the odd datagram replaces one answer. If it ends the try, the second request
  // meets the device's ordinary reply, which is why those cases expect two requests and still
  // succeed.
  sim().add_fault(kDev5, raw_fault(0x4D, c.reply, 1));
  const MpReply r = mp_request(ip("127.0.0.5"), 0x4D);
  EXPECT_EQ(r.ok, c.result);
  EXPECT_EQ(log(), c.lines);
  EXPECT_EQ(datagrams(kDev5).size(), c.requests);
  // Where the odd datagram itself is the accepted reply, its second byte must come back as the
  // status and everything from the third byte on as the payload. With -1 the accepted reply is the
  // device's own, and its content is not checked here.
  if (c.length >= 0) {
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.status, c.reply[1]);
    EXPECT_TRUE(std::equal(r.payload, r.payload + c.length, c.reply.begin() + 2));
  }
  if (!c.result) {
    EXPECT_EQ(r.length, 0) << "a failed exchange hands back no reply";
    EXPECT_EQ(r.status, 0);
  }
}

// The sizes sit at the edges of the format: 2 bytes are marker and status with 0 of payload, and
// 512 bytes leave 512 - 2 = 510. One byte less or a size above 512 ends the try and costs a second
// request.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, MpRawReply,
    ::testing::Values(
        RawCase{"TwoBytesIsValidWithEmptyPayload", {0x7E, 0x00}, true, 0, {}, 1},
        RawCase{"FullDatagramCarries510Bytes", filled(512, 0x7E, 0x5A), true, 510, {}, 1},
        RawCase{"OneByteEndsTheTry", {0x7E}, true, -1,
                {mp_line("127.0.0.5", "small response length"), kRetry5}, 2},
        RawCase{"ForeignMarkerEndsTheTry", {'X', 1, 2, 3}, true, -1,
                {mp_line("127.0.0.5", "response id not 'reply'"), kRetry5}, 2},
        RawCase{"OversizedEndsTheTryLikeAShortOne", filled(600, 0x7E, 1), true, -1,
                {mp_line("127.0.0.5", "large response length"), kRetry5}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MpRequest, ShortDatagramsEndEachTryAtOnce) {
  // Real time: three tries that each waited their 2,000 ms would take 6 s.
  link_settings().time_scale = 1.0;
  // The fault has no limit, so all three tries get the one-byte reply. Each logs its own row, and
  // the third is followed by the "out of retries" row instead of another retry.
  sim().add_fault(kDev5, raw_fault(0x4D, {0x7E}));
  const auto start = Clock::now();
  EXPECT_FALSE(mp_request(ip("127.0.0.5"), 0x4D, nullptr, 0).ok);
  // Half of the 6 s that three waited-out tries would take leaves room for a slow machine and
  // still tells the two behaviours apart.
  EXPECT_LT(ms_since(start), 3000);
  const std::string small = mp_line("127.0.0.5", "small response length");
  EXPECT_EQ(log(), (Lines{small, kRetry5, small, kRetry5, small, kOut5, kNoAnswer5}));
  EXPECT_EQ(datagrams(kDev5).size(), 3u);
}

TEST_F(MpRequest, ForeignSourceIsLoggedAndTheRightReplyThenTaken) {
  Fault f = make_fault(0x48, FaultKind::foreign_source, 1);
  f.from = "127.0.0.6";
  // The device's true reply is sent as well as the foreign one. The link must log the foreign
  // reply, go on listening within the same try and take the true one, so one request is enough.
  f.also_real = true;
  sim().add_fault(kDev5, f);
  const MpReply r = mp_request(ip("127.0.0.5"), 0x48);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.source, ip("127.0.0.5"));
  EXPECT_EQ(r.length, 6);
  EXPECT_EQ(log(), Lines{mp_line("127.0.0.5", "response ip invalid")});
  EXPECT_EQ(datagrams(kDev5).size(), 1u) << "the foreign reply must not end the try";
}

// Without the true reply each try logs the foreign datagram and then still runs out its time,
// which is why every "response ip invalid" row is followed by a retry or the final failure.
TEST_F(MpRequest, ForeignSourceAloneNeverCounts) {
  Fault f = make_fault(0x48, FaultKind::foreign_source);
  f.from = "127.0.0.6";
  sim().add_fault(kDev5, f);
  EXPECT_FALSE(mp_request(ip("127.0.0.5"), 0x48, nullptr, 0).ok);
  const std::string invalid = mp_line("127.0.0.5", "response ip invalid");
  EXPECT_EQ(log(), (Lines{invalid, kRetry5, invalid, kRetry5, invalid, kOut5, kNoAnswer5}));
}

TEST_F(MpRequest, BroadcastTakesTheFirstReplyFromAnySource) {
  // Only the device at .6 answers, from .7: a unicast check would refuse it.
  for (int d = 0; d < kDevices; ++d)
    if (d != kDev6) sim().add_fault(d, make_fault(0x4D, FaultKind::no_answer));
  // The reply of the device at .6 leaves from .7, so the source reported must be where the
  // datagram came from. The other seven devices are silenced, or one of them could be the first to
  // answer.
  Fault f = make_fault(0x4D, FaultKind::foreign_source);
  f.from = "127.0.0.7";
  sim().add_fault(kDev6, f);
  const MpReply r = mp_request(kBroadcastAddress, 0x4D);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.source, ip("127.0.0.7"));
  EXPECT_EQ(log(), Lines{});
  std::vector<kavrosim::Request> got = sim().requests(kDev6);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].broadcast);
  EXPECT_EQ(got[0].bytes, (Bytes{0xE7, 0x4D}));
}

TEST_F(MpRequest, ConfinementBlocksAndReportsNonLoopbackTargets) {
  link_settings().broadcast = kBroadcastAddress;
  link_settings().on_blocked = record_blocked;
  g_blocked.clear();
  const MpReply b = mp_request(kBroadcastAddress, 0x4D);
  const MpReply u = mp_request(ip("10.0.0.5"), 0x4D);
  EXPECT_FALSE(b.ok);
  EXPECT_FALSE(u.ok);
  // A blocked send still uses up a try: each of the two requests goes through its three tries and
  // reports its address at each one, giving 2 x 3 = 6 entries, in order.
  EXPECT_EQ(g_blocked, (Lines{"255.255.255.255", "255.255.255.255", "255.255.255.255",
                              "10.0.0.5", "10.0.0.5", "10.0.0.5"}));
  const std::string b_retry = mp_line("255.255.255.255", "timeout, retying");
  const std::string u_retry = mp_line("10.0.0.5", "timeout, retying");
  EXPECT_EQ(log(), (Lines{b_retry, b_retry, mp_line("255.255.255.255", "failed, out of retries"),
                          u_retry, u_retry, mp_line("10.0.0.5", "failed, out of retries"),
                          no_answer("10.0.0.5")}))
      << "a broadcast names no address to check";
  EXPECT_EQ(b.length + u.length + b.status + u.status, 0) << "a failed exchange hands back no reply";
  for (int d = 0; d < kDevices; ++d) EXPECT_TRUE(datagrams(d).empty()) << "device " << d;
}

TEST_F(MpRequest, NeverAnsweringDeviceCostsThreeFullTries) {
  link_settings().time_scale = 1.0;
  // The command -1 silences the device for whatever it is asked, without a limit, so all three
  // tries have to run out.
  sim().add_fault(kDev5, make_fault(-1, FaultKind::no_answer));
  const auto start = Clock::now();
  EXPECT_FALSE(mp_request(ip("127.0.0.5"), 0x4D, nullptr, 0).ok);
  const long long elapsed = ms_since(start);
  EXPECT_EQ(log(), (Lines{kRetry5, kRetry5, kOut5, kNoAnswer5}));
  EXPECT_EQ(datagrams(kDev5), (std::vector<Bytes>(3, Bytes{0xE7, 0x4D})));
  // The bound lies 100 ms below 3 x 2,000 ms to allow for rounding and timer slack. The upper one
  // is loose because a busy machine may stretch the waits.
  EXPECT_GE(elapsed, 5900);   // about 6 s: three tries of 2,000 ms
  EXPECT_LT(elapsed, 10000);
}

TEST_F(MpRequest, LateReplyOfOneRequestIsNotTakenByTheNext) {
  Fault late = make_fault(0x47, FaultKind::late_reply);
  // At the time scale of 0.05 a try of 2,000 ms lasts 100 ms, so the exchange has failed after
  // about 300 ms, before its first reply is due.
  late.delay_ms = 350;  // after all three 100 ms tries
  sim().add_fault(kDev5, late);
  EXPECT_FALSE(mp_request(ip("127.0.0.5"), 0x47, nullptr, 0).ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // all three late replies queued
  capture().clear();
  // The second request uses another command, whose answer has 6 payload bytes, so the length alone
  // shows whether its own reply was taken. The log was cleared before it, so an empty log speaks
  // for this exchange only.
  const MpReply r = mp_request(ip("127.0.0.5"), 0x48);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.length, 6) << "took a stale catalogue reply";
  EXPECT_EQ(log(), Lines{});
}

// When a try is given up: a request safe to send twice, to a terminal that has answered in
// this run, tries again once its usual answer time (and the floor) has passed; a request
// that is not safe, or the first to a terminal, keeps the fixed tries of 2,000 ms. The
// waits are not scaled here: the schedule itself is what is checked.
struct ScheduleCase {
  const char* name;
  bool answered_before;  // a read answered first, so that the terminal's answer times are known
  uint8_t command;       // the request whose first reply is lost
  bool quick;            // its second try goes out well before the fixed 2,000 ms
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

class MpSchedule : public LinkTest, public ::testing::WithParamInterface<ScheduleCase> {};

// The first answer to the request under test is dropped and the time until the second try succeeds
// is measured. The case of a terminal not heard yet relies on the fresh endpoint each test starts
// with.
TEST_P(MpSchedule, SafeRequestsToAKnownTerminalTryAgainSoon) {
  const ScheduleCase& c = GetParam();
  link_settings().time_scale = 1.0;
  // Far above the program's own half millisecond, so that a busy machine's stall is no lost reply here,
  // and far below the fixed try, so that the schedule still shows.
  link_settings().retry_floor_us = 50000;
  // The read's block holds other bytes than the blocks read before it, so that its answer
  // repeats no reply (a repeat would be asked for again).
  sim().set_block(kDev5, 0x12, filled(512, 0x5A, 0x21));
  const uint8_t read[5] = {0x12, 0, 0, 0, 0}, warm[5] = {0x40, 0, 0, 0, 0};
  if (c.answered_before) {
    // Twenty answered reads give the link answer times to go by. They read another block than the
    // request under test, and a failure among them stops the test, as the timing would then mean
    // nothing.
    for (int k = 0; k < 20; ++k) ASSERT_TRUE(mp_request(ip("127.0.0.5"), 0x43, warm, 5, Repeat::safe).ok);
  }
  // The warm-up reads are dropped from the device's record, so that the two datagrams counted
  // below are the lost request and its repeat.
  sim().clear_requests(kDev5);
  capture().clear();
  sim().add_fault(kDev5, make_fault(c.command, FaultKind::no_answer, 1));
  // The read is declared safe to repeat and the mount is not. This argument, together with the
  // warm-up, decides which schedule the link follows.
  const Repeat repeat = c.command == 0x43 ? Repeat::safe : Repeat::unsafe;
  const auto start = Clock::now();
  EXPECT_TRUE(mp_request(ip("127.0.0.5"), c.command, c.command == 0x43 ? read : nullptr, c.command == 0x43 ? 5 : 0,
                         repeat)
                  .ok);
  const long long ms = ms_since(start);
  EXPECT_EQ(log(), Lines{kRetry5}) << "every retry keeps its line";
  EXPECT_EQ(datagrams(kDev5).size(), 2u);
  // The limit of 1,000 ms is well above the 50 ms floor and half of the fixed try, so neither
  // schedule can pass for the other by a small delay.
  if (c.quick) {
    EXPECT_LT(ms, 1000) << "a lost reply costs the terminal's answer time, not a fixed try";
  } else {
    EXPECT_GE(ms, 1990) << "the fixed try of 2,000 ms";
  }
}

// The cases drop one condition at a time: a read to a known terminal is quick, the same read
// without earlier answers is not, and neither is a mount to a terminal that is known.
INSTANTIATE_TEST_SUITE_P(
    Tries, MpSchedule,
    ::testing::Values(ScheduleCase{"read_to_a_known_terminal", true, 0x43, true},
                      ScheduleCase{"read_to_a_terminal_not_heard_yet", false, 0x43, false},
                      ScheduleCase{"mount_to_a_known_terminal", true, 0x4F, false}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) { return std::string(info.param.name); });

// A terminal that answered and then falls silent is still given the fixed schedule's time in
// all before the exchange gives up, trying again more often on the way.
TEST_F(MpRequest, AKnownTerminalFallingSilentIsGivenTheWholeTime) {
  link_settings().time_scale = 0.2;  // tries of 400 ms: 1.2 s in all
  // A default-constructed LinkSettings supplies the program's own floor, so the early tries here
  // come at the pace of normal use.
  link_settings().retry_floor_us = LinkSettings{}.retry_floor_us;
  const uint8_t read[5] = {0x12, 0, 0, 0, 0};
  for (int k = 0; k < 20; ++k) ASSERT_TRUE(mp_request(ip("127.0.0.5"), 0x43, read, 5, Repeat::safe).ok);
  capture().clear();
  // The silence starts only after the warm-up, so the link knows this terminal's answer times when
  // the replies stop.
  sim().add_fault(kDev5, make_fault(-1, FaultKind::no_answer));
  const auto start = Clock::now();
  EXPECT_FALSE(mp_request(ip("127.0.0.5"), 0x43, read, 5, Repeat::safe).ok);
  const long long ms = ms_since(start);
  // Three tries of 400 ms make 1,200 ms, less 10 ms of slack. Giving up once a few quick tries had
  // failed would end well before this.
  EXPECT_GE(ms, 1190);
  EXPECT_LT(ms, 2000);
  const Lines got = log();
  // At least three retry rows, the "out of retries" row and the closing advice make five. The
  // assertion also guards the index two from the end below.
  ASSERT_GE(got.size(), 5u);
  EXPECT_GT(capture().count_log(kRetry5), 2) << "more tries than the fixed three";
  EXPECT_EQ(got[got.size() - 2], kOut5);
  EXPECT_EQ(got.back(), kNoAnswer5);
}

TEST_F(MpRequest, LateReplyIsNotTakenByTheNextScan) {
  Fault late = make_fault(0x47, FaultKind::late_reply);
  late.delay_ms = 350;
  sim().add_fault(kDev5, late);
  EXPECT_FALSE(mp_request(ip("127.0.0.5"), 0x47, nullptr, 0).ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  DeviceTable table;
  // The late replies are still waiting when the scan starts. One of them listed as a device would
  // bring the count above eight.
  ASSERT_TRUE(mp_scan(&table));
  EXPECT_EQ(table.count, static_cast<uint32_t>(kDevices));
}

class MpEndpoint : public LinkTest {};

TEST_F(MpEndpoint, PortTakenFailsSetUpWhichIsTriedAgainLater) {
  int blocker = udp_create();
  ASSERT_NE(blocker, kUdpNoSocket);
  // The blocker holds the link's own local port. SetUp has reset the endpoint, so the next request
  // has to bind anew and meets the taken port.
  ASSERT_TRUE(udp_bind_any(blocker, local_port()));
  EXPECT_FALSE(mp_request(ip("127.0.0.5"), 0x4D, nullptr, 0).ok);
  DeviceTable table;
  // A value no scan here would produce shows that a failed scan leaves the caller's table as it
  // was.
  table.count = 77;
  EXPECT_FALSE(mp_scan(&table));
  EXPECT_EQ(table.count, 77u);
  // The bind row appears twice because the request and the scan each attempt the set-up
  // themselves; an earlier failure is not remembered as final.
  EXPECT_EQ(log(), (Lines{"bind() failed: EADDRINUSE", mp_line("127.0.0.5", "failed, cant init proto"),
                          "bind() failed: EADDRINUSE", "mp_scan: failed, cant init proto"}));
  EXPECT_TRUE(datagrams(kDev5).empty());

  // Once the port is free the next request succeeds without a reset in between, and it logs
  // nothing.
  udp_close(blocker);
  capture().clear();
  EXPECT_TRUE(mp_request(ip("127.0.0.5"), 0x4D, nullptr, 0).ok);
  EXPECT_EQ(log(), Lines{});
}

TEST_F(MpEndpoint, PayloadLongerThanADatagramIsRefusedUnsent) {
  // The longest payload plus the 2 bytes of marker and command fills a datagram of 512 bytes. One
  // byte more is refused before anything is sent, and the exact limit goes through.
  uint8_t payload[kMpMaxPayload + 1] = {};
  EXPECT_FALSE(mp_request(ip("127.0.0.5"), 0x40, payload, kMpMaxPayload + 1).ok);
  EXPECT_EQ(log(), Lines{mp_line("127.0.0.5", "failed, payload too long")});
  EXPECT_TRUE(datagrams(kDev5).empty());
  capture().clear();
  EXPECT_TRUE(mp_request(ip("127.0.0.5"), 0x40, payload, kMpMaxPayload).ok);
  EXPECT_EQ(datagram(kDev5, 0).size(), 512u);
}

class MpScan : public LinkTest {
 protected:
  // Silences the scan answer of every device but the given ones.
  void only_answering(std::initializer_list<int> devices) {
    // Only the scan command 0x3C is silenced, for every sweep; the devices left out still answer
    // other requests.
    for (int d = 0; d < kDevices; ++d)
      if (std::find(devices.begin(), devices.end(), d) == devices.end())
        sim().add_fault(d, make_fault(0x3C, FaultKind::no_answer));
  }
};

TEST_F(MpScan, EveryDeviceIsListedOnceOverEightSweeps) {
  DeviceTable table;
  ASSERT_TRUE(mp_scan(&table));
  ASSERT_EQ(table.count, static_cast<uint32_t>(kDevices));
  for (int d = 0; d < kDevices; ++d) {
    const Bytes record = sim().device_record(d);
    int found = 0;
    // The match covers the 74 bytes of a record, and hits are counted rather than just looked for,
    // so a device listed twice fails as surely as a missing one.
    for (uint32_t i = 0; i < table.count; ++i)
      found += memcmp(table.rec[i].bytes, record.data(), 74) == 0;
    EXPECT_EQ(found, 1) << "device " << d;
    std::vector<kavrosim::Request> got = sim().requests(d);
    // This eight is the number of sweeps, not of devices: every device hears one broadcast per
    // sweep and answers each, yet appears once in the table.
    ASSERT_EQ(got.size(), 8u) << "device " << d;
    for (const auto& r : got) {
      EXPECT_TRUE(r.broadcast);
      EXPECT_EQ(r.bytes, (Bytes{0xE7, 0x3C}));
    }
  }
  EXPECT_EQ(log(), Lines{"mp_scan: 8 devices responded"});
}

TEST_F(MpScan, RepeatedAnswersOfOneDeviceCountOnce) {
  only_answering({kDev5});
  // The device repeats its answer within a sweep and again over the eight sweeps, and all of these
  // must fold into a single entry.
  sim().add_fault(kDev5, make_fault(0x3C, FaultKind::duplicate));
  DeviceTable table;
  ASSERT_TRUE(mp_scan(&table));
  EXPECT_EQ(table.count, 1u);
  EXPECT_EQ(log(), Lines{"mp_scan: 1 devices responded"});
}

struct RecordCase {
  const char* name;
  int changed_byte;   // byte of device 1's record made to differ from device 0's, -1: none
  uint32_t count;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class MpScanRecords : public MpScan, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(MpScanRecords, DistinctMeansAnyByteOfTheRecord) {
  only_answering({0, 1});
  Bytes record = sim().device_record(0);
  // Device 1 gets a copy of device 0's record, and flipping the lowest bit of one byte makes it
  // differ whatever that byte held. SetUp puts the original records back before the next test.
  if (GetParam().changed_byte >= 0) record[GetParam().changed_byte] ^= 0x01;
  sim().set_device_record(1, record);
  DeviceTable table;
  ASSERT_TRUE(mp_scan(&table));
  EXPECT_EQ(table.count, GetParam().count);
}

// Byte 73 is the last of the 74, counted from 0, so a comparison that stopped one byte early would
// merge those two devices and give 1 instead of 2.
INSTANTIATE_TEST_SUITE_P(Records, MpScanRecords,
                         ::testing::Values(RecordCase{"Identical", -1, 1},
                                           RecordCase{"AddressDiffers", 3, 2},
                                           RecordCase{"DeviceDataDiffers", 5, 2},
                                           RecordCase{"LastProductIdByteDiffers", 73, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScanRawCase {
  const char* name;
  Bytes answer;
  const char* line;   // logged once per sweep, or null
  uint32_t count;
};

void PrintTo(const ScanRawCase& c, std::ostream* os) { *os << c.name; }

class MpScanRaw : public MpScan, public ::testing::WithParamInterface<ScanRawCase> {};

TEST_P(MpScanRaw, AnswersAreCheckedForLengthAndMarker) {
  only_answering({0});
  // The raw answer has no limit, so each of the eight sweeps meets it. A refused answer is
  // therefore logged eight times, ahead of the one summary row.
  sim().add_fault(0, raw_fault(0x3C, GetParam().answer));
  DeviceTable table;
  ASSERT_TRUE(mp_scan(&table));
  EXPECT_EQ(table.count, GetParam().count);
  Lines expected;
  if (GetParam().line) expected.assign(8, GetParam().line);
  char last[64];
  snprintf(last, sizeof last, "mp_scan: %u devices responded", GetParam().count);
  expected.push_back(last);
  EXPECT_EQ(log(), expected);
  if (GetParam().count == 1) {
    // The record starts behind the marker and the status, hence the offset of 2.
    EXPECT_EQ(0, memcmp(table.rec[0].bytes, GetParam().answer.data() + 2, 74));
  }
}

// A scan answer needs 2 + 74 = 76 bytes: 75 is refused, 76 is a whole record, and of 200 the bytes
// behind the first 76 are ignored.
INSTANTIATE_TEST_SUITE_P(
    Answers, MpScanRaw,
    ::testing::Values(ScanRawCase{"SeventyFiveBytesIsTooShort", filled(75, 0x7E, 0x11),
                                  "mp_scan: small response length", 0},
                      ScanRawCase{"SeventySixBytesIsARecord", filled(76, 0x7E, 0x22), nullptr, 1},
                      ScanRawCase{"LongerAnswerKeepsTheFirst74Bytes", filled(200, 0x7E, 0x33),
                                  nullptr, 1},
                      ScanRawCase{"ForeignMarker", filled(76, 'X', 0x44),
                                  "mp_scan: response id not 'reply'", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MpScan, TableStopsFillingAtOneHundred) {
  kavrosim::Options options;
  options.first_ip = "127.0.1.1";
  // The table holds 100 devices, so this crowd of 102 has two that do not fit.
  options.devices = kMaxDevices + 2;
  uint16_t unused_local = 0, crowd_port = 0;
  auto crowd = start_sim_on_free_pair(options, 39460, &unused_local, &crowd_port);
  ASSERT_TRUE(crowd);
  // Pointing the link at the crowd's port keeps the eight devices of the shared world out of this
  // scan.
  link_settings().device_port = crowd_port;
  DeviceTable table;
  ASSERT_TRUE(mp_scan(&table));
  EXPECT_EQ(table.count, static_cast<uint32_t>(kMaxDevices));
  // Each pair is compared once, 100 x 99 / 2 = 4,950 in all, to show that the full table was not
  // reached by listing a device twice.
  for (uint32_t i = 0; i < table.count; ++i)
    for (uint32_t j = 0; j < i; ++j)
      ASSERT_NE(0, memcmp(table.rec[i].bytes, table.rec[j].bytes, 74)) << i << " " << j;
  // Two devices are left over in each of several sweeps, yet the row must appear once per scan.
  EXPECT_EQ(capture().count_log("mp_scan: device table full, further devices ignored"), 1);
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().back(), "mp_scan: 100 devices responded");
}
