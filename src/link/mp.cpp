// The mp exchange and the scan: the request's tries and the checks every reply passes
// (marker, length, source, and the terminal's reply guard), with their log lines.
#include "link/mp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/link_settings.h"
#include "link/reply_guard.h"
#include "platform/net/udp.h"
#include "services/busy.h"
#include "services/log.h"
#include "services/stop.h"

namespace {

constexpr uint8_t kRequestMarker = 0xE7;
constexpr uint8_t kReplyMarker = '~';
constexpr uint8_t kScanCommand = 0x3C;
constexpr int kTries = 3;
constexpr uint32_t kTryMs = 2000;
constexpr int kSweeps = 8;
constexpr uint32_t kSweepMs = 500;
constexpr int kRecordSize = sizeof(DeviceRecord);
constexpr int kScanReplyMin = 2 + kRecordSize;  // marker, status, record
// A flood of stale datagrams must not hold up an exchange forever; whatever is left
// after this many is met by the wait like any other datagram.
constexpr int kDrainLimit = 1024;
// A flood must not fill the log either: of each kind of fault line, an exchange or a
// scan writes this many in full (enough for every sweep of a scan to tell of a few
// devices) and then counts the rest, which one closing line tells.
constexpr uint32_t kLinesInFull = 100;

static_assert(kRecordSize == 74, "a device record is 74 bytes on the wire");

// Counts the fault lines of one exchange or scan: the first few of each kind are
// written, the rest only counted and told in one line at the end.
struct Lines {
  uint32_t seen[4] = {};
  bool take(int kind) { return ++seen[kind] <= kLinesInFull; }
  uint32_t more(int kind) const { return seen[kind] > kLinesInFull ? seen[kind] - kLinesInFull : 0; }
};
enum LineKind { kIpInvalid, kSmall, kNotReply, kLarge };

// How one try stands: nothing taken yet; a datagram equal to the last reply held back
// while the real answer may still come (or, after the request was asked again, until the
// next reply tells whether it was the answer); or an answer taken, waiting for the link to
// fall quiet before it is handed on.
enum class Try { waiting, holding, confirming, settling };

// How a try ended: with an answer, without one (the next try follows), or with the exchange
// over (the window closed, a receive error, replies out of step).
enum class TryEnd { answered, lost, over };

// One exchange: what goes out, the terminal's guard, and what this exchange met on its way.
struct Exchange {
  Exchange(uint32_t to, Repeat r, ReplyShape s)
      : target(to), unicast(to != kBroadcastAddress), safe(r == Repeat::safe), shape(s), waiter(to) {}

  // The target's dotted form for the request's lines, formatted only when one is written.
  const char* address() {
    if (!ip[0]) ipv4_text(target, ip);
    return ip;
  }

  void send() {
    going_us = now_us();
    waiter.send(request, request_length);
    last_sent_us = now_us();
    ++sent;
  }

  const uint32_t target;
  const bool unicast;
  const bool safe;        // the request may go out again before its answer is known
  const ReplyShape shape;
  bool timed = false;     // its tries are timed from the terminal's answer times
  ReplyGuard* guard = nullptr;  // the target's; none for a broadcast
  Waiter waiter;
  uint8_t request[kDatagramMax];
  size_t request_length = 0;
  uint64_t span_us = 0;   // a try of the fixed schedule
  int sent = 0;           // requests sent, the tries and the confirmations
  int asks_due = 0;       // confirmations to send, once far enough behind the last request
  uint64_t last_sent_us = 0;  // when the last of them went out
  uint64_t going_us = 0;  // and when it began to: a quick answer may come before the call returns
  int ours = 0;           // replies met that answered them: the taken answer and its copies
  // One of the replies met with the answer's bytes may have been a copy the link made: one
  // more with them may still come than the requests left unanswered bring.
  bool maybe_copy = false;
  Lines lines;
  bool echoes = false;
  bool no_answer = false;  // ran through all its tries unanswered
  // Datagrams this exchange passed over as the replies earlier ones still owed.
  static constexpr int kPassedOver = 4;
  uint64_t passed_over[kPassedOver];
  int taken_as_owed = 0;
  Datagram candidate;  // the reply this try means to take (length -1: none)
  uint64_t candidate_at_us = 0;  // when it, or the last copy of it, came
  uint64_t candidate_first_us = 0;  // when the first with its bytes came
  Datagram in;         // the datagram in hand
  // A safe request that met a reply with the bytes of one still owed, or of the last reply,
  // cannot tell a leftover from its own answer with the same bytes. It counts the copies it
  // meets: once they are more than the leftovers that may still come, one is its answer;
  // another reply first is the answer, and the copies were leftovers.
  bool doubting = false;
  Datagram doubt;        // the first such copy
  int doubt_owed = 0;    // copies the guard owed when it came
  int doubt_allow = 0;   // copies that may be leftovers: those owed, or else one (an echo)
  int doubt_seen = 0;    // copies met by this exchange, in its tries and drains
  // Of those, how many came so soon behind the one before or behind a request that the link
  // may have made them, and when the last came.
  int doubt_suspects = 0;
  uint64_t doubt_at_us = 0;
  uint64_t doubt_first_us = 0;  // when the first of them came
  bool doubt_echo = false;  // the first copy was owed to nobody: a repeat of the last reply
  // Replies met while doubting, with other bytes that may be leftovers too (owed ones, or the
  // last reply's): the last such bytes, how many came and how many of them may be leftovers.
  uint64_t other_hash = 0;
  int other_seen = 0;
  int other_allow = 0;
  uint64_t other_at_us = 0;  // when the last of them came
  char ip[16] = {};
};

bool same_datagram(const Datagram& a, const Datagram& b) {
  return a.length == b.length && a.from == b.from && memcmp(a.bytes, b.bytes, static_cast<size_t>(a.length)) == 0;
}

// Whether a datagram that came at `at`, with the bytes of one that came at prev_us (0: none
// yet), may be a copy the link made rather than the terminal's: it came right behind that one
// (as a copy made on the way follows its original), or so soon behind the last request that
// the device could hardly have read it (an echo of an earlier reply).
bool suspect(const Exchange& x, uint64_t at, uint64_t prev_us) {
  const uint64_t soon = x.guard->link_made_us();
  if (soon == 0) return false;  // how soon the device answers is not known yet
  if ((prev_us && at < prev_us) || x.guard->right_behind(at, prev_us)) return true;
  return x.sent && at >= x.going_us && at - x.going_us < soon / 4;
}

// One more copy of the doubted bytes, come at `at`.
void count_doubt(Exchange& x, uint64_t at) {
  ++x.doubt_seen;
  if (suspect(x, at, x.doubt_at_us)) ++x.doubt_suspects;
  x.doubt_at_us = at;
}

// How many copies of the doubted bytes may be leftovers. Owed ones may have been copied on
// the way, or the last reply echoed, and such a copy comes sooner behind something than the
// terminal answers: once one came so, one more may be a leftover. The link copies each of its
// datagrams once at most and echoes the last reply once.
int doubt_allowed(const Exchange& x) {
  return x.doubt_allow + (x.doubt_owed > 0 && x.doubt_suspects > 0 ? 1 : 0);
}

// How far apart the requests of one exchange go out: the answers to two requests sent closer
// than the device's answer times vary may come as close together as a copy of the link's
// behind its original.
uint64_t asks_apart_us(const Exchange& x) { return 4 * x.guard->link_made_us(); }

// The request once more, for a copy held; it goes out once it is far enough behind the last
// (send_due), and the replies meanwhile wait on the socket with the times they came.
void send_due(Exchange& x) {
  if (x.asks_due > 0 && now_us() - x.last_sent_us >= asks_apart_us(x)) {
    --x.asks_due;
    x.send();
  }
}

void ask_again(Exchange& x) {
  ++x.asks_due;
  send_due(x);
}

// What a datagram from the target is to a safe request, as far as copies of earlier replies go.
enum class Meet {
  answer,         // none of them: a reply of its own
  doubt_answers,  // one more copy than leftovers may come: one of them is the answer
  hold,           // a copy that may be a leftover: ask again (once a try) and count on
  passed,         // a leftover of another reply than the one doubted, paid
};

Meet meet_safe(Exchange& x, const Datagram& in) {
  ReplyGuard& guard = *x.guard;
  if (x.doubting && same_datagram(x.doubt, in)) {
    count_doubt(x, in.at_us);
    return x.doubt_seen > doubt_allowed(x) ? Meet::doubt_answers : Meet::hold;
  }
  // Right behind another reply met while doubting, with its bytes: the link's copy of it,
  // whatever is owed now (the one before may have paid for the last one owed).
  if (x.doubting && guard.right_behind(in.at_us, x.other_at_us) && reply_hash(in.bytes, in.length) == x.other_hash) {
    x.other_at_us = in.at_us;
    return Meet::passed;
  }
  uint8_t owed_command = 0;
  const bool owed = guard.owes(in, &owed_command);
  // Acknowledgements all look alike: only an owed one is in doubt.
  const bool repeat = in.length > 2 && guard.same_as_last(in);
  const int payload = in.length - 2;
  const bool misfit = payload > 0 && (payload < x.shape.min || payload > x.shape.max);
  if (!owed && !repeat) {
    // The last reply of an earlier command, shaped for it and not for this request: one of its
    // late copies, which the counts of what was owed let slip.
    return misfit && guard.repeats_another(in, x.request[1]) ? Meet::passed : Meet::answer;
  }
  // The answer to another command, or shaped for another request: a leftover of an earlier
  // exchange, whatever the counts say. Acknowledgements look alike for all commands, and a
  // refusal (a bare status 0) fits every request; an acknowledgement fits no read.
  const uint8_t answered = owed ? owed_command : guard.last_command();
  const bool other = payload > 0 ? answered != x.request[1] || misfit : x.shape.min > 0 && in.bytes[1] != 0;
  if (other) return Meet::passed;  // (whether it was the owed one or a copy of it is not known)
  if (x.doubting) {
    // Replies with other bytes that may be leftovers too (owed, or an echo of the last reply)
    // are counted as the doubted ones are: once they outnumber the leftovers that may still
    // come (at least one), one of them is the answer. Owed ones long past their time are
    // mostly replies lost for good, and they may be many on a lossy link reading like blocks;
    // paying them one a try would run the exchange out of tries.
    const uint64_t h = reply_hash(in.bytes, in.length);
    if (x.other_at_us == 0 || x.other_hash != h) {
      x.other_hash = h;
      x.other_seen = 0;
      x.other_at_us = 0;
      x.other_allow = (owed ? guard.owed_count(in) : 0) + (repeat ? 1 : 0);
      if (x.other_allow < 1) x.other_allow = 1;
    }
    // One that may be the link's copy counts for nothing.
    const bool copy = suspect(x, in.at_us, x.other_at_us);
    x.other_at_us = in.at_us;
    if (copy) return Meet::passed;
    if (++x.other_seen > x.other_allow) return Meet::answer;
    if (owed) guard.pay_owed(in, false);
    return Meet::passed;
  }
  x.doubting = true;
  x.doubt = in;
  x.doubt_owed = guard.owed_count(in);
  x.doubt_echo = !owed;
  x.doubt_allow = x.doubt_owed > 0 ? x.doubt_owed : 1;
  x.doubt_seen = 0;
  x.doubt_suspects = 0;
  // A repeat of the last reply may be the link's copy of it, right behind it.
  x.doubt_at_us = repeat ? guard.last_came_us() : 0;
  x.doubt_first_us = in.at_us;
  count_doubt(x, in.at_us);
  return Meet::hold;
}

// Empties what has arrived before a request goes out: none of it can be the answer.
// For a unicast target each datagram from it is judged by its guard.
ReplyGuard::Stale drain_stale(Exchange& x, bool blame) {
  ReplyGuard::Stale result = ReplyGuard::Stale::clean;
  for (int i = 0; i < kDrainLimit; ++i) {
    int n = x.waiter.take(&x.in);
    if (n == kUdpNothing || n == kUdpError) return result;
    if (x.doubting && same_datagram(x.doubt, x.in)) {
      count_doubt(x, x.in.at_us);  // an earlier try's answer, or one more leftover
      continue;
    }
    if (x.guard && x.in.from == x.target) result = x.guard->judge_stale(x.in, blame, result, x.span_us);
  }
  return result;
}

void take_candidate(Exchange& x) {
  x.candidate_at_us = x.candidate_first_us = x.in.at_us;
  x.candidate.from = x.in.from;
  x.candidate.length = x.in.length;
  memcpy(x.candidate.bytes, x.in.bytes, static_cast<size_t>(x.in.length));
}

// One try, sent at sent_us, given up at try_end. Every request this exchange sends is owed
// one reply: x.ours counts those met (the taken answer and further copies of it), so that
// whatever is still on its way when the exchange ends is owed to the next.
TryEnd one_try(Exchange& x, int attempt, uint64_t sent_us, uint64_t try_end) {
  ReplyGuard* guard = x.guard;
  uint64_t deadline = try_end;
  Try state = Try::waiting;
  // The request goes out again once a try when a copy is held: a try after the first one
  // asks again by itself.
  bool asked_again = x.doubting;
  x.candidate.length = -1;
  x.asks_due = 0;
  auto settle = [&](uint64_t quiet_us) {
    state = Try::settling;
    const uint64_t now = now_us();
    deadline = now + quiet_us;
    if (deadline > try_end) deadline = try_end > now ? try_end : now;
  };
  // A taken answer is handed on at once on a sound link; on a link that doubles replies the
  // exchange waits for the link to fall quiet. Replies still to come for the other requests
  // of this exchange are owed to the exchanges after it.
  auto after_taking = [&]() {
    if (guard->watchful()) settle(guard->quiet_us());
  };
  // Until the requests out are enough for their answers alone to outnumber the copies that
  // may be leftovers, each copy held asks once more: none of these has to wait for a try to
  // run out. One at a time, so that no two answers come as close together as a copy behind
  // its original.
  auto ask_enough = [&]() {
    if (x.sent + x.asks_due <= doubt_allowed(x)) ask_again(x);
  };
  // A copy is held, and the request asked again, while the copies are counted.
  auto hold_copy = [&]() {
    take_candidate(x);
    state = Try::confirming;
    if (!asked_again) {
      asked_again = true;
      ask_again(x);
    }
    ask_enough();
    deadline = try_end;
  };
  // The doubted bytes are the answer; every copy met was either a leftover or this
  // exchange's own.
  auto doubt_answers = [&]() {
    x.candidate = x.doubt;
    x.candidate_at_us = x.doubt_at_us;
    x.candidate_first_us = x.doubt_first_us;
    x.ours = x.doubt_seen;
    if (x.doubt_suspects > 0) x.maybe_copy = true;
    // Counted against one echo of the last reply, owed to nobody, the copies may also have
    // been more leftovers than that, on a link that doubles replies: its other copies are on
    // their way then, and the link falls quiet only once they are in. They come about as far
    // behind as the last request's answer took: the first answers of a run, slow while the
    // terminal and this program wake up, would make the quiet long for nothing.
    if (x.doubt_echo) settle(guard->copies_us(now_us() - x.last_sent_us));
    else after_taking();
  };
  bool peeked = false;       // a datagram already received by a hold, handled next
  bool looked_late = false;  // the socket looked at once more when the try ran out
  for (;;) {
    if (!peeked) {
      // A confirmation due goes out on time, while the try waits on.
      const uint64_t due_at = x.asks_due > 0 ? x.last_sent_us + asks_apart_us(x) : deadline;
      const Poll poll = x.waiter.wait(due_at < deadline ? due_at : deadline, &x.in);
      if (poll == Poll::aborted) return TryEnd::over;
      if (poll == Poll::error) {
        mp_error_line("recv()");
        return TryEnd::over;
      }
      if (poll == Poll::timeout && due_at < deadline) {
        send_due(x);
        continue;
      }
      if (poll == Poll::timeout) {
        // A reply that came while the program was busy elsewhere still counts: the socket is
        // looked at once more before a try without an answer ends.
        if (state == Try::waiting && !looked_late) {
          looked_late = true;
          const int n = x.waiter.take(&x.in);
          if (n != kUdpNothing && n != kUdpError) {
            peeked = true;
            continue;
          }
        }
        // A held or settling answer stands. One held for confirmation does not: neither
        // request was answered for sure. With none the try is lost.
        if (state == Try::confirming) return TryEnd::lost;
        return x.candidate.length >= 2 ? TryEnd::answered : TryEnd::lost;
      }
    }
    peeked = false;
    const Datagram& in = x.in;
    const int n = in.length;
    if (x.unicast && in.from != x.target) {
      if (x.lines.take(kIpInvalid)) log_line("mp_request(%s): response ip invalid", x.address());
      continue;
    }
    const bool malformed = n == kUdpOversized || n < 2 || in.bytes[0] != kReplyMarker;
    if (state != Try::waiting) {
      // An answer is in hand: only further replies of the target count now.
      if (malformed) continue;
      const bool copy = n == x.candidate.length && memcmp(x.candidate.bytes, in.bytes, static_cast<size_t>(n)) == 0;
      if (state == Try::confirming) {
        switch (meet_safe(x, in)) {
          case Meet::hold:
            ask_enough();
            continue;
          case Meet::passed:
            continue;
          case Meet::doubt_answers:
            doubt_answers();
            if (state != Try::settling) return TryEnd::answered;
            continue;
          case Meet::answer:
            // What was held was a leftover; this is the answer. More copies than were owed
            // are a link that doubles replies.
            if (x.doubt_seen > x.doubt_owed) {
              x.echoes = true;
              guard->become_watchful();
            }
            take_candidate(x);
            x.ours = 1;
            after_taking();
            if (state != Try::settling) return TryEnd::answered;
            continue;
        }
      }
      // The replies to the other requests of this exchange, and when the answer has the bytes
      // of owed ones, those too.
      const int expected = x.sent + (x.doubting && same_datagram(x.doubt, x.candidate) ? x.doubt_owed : 0);
      // A copy too soon behind the one before it, or behind a request, may be the link's.
      const bool link_copy = copy && suspect(x, in.at_us, x.candidate_at_us);
      if (copy) x.candidate_at_us = in.at_us;
      if (link_copy) x.maybe_copy = true;
      if (copy && !link_copy && state == Try::settling && x.ours < expected) {
        ++x.ours;  // the reply to another request of this exchange
        continue;
      }
      if (copy || guard->pay_owed(in, false)) {
        x.echoes = true;
        if (state == Try::holding && copy) {
          // A second copy: the answer came with the last reply's bytes.
          if (!guard->watchful()) return TryEnd::answered;
          settle(guard->quiet_us());
        } else if (state == Try::settling) {
          settle(guard->quiet_us());
        }
      } else if (state == Try::holding) {
        // What was held was a leftover; this is the answer.
        x.echoes = true;
        guard->become_watchful();
        take_candidate(x);
        settle(guard->quiet_us());
      } else {
        // Two different answers to one request: neither can be trusted.
        log_line("mp_request(%s): replies out of step", x.address());
        guard->become_watchful();
        x.candidate.length = -1;
        x.ours = 0;
        return TryEnd::lost;
      }
      continue;
    }
    if (n == kUdpOversized) {
      if (x.lines.take(kLarge)) log_line("mp_request(%s): large response length", x.address());
      return TryEnd::lost;
    }
    if (n < 2) {
      if (x.lines.take(kSmall)) log_line("mp_request(%s): small response length", x.address());
      return TryEnd::lost;
    }
    if (in.bytes[0] != kReplyMarker) {
      if (x.lines.take(kNotReply)) log_line("mp_request(%s): response id not 'reply'", x.address());
      return TryEnd::lost;
    }
    if (!x.unicast) {
      take_candidate(x);
      return TryEnd::answered;
    }
    // A request that is not safe to send twice takes an acknowledgement for its own: held
    // back as owed, its own would cost a second sending when the owed one never comes.
    if (x.safe) {
      const Meet meet = meet_safe(x, in);
      if (meet == Meet::hold) {
        hold_copy();
        continue;
      }
      if (meet == Meet::passed) continue;
      if (meet == Meet::doubt_answers) {
        doubt_answers();
        if (state != Try::settling) return TryEnd::answered;
        continue;
      }
    }
    if (!x.safe && n > 2 && guard->pay_owed(in, false)) {
      // The late reply to a try of an earlier exchange. Should the one it stood for have
      // been lost instead, this was the answer, and the try after this one gets it again;
      // then it is also the reply this exchange's first try still owed.
      x.echoes = true;
      if (x.taken_as_owed < Exchange::kPassedOver) x.passed_over[x.taken_as_owed++] = reply_hash(in.bytes, n);
      guard->become_watchful();
      continue;
    }
    const uint64_t took = now_us() - sent_us;
    const bool repeat = n > 2 && guard->same_as_last(in);
    take_candidate(x);
    if (repeat && (guard->watchful() || took * 4 < guard->answer_us() * 3)) {
      // Perhaps a leftover of the last exchange, with the real answer behind it: on a
      // link known to double replies, or when it came sooner than the device answers
      // at its quickest (a copy already on its way when the request went out). A
      // device on this CPU gets the processor first, to finish what it was sending;
      // on a link known to double replies the real answer is waited for as long as
      // a settling exchange waits for quiet. A repeat that took the device's usual
      // time is taken as the answer it is.
      x.ours = 1;
      state = Try::holding;
      udp_yield();
      if (!guard->watchful()) {
        // On a sound link only what is there already counts: nothing, and this stands.
        const int next = x.waiter.take(&x.in);
        if (next == kUdpNothing || next == kUdpError) return TryEnd::answered;
        peeked = true;
        continue;
      }
      deadline = now_us() + guard->quiet_us();
      if (deadline > try_end) deadline = try_end;
      continue;
    }
    // The answer times count only first tries: a later try's answer may be an earlier
    // try's (Karn's rule).
    if (attempt == 1) guard->answered_after(took);
    x.ours = 1;
    after_taking();
    if (state != Try::settling) return TryEnd::answered;
  }
}

// The owed copies of the doubted bytes once the exchange is over. When they are its answer,
// those owed before and this exchange's requests were all to bring a copy, and the copies met
// took their share: `owing` (the answer's copies still to come for this exchange's requests)
// may come out below 0, and the owed ones pay for it. Otherwise (another answer, or none) the
// copies met were leftovers.
void settle_doubt(Exchange& x, int* owing, bool slow) {
  if (!x.doubting) return;
  if (owing && same_datagram(x.doubt, x.candidate)) {
    // Which of the copies met were the owed ones is not known. On a terminal slow for seconds,
    // whose replies come in any order, they are taken to have come, and as many more of this
    // exchange's own to be still on their way: the count stays, and it lasts from this
    // exchange's requests, which went out later.
    if (slow)
      for (int k = 0; k < x.doubt_owed && k < x.doubt_seen - 1; ++k)
        if (x.guard->pay_owed(x.doubt, false)) ++*owing;
    for (; *owing < 0; ++*owing) x.guard->pay_owed(x.doubt, false);
    return;
  }
  // The copies that may have been the link's paid for none.
  for (int k = 0; k < x.doubt_seen - x.doubt_suspects && k < x.doubt_owed; ++k)
    x.guard->pay_owed(x.doubt, false);
}

// The exchange proper; mp_request adds the closing lines.
bool request(Exchange& x, uint8_t command, const void* payload, uint16_t length, MpReply& out) {
  x.request[0] = kRequestMarker;
  x.request[1] = command;
  if (payload && length) memcpy(x.request + 2, payload, length);
  x.request_length = length + 2u;
  x.span_us = 1000ull * scaled_ms(kTryMs);
  if (x.unicast) x.guard = &reply_guard(x.target);
  // A request that is safe to send twice, to a terminal that has answered before, tries
  // again as soon as its usual answer time has passed, and again after twice that, and so
  // on up to the fixed try; it still gives up only when the fixed schedule would have.
  x.timed = x.safe && x.guard && x.guard->timed();
  const uint64_t budget_us = kTries * x.span_us;
  uint64_t first_sent = 0;
  uint64_t first_try_us = 0;  // how long the first try waited

  for (int attempt = 1;; ++attempt) {
    // On a later try, what waits may be this exchange's own late answer: only before the
    // first try can a stray reply be laid at the door of the exchange before.
    const ReplyGuard::Stale stale = drain_stale(x, attempt == 1);
    if (stale == ReplyGuard::Stale::out_of_step) {
      log_line("mp_request(%s): reply out of step, last answer in doubt", x.address());
      x.guard->become_watchful();
      return false;
    }
    if (stale == ReplyGuard::Stale::echoes) x.echoes = true;
    if (x.echoes) x.guard->become_watchful();
    if (abort_requested()) return false;
    x.send();
    const uint64_t sent_us = x.last_sent_us;
    if (attempt == 1) first_sent = sent_us;
    uint64_t try_end = sent_us + (x.timed ? x.guard->try_us(attempt - 1, link_settings().retry_floor_us, x.span_us) : x.span_us);
    if (x.timed && try_end > first_sent + budget_us) try_end = first_sent + budget_us;
    if (attempt == 1) first_try_us = try_end - sent_us;
    const TryEnd end = one_try(x, attempt, sent_us, try_end);
    if (end == TryEnd::over) return false;
    if (end == TryEnd::answered) {
      const Datagram& c = x.candidate;
      const int n = c.length;
      out.ok = true;
      out.status = c.bytes[1];
      out.length = static_cast<uint16_t>(n - 2);
      out.source = c.from;
      if (n > 2) memcpy(out.payload, c.bytes + 2, static_cast<size_t>(n - 2));
      if (x.unicast) {
        // How soon the answer's bytes first came, in doubt or not (a run of like replies is all
        // in doubt): what a copy of the link's comes sooner than.
        if (attempt == 1)
          x.guard->first_came_after(x.candidate_first_us > sent_us ? x.candidate_first_us - sent_us : 0);
        // The requests not answered yet may still be, with these same bytes. One passed over
        // with these very bytes may have been this exchange's own.
        int owing = x.sent - (x.ours > 0 ? x.ours : 1);
        if (x.sent > 1 && x.taken_as_owed) {
          const uint64_t h = reply_hash(c.bytes, n);
          for (int i = 0; i < x.taken_as_owed; ++i) owing -= x.passed_over[i] == h;
        }
        // Retries of the fixed schedule, or timed ones of a terminal whose answer times make a
        // try half as long as a fixed one, mean a terminal slow for seconds, whose late replies
        // may come at any time: the link is then watched closely, and they count among the
        // replies to come for as long as they may. A quick timed retry means a reply lost or a
        // moment's delay, which the settling has dealt with.
        const bool slow = attempt > 1 && (!x.timed || 2 * first_try_us >= x.span_us);
        settle_doubt(x, &owing, slow);
        // An answer that came later behind the last request than a first try waits is a terminal
        // whose answer times just grew, and it may have been the first request's: the replies to
        // the others may come as far apart, one behind the other, and they count for twice that
        // from the first request (or for the last try, when longer).
        uint64_t within = try_end - sent_us;
        if (attempt > 1 && x.candidate_first_us > x.last_sent_us + first_try_us) {
          const uint64_t spread = 2 * static_cast<uint64_t>(x.sent) * (x.candidate_first_us - first_sent);
          const uint64_t since_first = x.last_sent_us - first_sent;
          if (spread > since_first + within) within = spread - since_first;
        }
        x.guard->accepted(x.request[1], c.bytes, n, c.from, x.last_sent_us, x.candidate_at_us, owing, x.maybe_copy,
                          x.echoes, slow, x.span_us, within);
      }
      return true;
    }
    const bool out_of_tries = x.timed ? now_us() >= first_sent + budget_us : attempt >= kTries;
    if (out_of_tries) break;
    // "retying" is kept as written: it is the line people search their logs for.
    log_line("mp_request(%s): timeout, retying", x.address());
  }
  log_line("mp_request(%s): failed, out of retries", x.address());
  x.no_answer = true;
  if (x.doubting) settle_doubt(x, nullptr, false);
  if (x.unicast) x.guard->failed(x.target, x.sent, x.span_us);
  return false;
}

}  // namespace

void link_reset_endpoint() {
  endpoint_close();
  reply_guards_forget();  // nothing of the old socket's exchanges can reach the new one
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

MpReply mp_request(uint32_t target, uint8_t command, const void* payload, uint16_t length, Repeat repeat,
                   ReplyShape shape) {
  MpReply reply;
  // Closing the window stops the traffic: nothing more is sent, and nothing is said.
  if (abort_requested()) return reply;
  // One exchange at a time on a thread: a second one started from a handler that ran inside
  // this one's wait would take the answer of the request that is out.
  if (device_wait_active()) {
    char ip[16];
    log_line("mp_request(%s): failed, another request is out", ipv4_text(target, ip));
    return reply;
  }
  if (length > kMpMaxPayload) {
    char ip[16];
    log_line("mp_request(%s): failed, payload too long", ipv4_text(target, ip));
    return reply;
  }
  if (!endpoint_ready()) {
    char ip[16];
    log_line("mp_request(%s): failed, cant init proto", ipv4_text(target, ip));
    return reply;
  }
  set_device_wait(true);
  {
    Exchange x(target, repeat, shape);
    request(x, command, payload, length, reply);
    set_device_wait(false);
    x.waiter.done();
    if (!abort_requested() && x.lines.more(kIpInvalid))
      log_line("mp_request(%s): response ip invalid (%lu more not logged)", x.address(),
               static_cast<unsigned long>(x.lines.more(kIpInvalid)));
    // The transport's lines are for whoever reads logs; this one is for the person at the
    // window. A broadcast names no address to check. Datagrams too long for any reply were
    // answers of something, not silence: the cable is not what to check then.
    if (x.no_answer && x.unicast && !abort_requested()) {
      if (x.lines.seen[kLarge])
        log_line("The replies from %s were too large (%lu datagrams of more than %d bytes), not a Kavro terminal's "
                 "answers. Check the Device IP field.",
                 x.address(), static_cast<unsigned long>(x.lines.seen[kLarge]), kDatagramMax);
      else
        log_line("No answer from %s. Check the Device IP field, the cable and that the device is on.", x.address());
    }
  }
  return reply;
}

bool mp_scan(DeviceTable* table) {
  if (abort_requested()) return false;
  if (!endpoint_ready()) {
    log_line("mp_scan: failed, cant init proto");
    return false;
  }
  Waiter waiter(kBroadcastAddress);
  Datagram in;
  // What has arrived before the first sweep answers none of them.
  for (int i = 0; i < kDrainLimit; ++i) {
    const int n = waiter.take(&in);
    if (n == kUdpNothing || n == kUdpError) break;
  }

  uint32_t count = 0;
  bool full_logged = false;
  Lines lines;
  const uint64_t span_us = 1000ull * scaled_ms(kSweepMs);
  static const uint8_t kScan[2] = {kRequestMarker, kScanCommand};
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    if (abort_requested()) return false;
    // Cancel ends the scan between sweeps; the devices that answered so far are kept.
    if (busy_cancelled()) {
      log_line("mp_scan: cancelled after %d of %d sweeps", sweep, kSweeps);
      break;
    }
    waiter.send(kScan, sizeof kScan);
    const uint64_t deadline = now_us() + span_us;
    for (;;) {
      memset(in.bytes, 0, sizeof in.bytes);
      Poll result = waiter.wait(deadline, &in);
      if (result == Poll::aborted) return false;
      if (result == Poll::error) {
        mp_error_line("recv()");
        return false;
      }
      if (result == Poll::timeout) break;
      if (in.length == kUdpOversized) {
        if (lines.take(kLarge)) log_line("mp_scan: large response length");
        continue;
      }
      if (in.length < kScanReplyMin) {
        if (lines.take(kSmall)) log_line("mp_scan: small response length");
        continue;
      }
      if (in.bytes[0] != kReplyMarker) {
        if (lines.take(kNotReply)) log_line("mp_scan: response id not 'reply'");
        continue;
      }
      const uint8_t* record = in.bytes + 2;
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
      log_line("mp_scan: %s (%lu more not logged)", texts[kind], static_cast<unsigned long>(lines.more(kind)));
  table->count = count;
  log_line("mp_scan: %lu devices responded", static_cast<unsigned long>(count));
  return true;
}
