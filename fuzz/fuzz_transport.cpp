// Fuzz target: the transport (mp_request, mp_scan) over the scripted endpoint, against a
// terminal whose every answer the input delays, loses, doubles or surrounds with other datagrams,
// over runs of exchanges; no reply is ever taken for another request's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "link/link_settings.h"
#include "link/mp.h"
#include "script_net.h"
#include "services/le.h"

// The faults are those the link is built for, as its integrity suite has them. A link either
// copies replies or delays them: on one that copies, a copy follows its original within 50 us,
// sooner than any answer, each reply that carries data is copied at most once (acknowledgements
// all look alike), a copy of the last reply taken may come ahead of the answer to a request that
// may go out twice, and answers come within a try; on one that delays, answers take up to 6 s
// (within the owed replies' window) and malformed datagrams cut tries short. Either loses
// requests and replies. A failed exchange ends its run, and a broadcast, a scan or a request
// that may not go out twice is a run of its own: time enough passes around them for late
// replies to land before the next request goes out. The terminal's clock stands still, as every
// answer to a request that may go out twice is taken to carry the same bytes.
//
// KAVRO_FUZZ_WIDE lets all of these faults come together, with any copy of whatever the terminal
// sent last, a clock that tells the microsecond and no pause between runs: the faults the link
// is not built for. KAVRO_FUZZ_TRACE prints every step of an input on stderr, to read a failing
// one by.
namespace {

constexpr uint32_t kTarget = 0x0500007F;  // 127.0.0.5
constexpr uint32_t kOther = 0x0600007F;   // 127.0.0.6
constexpr uint8_t kMarker = '~';
constexpr uint64_t kTryUs = 2000000;       // the fixed schedule: 3 tries of 2,000 ms
constexpr uint64_t kExchangeUs = 3 * kTryUs;
constexpr uint64_t kScanUs = 8 * 500000;   // 8 sweeps of 500 ms
constexpr uint64_t kCopyGapMaxUs = 48;     // a copy made on the way follows its original this soon
constexpr int kBlocks = 4;
constexpr uint32_t kFirstBlock = 0x1200;
constexpr int kMaxOps = 32;
constexpr uint64_t kRunGapUs = 6500000;    // between runs: longer than any answer takes

enum : uint8_t {
  kReadHalf = 0x43,
  kWriteHalf = 0x44,
  kReadFs = 0x3F,
  kEraseBlock = 0x52,
  kDatabaseInfo = 0x47,
  kReadClock = 0x48,
  kMountDatabases = 0x4F,
  kScan = 0x3C,
};

// The answer time a script byte stands for: 0.1 ms to about 6 s, evenly on a log scale.
uint64_t answer_us(uint8_t b) {
  uint64_t us = 100;
  for (int k = 0; k < b / 16; ++k) us *= 2;
  return us + us * (b % 16) / 16;
}

const uint8_t* g_in;
size_t g_left;
bool g_wide;     // KAVRO_FUZZ_WIDE: the faults the link is not built for as well
bool g_doubles;  // the input's link copies replies
bool g_slow;     // and replies come late, or the transport's tries are cut short
bool g_trace;    // KAVRO_FUZZ_TRACE: every step on stderr

#define TRACE(...) (g_trace ? fprintf(stderr, __VA_ARGS__) : 0)

uint8_t next_byte() {
  if (!g_left) return 0;
  g_left--;
  return *g_in++;
}

using Bytes = std::vector<uint8_t>;

// The terminal: its blocks, its catalogue and its clock, and what it answered.
struct Terminal {
  uint8_t store[kBlocks][512];
  Bytes last_sent;  // the last reply it sent
  Bytes last_taken;  // the last reply an exchange with it took
  std::vector<Bytes> copied;  // replies a copy was made of (by their bytes)
  uint32_t serial;  // stamps writes, so that each writes bytes of its own
} g_dev;

// What the current exchange's requests were owed and what it met on the way.
struct OpRecord {
  int tag = 0;                   // the exchange's number, carried by its replies
  bool safe = true;              // its request may go out twice
  std::vector<Bytes> true_answers;  // the answer to each request it sent, got there or not
  int processed = 0;             // requests of it the terminal carried out
  bool foreign = false;          // a reply of another exchange (or a copy of one) reached the transport
} g_op;

// Tags of queued datagrams: an exchange's replies carry its number; these are none's.
constexpr int kCopyOfLast = 0;  // a copy of the terminal's previous reply, whoever it answered
constexpr int kNoise = -1;      // not a reply of the terminal's

int g_tag;  // the exchange that is out

uint8_t fs_byte(uint32_t at) { return static_cast<uint8_t>((at * 2654435761u) >> 13); }

// The answer to a request as the terminal would give it now (empty: it gives none).
Bytes answer_to(const uint8_t* req, size_t len, uint64_t now) {
  Bytes r = {kMarker, 1};
  const uint8_t command = req[1];
  const uint8_t* p = req + 2;
  const size_t n = len - 2;
  auto block_index = [](uint32_t block) {
    return block >= kFirstBlock && block < kFirstBlock + kBlocks ? static_cast<int>(block - kFirstBlock) : -1;
  };
  switch (command) {
    case kReadHalf: {
      FUZZ_CHECK(n == 5 && p[4] < 2);
      const int b = block_index(le32(p));
      FUZZ_CHECK(b >= 0);
      r.insert(r.end(), g_dev.store[b] + 256 * p[4], g_dev.store[b] + 256 * p[4] + 256);
      break;
    }
    case kWriteHalf:
      FUZZ_CHECK(n == 5 + 256 && p[4] < 2 && block_index(le32(p)) >= 0);
      break;
    case kEraseBlock:
      FUZZ_CHECK(n == 4 && block_index(le32(p)) >= 0);
      break;
    case kReadFs: {
      FUZZ_CHECK(n == 8);
      const uint32_t offset = le32(p), length = le32(p + 4);
      FUZZ_CHECK(length <= 480);
      for (uint32_t i = 0; i < length; ++i) r.push_back(fs_byte(offset + i));
      break;
    }
    case kDatabaseInfo:
      FUZZ_CHECK(n == 0);
      r.push_back(0x9E);
      for (int i = 1; i < 460; ++i) r.push_back(static_cast<uint8_t>(i * 7));
      break;
    case kReadClock: {
      // The time the request came in, which no earlier request can have been answered with; a
      // clock that stands still but for the wide faults, as the link takes every answer to a
      // request it may send twice to carry the same bytes.
      FUZZ_CHECK(n == 0);
      const uint64_t time = g_wide ? now : 0;
      for (int i = 0; i < 6; ++i) r.push_back(static_cast<uint8_t>(time >> (8 * i)));
      break;
    }
    case kMountDatabases:
      FUZZ_CHECK(n == 0);
      break;
    case kScan:
      FUZZ_CHECK(n == 0);
      for (int i = 0; i < 74; ++i) r.push_back(static_cast<uint8_t>(i < 4 ? kTarget >> (8 * i) : i * 3));
      break;
    default:
      FUZZ_CHECK(!"a request the script never asks for");
  }
  return r;
}

// What carrying out a request changes.
void carry_out(const uint8_t* req, size_t len) {
  const uint8_t* p = req + 2;
  if (req[1] == kWriteHalf && len == 2 + 5 + 256) memcpy(g_dev.store[le32(p) - kFirstBlock] + 256 * p[4], p + 5, 256);
  if (req[1] == kEraseBlock) memset(g_dev.store[le32(p) - kFirstBlock], 0xFF, 512);
}

// Whether a copy of r may come: each reply at most once but for the wide faults.
bool may_copy(const Bytes& r) {
  if (g_wide) return true;
  if (r.size() <= 2) return false;
  for (const Bytes& c : g_dev.copied)
    if (c == r) return false;
  g_dev.copied.push_back(r);
  return true;
}

void send_reply(uint64_t at, const Bytes& r) {
  TRACE("  %10llu reply of #%d queued for %llu, %zu bytes\n", (unsigned long long)net_now(), g_tag,
        (unsigned long long)at, r.size());
  net_arrive(at, kTarget, r.data(), r.size(), g_tag);
  g_dev.last_sent = r;
}

// The script's step for one request: what becomes of it and what comes beside it.
void on_send(uint32_t to, const uint8_t* req, size_t len) {
  FUZZ_CHECK(to == kTarget || to == kNetBroadcast);
  const uint64_t now = net_now();
  Bytes answer = answer_to(req, len, now);
  g_op.true_answers.push_back(answer);
  const uint8_t fate = g_left ? next_byte() : 0;
  // A link that doubles replies answers within a try: it has no late replies to mix the copies with.
  const uint8_t when = next_byte();
  const uint64_t took = !g_left && !when ? 300 : answer_us(g_slow ? when : when % 64);
  TRACE("  %10llu #%d sends %02X (%zu bytes, %08X %u): fate %d, noise %d, answer in %llu us\n",
        (unsigned long long)now, g_tag, req[1], len, len >= 6 ? le32(req + 2) : 0u, len >= 7 ? req[6] : 0u,
        fate & 7, fate >> 3 & 7, (unsigned long long)took);
  switch (fate & 7) {
    case 4:  // lost on the way there
      break;
    case 5:  // carried out, the reply lost
      carry_out(req, len);
      ++g_op.processed;
      break;
    case 6: {  // the reply doubled on the way
      if (!g_doubles) goto answered;
      carry_out(req, len);
      ++g_op.processed;
      send_reply(now + took, answer);
      const uint64_t gap = next_byte() % (kCopyGapMaxUs + 1);
      if (may_copy(answer)) send_reply(now + took + gap, answer);
      break;
    }
    case 7: {  // a copy of the last reply taken at once, then the answer
      if (!g_doubles) goto answered;
      const Bytes& copy = g_wide ? g_dev.last_sent : g_dev.last_taken;
      if (!copy.empty() && (g_wide || (g_op.safe && req[1] != kScan)) && may_copy(copy))
        net_arrive(now + 1, kTarget, copy.data(), copy.size(), kCopyOfLast);
      [[fallthrough]];
    }
    default:
    answered:
      carry_out(req, len);
      ++g_op.processed;
      send_reply(now + took, answer);
      break;
  }
  switch (fate >> 3 & 7) {
    case 4:
      net_fail_next_receive(111);
      break;
    case 5:  // another host, with the very answer
      net_arrive(now + took / 2, kOther, answer.data(), answer.size(), g_tag);
      break;
    case 6: {  // from the terminal, too short or not marked as a reply: the try is lost
      if (!g_slow) break;
      Bytes bad = fate & 0x40 ? Bytes(fate >> 7) : answer;
      if (!bad.empty()) bad[0] = 0xE7;
      net_arrive(now + took / 2, kTarget, bad.data(), bad.size(), kNoise);
      break;
    }
    case 7: {  // from the terminal, longer than any datagram the transport keeps: the try is lost
      if (!g_slow) break;
      Bytes big(513 + fate, kMarker);
      net_arrive(now + took / 2, kTarget, big.data(), big.size(), kNoise);
      break;
    }
    default:
      break;
  }
}

void on_taken(int tag) {
  TRACE("  %10llu #%d takes a datagram of %d\n", (unsigned long long)net_now(), g_tag, tag);
  if (tag != kNoise && tag != g_tag) g_op.foreign = true;
}

// One exchange and its checks; false when it failed. A reply taken is the answer to one of the
// exchange's own requests (a read of block N never returns another block's bytes), an
// acknowledgement is taken only when the terminal acknowledged something, the reply fits its
// documented buffer, the contact box never stays up, and the exchange ends within the fixed
// schedule's time.
bool exchange(uint32_t target, uint8_t command, const uint8_t* payload, uint16_t length, Repeat repeat, Told& told,
              ReplyShape shape = {}) {
  g_op = OpRecord{};
  g_op.tag = ++g_tag;
  g_op.safe = repeat == Repeat::safe;
  const uint64_t start = net_now();
  told.clear();
  TRACE("%10llu exchange #%d: command %02X to %08X\n", (unsigned long long)start, g_tag, command, target);
  const MpReply r = mp_request(target, command, payload, length, repeat, shape);
  for (const std::string& l : told.lines) TRACE("  log: %s\n", l.c_str());
  TRACE("%10llu #%d %s, %u bytes\n", (unsigned long long)net_now(), g_tag, r.ok ? "answered" : "failed", r.length);
  FUZZ_CHECK(net_now() - start <= kExchangeUs);
  FUZZ_CHECK(!told.waiting_up());
  if (!r.ok) {
    FUZZ_CHECK(r.status == 0 && r.length == 0);
    return false;
  }
  FUZZ_CHECK(r.length <= kMpMaxPayload);
  if (target != kBroadcastAddress) FUZZ_CHECK(r.source == target);
  Bytes got = {kMarker, r.status};
  got.insert(got.end(), r.payload, r.payload + r.length);
  if (target == kBroadcastAddress) return true;  // any terminal's answer will do
  g_dev.last_taken = got;
  // Something of the terminal's came: the answer to one of this exchange's requests or a reply
  // that passed for it.
  FUZZ_CHECK(g_op.processed > 0 || g_op.foreign);
  // A request that may not go out twice cannot have a doubtful reply confirmed, so it takes a
  // copy of the terminal's last reply when nothing else is there yet; acknowledgements all look
  // alike, so one of another exchange passes for this one's.
  if (repeat == Repeat::unsafe) return true;
  if (g_op.true_answers[0].size() == 2) {
    FUZZ_CHECK(got.size() == 2);
    return true;
  }
  bool own = false;
  for (const Bytes& a : g_op.true_answers) own |= a == got;
  FUZZ_CHECK(own);
  return true;
}

void scan(Told& told) {
  g_op = OpRecord{};
  g_op.tag = ++g_tag;
  auto table = std::make_unique<DeviceTable>();
  table->count = 4242;
  const uint64_t start = net_now();
  told.clear();
  const bool ok = mp_scan(table.get());
  FUZZ_CHECK(net_now() - start <= kScanUs);
  FUZZ_CHECK(!told.waiting_up());
  if (!ok) {
    FUZZ_CHECK(table->count == 4242);
    return;
  }
  // Only the terminal answers the scan, so its record at most, once.
  FUZZ_CHECK(table->count <= 1);
  if (table->count) FUZZ_CHECK(memcmp(table->rec[0].bytes, g_op.true_answers[0].data() + 2, 74) == 0);
}

void fill_blocks() {
  for (int b = 0; b < kBlocks; ++b)
    for (int i = 0; i < 512; ++i) g_dev.store[b][i] = static_cast<uint8_t>(b * 61 + i * 5 + (i >> 8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_wide = getenv("KAVRO_FUZZ_WIDE") != nullptr;
  g_trace = getenv("KAVRO_FUZZ_TRACE") != nullptr;
  return 0;
}

// Layout of an input: the kind of link (bit 0: it copies replies, else it delays them), then
// the exchanges one after another, each a byte that names it, followed by two bytes (fate,
// answer time; a third for a doubled reply) for every request the terminal gets. Once the input
// has run out, no exchange starts and every request is answered in 0.3 ms.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  link_reset_endpoint();
  net_reset(on_send, on_taken);
  if (size < 1) return 0;
  g_doubles = g_wide || (data[0] & 1);
  g_slow = g_wide || !(data[0] & 1);
  g_in = data + 1;
  g_left = size - 1;
  fill_blocks();
  g_dev.last_sent.clear();
  g_dev.last_taken.clear();
  g_dev.copied.clear();
  g_dev.serial = 0;
  Told told;
  ReportTo to(told);
  for (int op = 0; op < kMaxOps && g_left; ++op) {
    const uint8_t b = next_byte();
    const uint32_t block = kFirstBlock + (b >> 4 & 3);
    uint8_t payload[5 + 256];
    put_le32(payload, block);
    payload[4] = b >> 6 & 1;
    bool ok = true;
    // A broadcast, a scan or a request that may not go out twice (one command, such as clearing
    // RAM): a run of its own, as no doubtful reply of theirs can be confirmed.
    const bool own_run = (b & 15) >= 11 && (b & 15) <= 14;
    if (own_run && !g_wide) net_pass(kRunGapUs);
    switch (b & 15) {
      case 0: case 1: case 2: case 3: case 4:
        ok = exchange(kTarget, kReadHalf, payload, 5, Repeat::safe, told, {256, kMpMaxPayload});
        break;
      case 5: case 6:
        ++g_dev.serial;
        for (int i = 0; i < 256; ++i) payload[5 + i] = static_cast<uint8_t>(g_dev.serial * 37 + i);
        ok = exchange(kTarget, kWriteHalf, payload, sizeof payload, Repeat::safe, told);
        break;
      case 7: {
        static const uint32_t kLengths[4] = {480, 1, 0, 200};
        put_le32(payload, (b >> 4 & 3) * 100u);
        put_le32(payload + 4, kLengths[b >> 6 & 3]);
        const uint16_t asked = static_cast<uint16_t>(kLengths[b >> 6 & 3]);
        ok = exchange(kTarget, kReadFs, payload, 8, Repeat::safe, told, {asked, asked});
        break;
      }
      case 8:
        ok = exchange(kTarget, kEraseBlock, payload, 4, Repeat::safe, told);
        break;
      case 9:
        ok = exchange(kTarget, kDatabaseInfo, nullptr, 0, Repeat::safe, told, {454, kMpMaxPayload});
        break;
      case 10:
        ok = exchange(kTarget, kReadClock, nullptr, 0, Repeat::safe, told, {6, kMpMaxPayload});
        break;
      case 11: case 12:
        ok = exchange(kTarget, kMountDatabases, nullptr, 0, Repeat::unsafe, told);
        break;
      case 13:
        ok = exchange(kBroadcastAddress, kMountDatabases, nullptr, 0, Repeat::unsafe, told);
        break;
      case 14:
        scan(told);
        break;
      case 15:
        net_pass(static_cast<uint64_t>(b >> 4) * 100000);
        break;
    }
    if ((!ok || own_run) && !g_wide) net_pass(kRunGapUs);
  }
  return 0;
}
