// Keeping replies in step with their requests. The protocol carries no request identifier,
// so a copy of an earlier reply (from a device or network that doubles datagrams) or the late
// reply to an earlier try would pass as the answer to whatever request is out when it lands.
// Every request the tool repeats is idempotent, so such a leftover carries the bytes of the
// reply its own exchange accepted. Each terminal's guard remembers those bytes:
// - the last reply accepted from the terminal, and the replies still owed by the other tries
//   of exchanges that needed more than one;
// - a datagram that was waiting before a request went out is never its answer: when it
//   matches what is remembered it is an echo and is dropped; when it does not, the exchange
//   before was answered out of step, and this one fails so that the operation stops and says
//   so;
// - a datagram equal to the last reply that lands sooner than the device usually answers is
//   held back while the real answer may still come;
// - once echoes have been seen, the link is watched closely: each accepted reply is settled,
//   i.e. the exchange returns only once the link has been quiet for a moment, so that nothing
//   of it is left in flight for the next. A link that has behaved for a while is trusted
//   again, and an exchange on a sound link costs nothing extra.
#pragma once
#include <cstdint>

#include "link/endpoint.h"

class ReplyGuard {
 public:
  // What the datagrams waiting before a request say about the exchange before it.
  enum class Stale { clean, echoes, out_of_step };

  // One datagram that was waiting before a request went out. Only with `blame` can one that
  // matches nothing put the last answer in doubt (on a later try, what waits may be this
  // exchange's own late answer). Returns the verdict so far, given the one before.
  Stale judge_stale(const Datagram& d, bool blame, Stale so_far, uint64_t try_span_us);

  bool same_as_last(const Datagram& d) const;
  // The command the last reply answered.
  uint8_t last_command() const { return last_.command; }
  // Whether the datagram repeats the last reply taken for a command other than `command`, before
  // the last run of replies to one command (the last reply itself is same_as_last's).
  bool repeats_another(const Datagram& d, uint8_t command) const;
  // When the last datagram with the last reply's bytes came.
  uint64_t last_came_us() const { return last_.came_us; }
  // Takes one owed reply matching the datagram; with `any`, also one of a failed exchange.
  bool pay_owed(const Datagram& d, bool any);
  // Whether a reply with the datagram's bytes is owed, taking none; `command` (if given) gets
  // the command it would answer.
  bool owes(const Datagram& d, uint8_t* command = nullptr);
  // How many replies with the datagram's bytes are owed and may still come.
  int owed_count(const Datagram& d);

  bool watchful() const { return watchful_; }
  void become_watchful();
  // The device's usual time, kept near the quickest answers so that a few slow ones do not
  // lengthen every hold: down at once, up by a sixty-fourth.
  void answered_after(uint64_t took_us);
  uint64_t answer_us() const { return rtt_us_; }
  // How long to wait for the link to fall quiet, or for the real answer behind a held copy.
  uint64_t quiet_us() const;
  // How soon after an exchange's first request the bytes it took for its answer first came.
  void first_came_after(uint64_t us);
  // How soon behind something a datagram comes that the link may have made rather than the
  // terminal (a copy right behind its original, an echo right behind a request): sooner than
  // the terminal answers, and no later than copies made on the way follow; 0 while no
  // exchange has told how soon it answers.
  uint64_t link_made_us() const { return link_made_us_; }
  // Whether a datagram that came at `at` came that soon behind one that came at prev_us (0:
  // none), as the link's copy of it would.
  bool right_behind(uint64_t at, uint64_t prev_us) const {
    return prev_us && at >= prev_us && at - prev_us < link_made_us_;
  }
  // How long copies still to come of a doubled reply take: a few of the device's usual times,
  // or of took_us, the time the answer to the exchange's last request took, when that was
  // quicker.
  uint64_t copies_us(uint64_t took_us) const;

  // Answer times of first tries, smoothed, with their variation (RFC 6298's SRTT and RTTVAR).
  bool timed() const { return srtt_us_ > 0; }
  // How long try `retry` (0 for the first) waits before the next: the smoothed answer time and
  // a few of its variations (at least floor_us), and no less than twice the slowest of the
  // recent answers, so that a program or terminal that stalls now and then is not taken for
  // one that lost a reply; doubled on each retry, at most cap_us.
  uint64_t try_us(int retry, uint64_t floor_us, uint64_t cap_us) const;

  // The reply an exchange of `command` accepted (its whole datagram, the last with its bytes
  // come at came_us), its last request sent at sent_us, whose reply may take up to
  // replies_within_us (its try, or more when the answer took longer); `owing` more replies with
  // the same bytes may still come for its other requests, and with `maybe_one_more` one more,
  // as one of those met may have been a copy the link made (never more than one such is owed
  // for the same bytes); `met_leftovers`: the exchange met echoes or late replies; `slow`: it
  // was answered at a retry of the fixed schedule, or of timed tries half as long, by a
  // terminal slow for seconds. Either makes the link watched closely.
  void accepted(uint8_t command, const uint8_t* bytes, int length, uint32_t from, uint64_t sent_us, uint64_t came_us,
                int owing, bool maybe_one_more, bool met_leftovers, bool slow, uint64_t try_span_us,
                uint64_t replies_within_us);
  // An exchange with target ran out of tries: each of them may still be answered, with any
  // bytes.
  void failed(uint32_t target, int tries, uint64_t try_span_us);

 private:
  struct Accepted {
    uint32_t from = 0;
    int length = -1;  // of the whole datagram; -1: nothing accepted yet
    uint8_t bytes[kDatagramMax];
    uint64_t at_us = 0;
    uint64_t came_us = 0;  // when the last datagram with its bytes came
    uint8_t command = 0;
  };
  // Replies still owed to tries of earlier exchanges. length -1: an exchange that failed,
  // whose late replies may come with any bytes. One may come until until_us and is doubted
  // until then; it counts among the copies a doubted reply must outnumber only until
  // counted_until_us, about when the try it answers would have had it, so that on a lossy link
  // the replies lost for good do not pile up against a run of like replies; one owed by a
  // terminal slow for seconds counts for as long as it may come.
  struct Owed {
    uint32_t from;
    int length;
    uint64_t hash;
    int count;
    uint64_t until_us;
    uint64_t counted_until_us;
    uint8_t command;
    bool maybe;  // owed only in case one met was the link's copy
  };
  static constexpr int kOwedSlots = 16;

  void expire_owed(uint64_t now);
  Owed* owed_for(const Datagram& d, bool any);
  void owe(uint8_t command, const uint8_t* bytes, int length, uint32_t from, int count, uint64_t until_us,
           uint64_t counted_until_us, bool maybe = false);

  Accepted last_;
  // The last reply of each of the last kEarlier runs of replies to one command, the newest at
  // earlier_next_ - 1.
  struct Earlier {
    uint32_t from;
    int length;  // 0: none
    uint64_t hash;
    uint8_t command;
  };
  static constexpr int kEarlier = 4;
  Earlier earlier_[kEarlier] = {};
  int earlier_next_ = 0;
  Owed owed_[kOwedSlots] = {};
  bool watchful_ = false;  // echoes seen: every exchange is settled
  uint32_t calm_ = 0;      // exchanges settled since the last echo
  uint64_t rtt_us_ = 0;    // how soon the device answers at its quickest (0: not known yet)
  // How soon the answers of the last kFirsts exchanges answered at their first try came.
  static constexpr int kFirsts = 16;
  uint64_t first_us_[kFirsts] = {};
  uint32_t firsts_ = 0;
  uint64_t link_made_us_ = 0;  // worked out from them as each comes
  uint64_t srtt_us_ = 0;   // smoothed answer time (0: none yet)
  uint64_t rttvar_us_ = 0; // its variation
  // The slowest answer of the current run of kSlowestOf first tries, and of the run before.
  static constexpr int kSlowestOf = 128;
  uint64_t slowest_now_us_ = 0, slowest_before_us_ = 0;
  int in_run_ = 0;
};

// The guard of the terminal at address; every exchange with it uses the same one until the
// endpoint is reset. Only that terminal's exchange, one at a time, touches it.
ReplyGuard& reply_guard(uint32_t address);
void reply_guards_forget();

uint64_t reply_hash(const uint8_t* p, int n);
