// The mp transport: owns the program's one UDP endpoint, its send and receive
// buffers, the request/reply exchange with its tries and reply checks, the broadcast
// scan, and what keeps every reply matched to the request it answers.
#include "link/mp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/link_settings.h"
#include "platform/net/udp.h"
#include "services/log.h"
#include "services/stop.h"
#include "services/wait.h"
#include "services/report.h"

namespace {

constexpr uint8_t kRequestMarker = 0xE7;
constexpr uint8_t kReplyMarker = '~';
constexpr uint8_t kScanCommand = 0x3C;
constexpr int kTries = 3;
constexpr uint32_t kTryMs = 2000;
constexpr int kSweeps = 8;
constexpr uint32_t kSweepMs = 500;
constexpr int kBufferSize = 512;                 // send and receive buffers, one datagram each
constexpr int kRecordSize = sizeof(DeviceRecord);
constexpr int kScanReplyMin = 2 + kRecordSize;   // marker, status, record
// A flood of stale datagrams must not hold up an exchange forever; whatever is left
// after this many is met by the wait like any other datagram.
constexpr int kDrainLimit = 1024;
// A flood must not fill the log either: of each kind of fault line, an exchange or a
// scan writes this many in full (enough for every sweep of a scan to tell of a few
// devices) and then counts the rest, which one closing line tells.
constexpr uint32_t kLinesInFull = 100;

static_assert(kRecordSize == 74, "a device record is 74 bytes on the wire");

LinkSettings g_settings;
int g_endpoint = kUdpNoSocket;
uint8_t g_send[kBufferSize];
uint8_t g_recv[kBufferSize];

// ---------------------------------------------------------------------------------
// Keeping replies in step. The protocol carries no request identifier, so a copy of an
// earlier reply (from a device or network that doubles datagrams) or the late reply to
// an earlier try would pass as the answer to whatever request is out when it lands.
// Every request the tool repeats is idempotent, so such a leftover carries the bytes of
// the reply its own exchange accepted. The transport remembers those bytes:
// - the last reply accepted from a unicast target, and the replies still owed by the
//   other tries of exchanges that needed more than one;
// - a datagram that was waiting before a request went out is never its answer: when it
//   matches what is remembered it is an echo and is dropped; when it does not, the
//   exchange before was answered out of step, and this one fails so that the operation
//   stops and says so;
// - a datagram equal to the last reply that lands sooner than the device usually
//   answers is held back while the real answer may still come;
// - once echoes have been seen, the link is watched closely: each accepted reply is
//   settled, i.e. the exchange returns only once the link has been quiet for a moment,
//   so that nothing of it is left in flight for the next. A link that has behaved for
//   a while is trusted again, and an exchange on a sound link costs nothing extra.
// ---------------------------------------------------------------------------------

constexpr int kOwedSlots = 16;
constexpr uint32_t kCalmExchanges = 256;   // settled without an echo before trust returns
constexpr uint64_t kQuietMinUs = 500;
constexpr uint64_t kQuietMaxUs = 20000;

struct Accepted {
  uint32_t from = 0;
  int length = -1;  // of the whole datagram; -1: nothing accepted yet
  uint8_t bytes[kBufferSize];
  uint64_t at_us = 0;
};

// Replies still owed to tries of earlier exchanges. length -1: an exchange that failed,
// whose late replies may come with any bytes.
struct Owed {
  uint32_t from;
  int length;
  uint64_t hash;
  int count;
  uint64_t until_us;
};

struct Step {
  Accepted last;
  Owed owed[kOwedSlots];
  bool watchful = false;     // echoes seen: every exchange is settled
  uint32_t calm = 0;         // exchanges settled since the last echo
  uint64_t rtt_us = 0;       // how soon the device answers at its quickest (0: not known yet)
};
Step g_step;

uint64_t fnv(const uint8_t* p, int n) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

bool same_as_last(uint32_t from, const uint8_t* p, int n) {
  const Accepted& a = g_step.last;
  return a.length == n && a.from == from && memcmp(a.bytes, p, static_cast<size_t>(n)) == 0;
}

void expire_owed(uint64_t now) {
  for (Owed& o : g_step.owed)
    if (o.count > 0 && now >= o.until_us) o.count = 0;
}

// Takes one owed reply matching the datagram; with `any`, also one of a failed exchange.
// Nothing is owed on a sound link, so the datagram is hashed only when a slot could match.
bool pay_owed(uint32_t from, const uint8_t* p, int n, bool any) {
  bool owing = false;
  for (const Owed& o : g_step.owed) owing |= o.count > 0;
  if (!owing) return false;
  expire_owed(udp_clock_us());
  uint64_t h = 0;
  bool hashed = false;
  for (Owed& o : g_step.owed) {
    if (o.count <= 0 || o.from != from) continue;
    bool match = any && o.length < 0;
    if (!match && o.length == n) {
      if (!hashed) h = fnv(p, n), hashed = true;
      match = o.hash == h;
    }
    if (match) {
      o.count--;
      return true;
    }
  }
  return false;
}

void owe(uint32_t from, const uint8_t* p, int n, int count, uint64_t until_us) {
  if (count <= 0) return;
  expire_owed(udp_clock_us());
  Owed* slot = &g_step.owed[0];
  for (Owed& o : g_step.owed) {
    if (o.count <= 0) {
      slot = &o;
      break;
    }
    if (o.until_us < slot->until_us) slot = &o;  // all in use: the soonest to expire goes
  }
  *slot = Owed{from, p ? n : -1, p ? fnv(p, n) : 0, count, until_us};
}

void become_watchful() {
  g_step.watchful = true;
  g_step.calm = 0;
}

// ---------------------------------------------------------------------------------

bool endpoint_ready() {
  if (g_endpoint != kUdpNoSocket) return true;
  int fd = udp_create();
  if (fd == kUdpNoSocket) {
    mp_error_line("socket()");
    return false;
  }
  udp_set_options(fd);
  if (!udp_bind_any(fd, g_settings.local_port)) {
    mp_error_line("bind()");
    udp_close(fd);
    return false;
  }
  g_endpoint = fd;
  return true;
}

uint32_t scaled_ms(uint32_t ms) {
  double v = ms * g_settings.time_scale;
  if (!(v >= 1.0)) return 1;  // also catches NaN: a wait always gets one pass at least
  if (v >= 2147483647.0) return 2147483647u;  // the loop's timers count in a signed int
  return static_cast<uint32_t>(v + 0.5);
}

// Send failures are deliberately ignored by both callers: the try then simply times out.
void send_datagram(uint32_t target, size_t length) {
  const uint32_t to = target == kBroadcastAddress ? g_settings.broadcast : target;
  UdpConfinement confinement;
  confinement.confine = g_settings.confine_to_loopback;
  confinement.on_blocked = g_settings.on_blocked;
  udp_send(g_endpoint, to, g_settings.device_port, g_send, length, confinement);
}

enum class Stale { clean, echoes, out_of_step };

// Empties what has arrived before a request goes out: none of it can be the answer.
// For a unicast target each datagram from it is checked against what the transport
// remembers (see above); only with `blame` can one that matches nothing put the last
// answer in doubt.
Stale drain_stale(uint32_t target, bool blame) {
  Stale result = Stale::clean;
  const bool check = target != kBroadcastAddress;
  for (int i = 0; i < kDrainLimit; ++i) {
    uint32_t from = 0;
    int n = udp_recv(g_endpoint, g_recv, sizeof g_recv, &from);
    if (n == kUdpNothing || n == kUdpError) return result;
    if (!check || n < 2 || from != target || g_recv[0] != kReplyMarker) continue;
    if (same_as_last(from, g_recv, n) || pay_owed(from, g_recv, n, true) || !blame) {
      if (result == Stale::clean) result = Stale::echoes;
      continue;
    }
    // A reply nobody asked for: the last answer may not have been its own, when it is of
    // the same length and comes soon after. Otherwise it is only noise (the reply to
    // another kind of request, or one from long ago).
    if (g_step.last.length == n && g_step.last.from == target &&
        udp_clock_us() - g_step.last.at_us < 4ull * 1000 * scaled_ms(kTryMs))
      result = Stale::out_of_step;
  }
  return result;
}

enum class Poll { datagram, oversized, timeout, aborted, error };

bool g_no_answer;  // the request out ran through all its tries unanswered

// A reply usually arrives within a fraction of a millisecond, and a backup makes
// thousands of exchanges back to back, so the cost around each one counts. The first
// receive of a wait waits on the socket alone for a moment (udp_recv_briefly); only the
// rest of the wait goes to the message loop, whose wake-up costs more than an exchange.
// Likewise the window is pumped when it has not been for kPumpIntervalMs rather than on
// every pass. Either way user input waits a few milliseconds at most, far below what a
// person notices.
constexpr uint32_t kPumpIntervalMs = 2;
uint64_t g_last_dispatch_us;  // when the transport last pumped or waited in the message loop

// A request whose wait no busy box covers (a page waiting for its device on show, say)
// puts one up once it has waited this long, so that the window never looks hung while
// the tries run out; the box goes when the request ends.
constexpr uint32_t kContactBoxMs = 500;
struct Contact {
  bool active = false;  // a request is out
  bool shown = false;   // its box is up
  uint64_t since_us = 0;
  uint32_t target = 0;
};
Contact g_contact;

// How long the message loop may wait before the contact box is due; none when the box
// is up already, or no request is out.
uint32_t contact_wait_cap_ms(uint32_t wait_ms) {
  if (!g_contact.active || g_contact.shown) return wait_ms;
  const uint64_t waited = (udp_clock_us() - g_contact.since_us) / 1000;
  const uint32_t due = waited >= kContactBoxMs ? 0 : kContactBoxMs - static_cast<uint32_t>(waited);
  return due < wait_ms ? due : wait_ms;
}

void contact_box_when_due(uint64_t now_us) {
  if (!g_contact.active || g_contact.shown || now_us - g_contact.since_us < 1000ull * kContactBoxMs) return;
  g_contact.shown = true;  // once per request, even when a page's box covers the wait
  char ip[16], text[32];
  snprintf(text, sizeof text, "Contacting %s...", ipv4_text(g_contact.target, ip));
  reporter().waiting(text);
}

// One wait until deadline_us. Each pass pumps the window (when due), reads the abort
// flag and the clock before anything else, so an abort is never followed by another
// transport line and a stream of datagrams cannot stretch the wait past its deadline.
Poll wait_datagram(uint64_t deadline_us, int* length, uint32_t* source) {
  bool waited_on_socket = false;
  for (;;) {
    // One clock read serves the pump, the contact box and the deadline.
    uint64_t now = udp_clock_us();
    if (now - g_last_dispatch_us >= 1000ull * kPumpIntervalMs) {
      pump_pending_messages();
      g_last_dispatch_us = now = udp_clock_us();
    }
    if (abort_requested()) return Poll::aborted;
    contact_box_when_due(now);
    if (now >= deadline_us) return Poll::timeout;
    int n = waited_on_socket || deadline_us - now < 1000
                ? udp_recv(g_endpoint, g_recv, sizeof g_recv, source)
                : udp_recv_briefly(g_endpoint, g_recv, sizeof g_recv, source);
    waited_on_socket = true;
    if (n == kUdpError) return Poll::error;
    if (n == kUdpOversized) return Poll::oversized;
    if (n != kUdpNothing) {
      *length = n;
      return Poll::datagram;
    }
    now = udp_clock_us();
    if (now >= deadline_us) return Poll::timeout;
    const uint64_t left = deadline_us - now;
    if (left < 2000) {
      udp_wait_readable_us(g_endpoint, static_cast<uint32_t>(left));
    } else {
      wait_readable(g_endpoint, contact_wait_cap_ms(static_cast<uint32_t>(left / 1000)));
      g_last_dispatch_us = udp_clock_us();
    }
  }
}

// Counts the fault lines of one exchange or scan: the first few of each kind are
// written, the rest only counted and told in one line at the end.
struct Lines {
  uint32_t seen[4] = {};
  bool take(int kind) { return ++seen[kind] <= kLinesInFull; }
  uint32_t more(int kind) const { return seen[kind] > kLinesInFull ? seen[kind] - kLinesInFull : 0; }
};
enum LineKind { kIpInvalid, kSmall, kNotReply, kLarge };

uint64_t clamp_us(uint64_t v, uint64_t lo, uint64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// How one try stands: nothing taken yet; a datagram equal to the last reply held back
// while the real answer may still come; or an answer taken, waiting for the link to fall
// quiet before it is handed on.
enum class Try { waiting, holding, settling };

// The exchange proper; mp_request adds the closing count of fault lines.
bool request(uint32_t target, uint8_t command, const void* payload, uint16_t length, void* reply,
             uint16_t* reply_length, uint32_t* source, uint8_t* status, Lines& lines,
             const char* (*address)()) {
  g_send[0] = kRequestMarker;
  g_send[1] = command;
  if (payload && length) memcpy(g_send + 2, payload, length);
  const bool unicast = target != kBroadcastAddress;
  const uint64_t span_us = 1000ull * scaled_ms(kTryMs);
  static Accepted candidate;  // the reply this try means to take
  bool echoes = false;
  // Datagrams this exchange passed over as the replies earlier ones still owed.
  constexpr int kPassedOver = 4;
  uint64_t passed_over[kPassedOver];
  int taken_as_owed = 0;

  for (int attempt = 1; attempt <= kTries; ++attempt) {
    // On a later try, what waits may be this exchange's own late answer: only before the
    // first try can a stray reply be laid at the door of the exchange before.
    const Stale stale = drain_stale(target, attempt == 1);
    if (stale == Stale::out_of_step) {
      log_line("mp_request(%s): reply out of step, last answer in doubt", address());
      become_watchful();
      return false;
    }
    if (stale == Stale::echoes) echoes = true;
    if (echoes) become_watchful();
    if (abort_requested()) return false;
    send_datagram(target, length + 2u);
    const uint64_t sent_us = udp_clock_us();
    const uint64_t try_end = sent_us + span_us;
    uint64_t deadline = try_end;
    Try state = Try::waiting;
    candidate.length = -1;
    auto settle = [&] {
      state = Try::settling;
      const uint64_t now = udp_clock_us();
      deadline = now + clamp_us(2 * g_step.rtt_us, kQuietMinUs, kQuietMaxUs);
      if (deadline > try_end) deadline = try_end > now ? try_end : now;
    };
    auto take = [&](uint32_t from, int n) {
      memcpy(candidate.bytes, g_recv, static_cast<size_t>(n));
      candidate.length = n;
      candidate.from = from;
    };
    bool try_over = false;
    int peeked = kUdpNothing;  // a datagram already received by a hold, handled next
    uint32_t peeked_from = 0;
    while (!try_over) {
      int n = 0;
      uint32_t from = 0;
      Poll poll;
      if (peeked != kUdpNothing) {
        poll = peeked == kUdpOversized ? Poll::oversized : Poll::datagram;
        n = peeked;
        from = peeked_from;
        peeked = kUdpNothing;
      } else {
        poll = wait_datagram(deadline, &n, &from);
      }
      if (poll == Poll::aborted) return false;
      if (poll == Poll::error) {
        mp_error_line("recv()");
        return false;
      }
      if (poll == Poll::timeout) {
        try_over = true;  // a held or settling answer stands; with none the try is lost
        continue;
      }
      const bool foreign = unicast && from != target;
      if (foreign) {
        if (lines.take(kIpInvalid)) log_line("mp_request(%s): response ip invalid", address());
        continue;
      }
      const bool malformed = poll == Poll::oversized || n < 2 || g_recv[0] != kReplyMarker;
      if (state != Try::waiting) {
        // An answer is in hand: only further replies of the target count now.
        if (malformed) continue;
        const bool copy = n == candidate.length && memcmp(candidate.bytes, g_recv, static_cast<size_t>(n)) == 0;
        if (copy || pay_owed(from, g_recv, n, false)) {
          echoes = true;
          if (state == Try::holding && copy) {
            // A second copy: the answer came with the last reply's bytes.
            if (!g_step.watchful) try_over = true;
            else settle();
          } else if (state == Try::settling) {
            settle();
          }
        } else if (state == Try::holding) {
          // What was held was a leftover; this is the answer.
          echoes = true;
          become_watchful();
          take(from, n);
          settle();
        } else {
          // Two different answers to one request: neither can be trusted.
          log_line("mp_request(%s): replies out of step", address());
          become_watchful();
          candidate.length = -1;
          try_over = true;
        }
        continue;
      }
      if (poll == Poll::oversized) {
        if (lines.take(kLarge)) log_line("mp_request(%s): large response length", address());
        try_over = true;
      } else if (n < 2) {
        if (lines.take(kSmall)) log_line("mp_request(%s): small response length", address());
        try_over = true;
      } else if (g_recv[0] != kReplyMarker) {
        if (lines.take(kNotReply)) log_line("mp_request(%s): response id not 'reply'", address());
        try_over = true;
      } else if (!unicast) {
        take(from, n);
        try_over = true;
      } else if (pay_owed(from, g_recv, n, false)) {
        // The late reply to a try of an earlier exchange. Should the one it stood for have
        // been lost instead, this was the answer, and the try after this one gets it again;
        // then it is also the reply this exchange's first try still owed.
        echoes = true;
        if (taken_as_owed < kPassedOver) passed_over[taken_as_owed++] = fnv(g_recv, n);
        become_watchful();
      } else {
        take(from, n);
        const uint64_t now = udp_clock_us();
        const uint64_t took = now - sent_us;
        if (n > 2 && (g_step.watchful || took * 4 < g_step.rtt_us * 3) && same_as_last(from, g_recv, n)) {
          // Perhaps a leftover of the last exchange, with the real answer behind it: on a
          // link known to double replies, or when it came sooner than the device answers
          // at its quickest (a copy already on its way when the request went out). A
          // device on this CPU gets the processor first, to finish what it was sending;
          // on a link known to double replies the real answer is waited for as long as
          // a settling exchange waits for quiet. A repeat that took the device's usual
          // time is taken as the answer it is.
          state = Try::holding;
          udp_yield();
          if (!g_step.watchful) {
            // On a sound link only what is there already counts: nothing, and this stands.
            peeked = udp_recv(g_endpoint, g_recv, sizeof g_recv, &peeked_from);
            if (peeked == kUdpNothing || peeked == kUdpError) {
              peeked = kUdpNothing;
              try_over = true;
            }
            continue;
          }
          deadline = udp_clock_us() + clamp_us(2 * g_step.rtt_us, kQuietMinUs, kQuietMaxUs);
          if (deadline > try_end) deadline = try_end;
          continue;
        }
        // The device's usual time, kept near the quickest answers so that a few slow
        // ones do not lengthen every hold: down at once, up by a sixty-fourth.
        if (attempt == 1) {
          uint64_t& rtt = g_step.rtt_us;
          rtt = rtt == 0 || took < rtt ? took + 1 : rtt + (took - rtt) / 64;
        }
        if (g_step.watchful) settle();
        else try_over = true;  // a sound link: taken at once
      }
    }
    if (candidate.length >= 2) {
      const int n = candidate.length;
      if (reply && n > 2) memcpy(reply, candidate.bytes + 2, static_cast<size_t>(n - 2));
      if (reply_length) *reply_length = static_cast<uint16_t>(n - 2);
      if (source) *source = candidate.from;
      if (status) *status = candidate.bytes[1];
      if (unicast) {
        Accepted& last = g_step.last;
        memcpy(last.bytes, candidate.bytes, static_cast<size_t>(n));
        last.length = n;
        last.from = candidate.from;
        last.at_us = sent_us;  // near enough for the seconds it is weighed against
        // The other tries may still be answered, with these same bytes. Acknowledgements
        // carry nothing to mistake, and all look alike, so only replies with data count.
        // One passed over with these very bytes may have been this exchange's own.
        if (n > 2 && attempt > 1) {
          int own = 0;
          const uint64_t h = taken_as_owed ? fnv(candidate.bytes, n) : 0;
          for (int i = 0; i < taken_as_owed; ++i) own += passed_over[i] == h;
          owe(target, candidate.bytes, n, attempt - 1 - own, last.at_us + 4 * span_us);
        }
        if (echoes || attempt > 1) become_watchful();
        else if (g_step.watchful && ++g_step.calm >= kCalmExchanges) g_step.watchful = false;
      }
      return true;
    }
    // "retying" is kept as written: it is the line people search their logs for.
    if (attempt < kTries) log_line("mp_request(%s): timeout, retying", address());
  }
  log_line("mp_request(%s): failed, out of retries", address());
  g_no_answer = true;
  if (unicast) {
    owe(target, nullptr, 0, kTries, udp_clock_us() + 4 * span_us);
    become_watchful();
  }
  return false;
}

// The target's dotted form for the request's lines, formatted only when one is written.
char g_ip[16];
uint32_t g_ip_of;
const char* request_address() {
  if (!g_ip[0]) ipv4_text(g_ip_of, g_ip);
  return g_ip;
}

}  // namespace

LinkSettings& link_settings() { return g_settings; }

void link_reset_endpoint() {
  if (g_endpoint == kUdpNoSocket) return;
  wait_forget(g_endpoint);  // the loop must not keep watching a closed descriptor
  udp_close(g_endpoint);
  g_endpoint = kUdpNoSocket;
  g_step = Step{};  // nothing of the old socket's exchanges can reach the new one
}

const char* ipv4_text(uint32_t address, char buf[16]) {
  uint8_t b[4];
  memcpy(b, &address, 4);
  snprintf(buf, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

void mp_error_line(const char* fmt, ...) {
  char operation[256];
  va_list args;
  va_start(args, fmt);
  vsnprintf(operation, sizeof operation, fmt, args);
  va_end(args);
  char unknown[24];
  log_line("%s failed: %s", operation, net_error_name(net_last_error(), unknown));
}

bool mp_request(uint32_t target, uint8_t command, const void* payload, uint16_t length,
                void* reply, uint16_t* reply_length, uint32_t* source, uint8_t* status) {
  // Closing the window stops the traffic: nothing more is sent, and nothing is said.
  if (abort_requested()) return false;
  // One exchange at a time: a second one started from a handler that ran inside this one's
  // wait would overwrite the send buffer of the request that is out.
  if (device_wait_active()) {
    char ip[16];
    log_line("mp_request(%s): failed, another request is out", ipv4_text(target, ip));
    return false;
  }
  g_ip[0] = 0;
  g_ip_of = target;
  if (length > kMpMaxPayload) {
    log_line("mp_request(%s): failed, payload too long", request_address());
    return false;
  }
  if (!endpoint_ready()) {
    log_line("mp_request(%s): failed, cant init proto", request_address());
    return false;
  }
  Lines lines;
  g_no_answer = false;
  g_contact = Contact{true, false, udp_clock_us(), target};
  set_device_wait(true);
  const bool ok = request(target, command, payload, length, reply, reply_length, source, status,
                          lines, request_address);
  set_device_wait(false);
  g_contact.active = false;
  reporter().waiting_over();
  if (!abort_requested() && lines.more(kIpInvalid))
    log_line("mp_request(%s): response ip invalid (%lu more not logged)", request_address(),
             static_cast<unsigned long>(lines.more(kIpInvalid)));
  // The transport's lines are for whoever reads logs; this one is for the person at the
  // window. A broadcast names no address to check.
  if (g_no_answer && target != kBroadcastAddress && !abort_requested())
    log_line("No answer from %s. Check the Device IP field, the cable and that the device is on.",
             request_address());
  return ok;
}

bool mp_scan(DeviceTable* table) {
  if (abort_requested()) return false;
  if (!endpoint_ready()) {
    log_line("mp_scan: failed, cant init proto");
    return false;
  }
  drain_stale(kBroadcastAddress, false);

  uint32_t count = 0;
  bool full_logged = false;
  Lines lines;
  const uint64_t span_us = 1000ull * scaled_ms(kSweepMs);
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    if (abort_requested()) return false;
    g_send[0] = kRequestMarker;
    g_send[1] = kScanCommand;
    send_datagram(kBroadcastAddress, 2);
    const uint64_t deadline = udp_clock_us() + span_us;
    for (;;) {
      memset(g_recv, 0, sizeof g_recv);
      int n = 0;
      uint32_t from = 0;
      Poll result = wait_datagram(deadline, &n, &from);
      if (result == Poll::aborted) return false;
      if (result == Poll::error) {
        mp_error_line("recv()");
        return false;
      }
      if (result == Poll::timeout) break;
      if (result == Poll::oversized) {
        if (lines.take(kLarge)) log_line("mp_scan: large response length");
        continue;
      }
      if (n < kScanReplyMin) {
        if (lines.take(kSmall)) log_line("mp_scan: small response length");
        continue;
      }
      if (g_recv[0] != kReplyMarker) {
        if (lines.take(kNotReply)) log_line("mp_scan: response id not 'reply'");
        continue;
      }
      const uint8_t* record = g_recv + 2;
      bool known = false;
      for (uint32_t i = 0; i < count && !known; ++i)
        known = memcmp(table->rec[i].bytes, record, kRecordSize) == 0;
      if (known) continue;
      if (count < static_cast<uint32_t>(kMaxDevices)) {
        memcpy(table->rec[count].bytes, record, kRecordSize);
        ++count;
      } else if (!full_logged) {
        // Told once per scan: without room to remember them, further answers cannot
        // be told apart from repeats, so no number of them could be given.
        log_line("mp_scan: device table full, further devices ignored");
        full_logged = true;
      }
    }
  }
  const char* const texts[] = {nullptr, "small response length", "response id not 'reply'",
                               "large response length"};
  for (int kind = kSmall; kind <= kLarge; ++kind)
    if (lines.more(kind))
      log_line("mp_scan: %s (%lu more not logged)", texts[kind],
               static_cast<unsigned long>(lines.more(kind)));
  table->count = count;
  log_line("mp_scan: %lu devices responded", static_cast<unsigned long>(count));
  return true;
}
