// Each terminal's reply guard: what it last answered, the replies its exchanges still owe,
// how closely its link is watched and how soon it answers.
#include "link/reply_guard.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/net/udp.h"

namespace {

constexpr uint8_t kReplyMarker = '~';
constexpr uint32_t kCalmExchanges = 256;  // settled without an echo before trust returns
constexpr uint64_t kQuietMinUs = 500;
constexpr uint64_t kCopiesMinUs = 50;
constexpr uint64_t kQuietMaxUs = 20000;
// A copy made on the way follows its original within this, as an echo follows a request.
constexpr uint64_t kLinkMadeMaxUs = 50;
// A reply owed to an earlier try counts as one that may still come for at least as long as a
// moment's stall of this machine or of the terminal lasts, however soon its try gave up.
constexpr uint64_t kCountedMinUs = 2000;

std::mutex g_table_mx;
std::vector<std::pair<uint32_t, std::unique_ptr<ReplyGuard>>> g_guards;

uint64_t clamp_us(uint64_t v, uint64_t lo, uint64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

uint64_t reply_hash(const uint8_t* p, int n) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

ReplyGuard& reply_guard(uint32_t address) {
  std::lock_guard<std::mutex> lock(g_table_mx);
  for (auto& g : g_guards)
    if (g.first == address) return *g.second;
  g_guards.emplace_back(address, std::make_unique<ReplyGuard>());
  return *g_guards.back().second;
}

void reply_guards_forget() {
  std::lock_guard<std::mutex> lock(g_table_mx);
  g_guards.clear();
}

bool ReplyGuard::same_as_last(const Datagram& d) const {
  return last_.length == d.length && last_.from == d.from &&
         memcmp(last_.bytes, d.bytes, static_cast<size_t>(d.length)) == 0;
}

void ReplyGuard::expire_owed(uint64_t now) {
  for (Owed& o : owed_)
    if (o.count > 0 && now >= o.until_us) o.count = 0;
}

// Nothing is owed on a sound link, so the datagram is hashed only when a slot could match.
ReplyGuard::Owed* ReplyGuard::owed_for(const Datagram& d, bool any) {
  bool owing = false;
  for (const Owed& o : owed_) owing |= o.count > 0;
  if (!owing) return nullptr;
  expire_owed(udp_clock_us());
  uint64_t h = 0;
  bool hashed = false;
  for (Owed& o : owed_) {
    if (o.count <= 0 || o.from != d.from) continue;
    bool match = any && o.length < 0;
    if (!match && o.length == d.length) {
      if (!hashed) h = reply_hash(d.bytes, d.length), hashed = true;
      match = o.hash == h;
    }
    if (match) return &o;
  }
  return nullptr;
}

bool ReplyGuard::pay_owed(const Datagram& d, bool any) {
  Owed* o = owed_for(d, any);
  if (o) o->count--;
  return o != nullptr;
}

bool ReplyGuard::owes(const Datagram& d, uint8_t* command) {
  const Owed* o = owed_for(d, false);
  if (o && command) *command = o->command;
  return o != nullptr;
}

int ReplyGuard::owed_count(const Datagram& d) {
  if (!owed_for(d, false)) return 0;
  const uint64_t h = reply_hash(d.bytes, d.length);
  const uint64_t now = udp_clock_us();
  int count = 0;
  for (const Owed& o : owed_)
    if (o.count > 0 && now < o.counted_until_us && o.from == d.from && o.length == d.length && o.hash == h)
      count += o.count;
  return count;
}

void ReplyGuard::owe(uint8_t command, const uint8_t* bytes, int length, uint32_t from, int count, uint64_t until_us,
                     uint64_t counted_until_us, bool maybe) {
  if (count <= 0) return;
  expire_owed(udp_clock_us());
  const uint64_t hash = bytes ? reply_hash(bytes, length) : 0;
  // Of those owed in case the link copied one, one for the same bytes at most.
  if (maybe)
    for (Owed& o : owed_)
      if (o.maybe && o.count > 0 && o.from == from && o.length == length && o.hash == hash) {
        o = Owed{from, length, hash, 1, until_us, counted_until_us, command, true};
        return;
      }
  Owed* slot = &owed_[0];
  for (Owed& o : owed_) {
    if (o.count <= 0) {
      slot = &o;
      break;
    }
    if (o.until_us < slot->until_us) slot = &o;  // all in use: the soonest to expire goes
  }
  *slot = Owed{from, bytes ? length : -1, hash, count, until_us, counted_until_us, command, maybe};
}

void ReplyGuard::become_watchful() {
  watchful_ = true;
  calm_ = 0;
}

void ReplyGuard::answered_after(uint64_t took_us) {
  rtt_us_ = rtt_us_ == 0 || took_us < rtt_us_ ? took_us + 1 : rtt_us_ + (took_us - rtt_us_) / 64;
  if (took_us > slowest_now_us_) slowest_now_us_ = took_us;
  if (++in_run_ == kSlowestOf) {
    slowest_before_us_ = slowest_now_us_;
    slowest_now_us_ = 0;
    in_run_ = 0;
  }
  if (srtt_us_ == 0) {
    srtt_us_ = took_us + 1;
    rttvar_us_ = took_us / 2;
    return;
  }
  const uint64_t diff = srtt_us_ > took_us ? srtt_us_ - took_us : took_us - srtt_us_;
  rttvar_us_ = (3 * rttvar_us_ + diff) / 4;
  srtt_us_ = (7 * srtt_us_ + took_us) / 8 + 1;
}

uint64_t ReplyGuard::quiet_us() const { return clamp_us(2 * rtt_us_, kQuietMinUs, kQuietMaxUs); }

// Half the median of how soon the recent answers came: a few early ones (an echo that had the
// answer's bytes) do not move it, and a device that answers sooner than at first (woken, its
// caches warm) moves it within a few exchanges, in doubt or not.
void ReplyGuard::first_came_after(uint64_t us) {
  first_us_[firsts_ % kFirsts] = us;
  ++firsts_;
  const int n = firsts_ < kFirsts ? static_cast<int>(firsts_) : kFirsts;
  uint64_t sorted[kFirsts];
  memcpy(sorted, first_us_, sizeof sorted);
  const int middle = (n - 1) / 2;  // of two, the sooner
  std::nth_element(sorted, sorted + middle, sorted + n);
  const uint64_t soon = sorted[middle] / 2;
  link_made_us_ = soon < kLinkMadeMaxUs ? soon : kLinkMadeMaxUs;
}

uint64_t ReplyGuard::copies_us(uint64_t took_us) const {
  return clamp_us(4 * (took_us < rtt_us_ ? took_us : rtt_us_), kCopiesMinUs, quiet_us());
}

uint64_t ReplyGuard::try_us(int retry, uint64_t floor_us, uint64_t cap_us) const {
  uint64_t t = srtt_us_ + (4 * rttvar_us_ > floor_us ? 4 * rttvar_us_ : floor_us);
  const uint64_t slowest = 2 * (slowest_now_us_ > slowest_before_us_ ? slowest_now_us_ : slowest_before_us_);
  if (slowest > t) t = slowest;
  for (int k = 0; k < retry && t < cap_us; ++k) t *= 2;
  return t < cap_us ? t : cap_us;
}

ReplyGuard::Stale ReplyGuard::judge_stale(const Datagram& d, bool blame, Stale so_far, uint64_t try_span_us) {
  if (d.length < 2 || d.bytes[0] != kReplyMarker) return so_far;
  // Right behind the last reply, with its bytes: the link's copy of it, whatever is owed.
  if (same_as_last(d) && right_behind(d.at_us, last_.came_us))
    return so_far == Stale::clean ? Stale::echoes : so_far;
  // A reply owed to an earlier try is what was to come; a copy of the last reply that was not
  // owed is a link that doubles replies.
  if (pay_owed(d, true)) return so_far;
  if (same_as_last(d) || !blame) return so_far == Stale::clean ? Stale::echoes : so_far;
  // A reply nobody asked for: the last answer may not have been its own, when it is of the
  // same length and comes soon after. Otherwise it is only noise (the reply to another kind
  // of request, or one from long ago).
  if (last_.length == d.length && last_.from == d.from && udp_clock_us() - last_.at_us < 4 * try_span_us)
    return Stale::out_of_step;
  return so_far;
}

bool ReplyGuard::repeats_another(const Datagram& d, uint8_t command) const {
  uint64_t h = 0;
  bool hashed = false;
  for (const Earlier& e : earlier_) {
    if (e.length != d.length || e.from != d.from || e.command == command) continue;
    if (!hashed) h = reply_hash(d.bytes, d.length), hashed = true;
    if (e.hash == h) return true;
  }
  return false;
}

void ReplyGuard::accepted(uint8_t command, const uint8_t* bytes, int length, uint32_t from, uint64_t sent_us,
                          uint64_t came_us, int owing, bool maybe_one_more, bool met_leftovers, bool slow,
                          uint64_t try_span_us, uint64_t replies_within_us) {
  // A run of replies to one command ends: its last reply is kept, as its late copies may still
  // come while another command's requests are out.
  if (last_.length > 2 && last_.command != command) {
    earlier_[earlier_next_] = Earlier{last_.from, last_.length, reply_hash(last_.bytes, last_.length), last_.command};
    earlier_next_ = (earlier_next_ + 1) % kEarlier;
  }
  memcpy(last_.bytes, bytes, static_cast<size_t>(length));
  last_.came_us = came_us;
  last_.command = command;
  last_.length = length;
  last_.from = from;
  last_.at_us = sent_us;  // near enough for the seconds it is weighed against
  // Acknowledgements all look alike, so a late one owed here is not taken for the next
  // request's: a safe request meeting it asks again, and another waits for its own.
  // Those owed by a terminal slow for seconds count for as long as they may come.
  const uint64_t until = last_.at_us + 4 * try_span_us;
  const uint64_t counted = slow ? until : last_.at_us + clamp_us(replies_within_us, kCountedMinUs, try_span_us);
  owe(command, bytes, length, from, owing, until, counted);
  // A request answered with the link's copy in its place is answered as soon as a moment's
  // stall allows, if at all, on a link that copies replies.
  if (maybe_one_more) {
    const uint64_t soon = last_.at_us + kCountedMinUs;
    owe(command, bytes, length, from, 1, soon, soon, true);
  }
  if (met_leftovers || slow) become_watchful();
  else if (watchful_ && ++calm_ >= kCalmExchanges) watchful_ = false;
}

void ReplyGuard::failed(uint32_t target, int tries, uint64_t try_span_us) {
  const uint64_t until = udp_clock_us() + 4 * try_span_us;
  owe(0, nullptr, 0, target, tries, until, until);
  become_watchful();
}
