// Backups and restores over a link that doubles or delays replies: no reply is ever
// taken as the answer to another request, so the file holds exactly the device's
// blocks (checked against the simulated terminal's own storage), or the run fails.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <memory>
#include <string>
#include <thread>

#include "common/capture.h"
#include "formats/backup.h"
#include "ops/backup.h"
#include "ops/restore.h"
#include "link/commands.h"
#include "link/link_settings.h"
#include "link/mp.h"
#include "link_world.h"
#include "common/sim_world.h"

using kavrosim::Fault;
using kavrosim::FaultKind;

namespace {

constexpr uint32_t kFirst = 0x3000;
constexpr uint32_t kBlocks = 160;

// Every half of every block differs from its neighbours, so a reply taken for the
// wrong request always shows; every seventh block stays erased (both halves 0xFF),
// so runs of equal replies are covered as well.
Bytes block_data(uint32_t number, uint8_t copy) {
  Bytes b(512, 0xFF);
  if (number % 7 == 3) return b;
  for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(number * 13 + copy * 71 + k * 3 + (k >> 8));
  return b;
}

std::string temp_path(const char* name) {
  return ::testing::TempDir() + "kavro_link_" + std::to_string(getpid()) + "_" + name;
}

Bytes read_file(const std::string& path) {
  Bytes bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
  }
  return bytes;
}

Fault fault(int command, FaultKind kind, int count = -1, int skip = 0, int delay_ms = 0) {
  Fault f;
  f.command = command;
  f.kind = kind;
  f.count = count;
  f.skip = skip;
  f.delay_ms = delay_ms;
  return f;
}

// How a run may end: a doubled or late reply may leave the transport unable to tell
// which answer was whose, and then the run must fail and say so; a clean link must not
// cost a single request more than the blocks need.
enum class Ending { clean, correct, correct_or_said, fails };

struct FaultCase {
  const char* name;
  std::vector<Fault> (*faults)();
  Ending ending;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// With waits scaled by 0.05 a try lasts 100 ms: these replies come just before the
// try ends, just after the second or third try went out, or after the last try.
std::vector<Fault> late_around_the_limit() {
  std::vector<Fault> out;
  const int delays[] = {95, 104, 140, 203, 260, 330};
  int skip = 5;
  for (int d : delays) {
    out.push_back(fault(0x43, FaultKind::late_reply, 1, skip, d));
    skip += 37;
  }
  return out;
}

std::vector<Fault> doubled_at_random() {
  std::mt19937 rng(20261220);
  std::vector<Fault> out;
  for (int k = 0; k < 40; ++k)
    out.push_back(fault(-1, FaultKind::duplicate, 1, static_cast<int>(rng() % (2 * kBlocks))));
  return out;
}

// A link that also loses replies: the faults above, with 3 % of all replies lost besides
// (the fault that is due for a request comes first; the loss takes the rest).
std::vector<Fault> with_loss(std::vector<Fault> faults) {
  Fault lost = fault(-1, FaultKind::drop_random);
  lost.percent = 3;
  lost.seed = 11;
  faults.push_back(lost);
  return faults;
}

// Replies from another address on the way, then the real one; and datagrams longer than
// any reply, from the terminal itself.
std::vector<Fault> foreign_and_oversized() {
  std::vector<Fault> out;
  for (int k = 0; k < 8; ++k) {
    Fault f = fault(-1, FaultKind::foreign_source, 1, 17 + 31 * k);
    f.from = "127.0.0.6";
    f.also_real = true;
    out.push_back(f);
    Fault big = fault(-1, FaultKind::raw_reply, 1, 29 + 37 * k);
    big.raw = Bytes(65507, 0x7E);
    out.push_back(big);
  }
  return out;
}

const FaultCase kFaultCases[] = {
    {"no_fault", [] { return std::vector<Fault>{}; }, Ending::clean},
    {"every_reply_doubled", [] { return std::vector<Fault>{fault(-1, FaultKind::duplicate)}; },
     Ending::correct_or_said},
    {"replies_late_around_the_try_limit", late_around_the_limit, Ending::correct_or_said},
    {"replies_doubled_at_random", doubled_at_random, Ending::correct_or_said},
    {"two_percent_lost",
     [] {
       Fault f = fault(-1, FaultKind::drop_random);
       f.percent = 2;
       f.seed = 7;
       return std::vector<Fault>{f};
     },
     Ending::correct_or_said},
    // A leftover copy of the last reply just ahead of a slow real answer (3 ms later), on the
    // very last read and in the middle of the run: the copy is never taken, and the run goes on.
    {"echo_before_a_slow_last_answer",
     [] { return std::vector<Fault>{fault(-1, FaultKind::echo_then_late, 1, 2 * kBlocks - 1, 3)}; }, Ending::correct},
    {"echo_before_a_slow_answer_mid_run",
     [] { return std::vector<Fault>{fault(-1, FaultKind::echo_then_late, 1, kBlocks + 1, 3)}; }, Ending::correct},
    {"doubled_and_lost", [] { return with_loss(doubled_at_random()); }, Ending::correct_or_said},
    {"late_and_lost", [] { return with_loss(late_around_the_limit()); }, Ending::correct_or_said},
    {"echo_and_lost",
     [] { return with_loss({fault(-1, FaultKind::echo_then_late, 1, kBlocks + 1, 3),
                            fault(-1, FaultKind::echo_then_late, 1, 2 * kBlocks - 40, 3)}); },
     Ending::correct_or_said},
    {"foreign_oversized_and_lost", [] { return with_loss(foreign_and_oversized()); }, Ending::correct_or_said},
    // Every try of one half (and of every request after it) answered after the exchange gave up.
    {"every_try_late", [] { return std::vector<Fault>{fault(-1, FaultKind::late_reply, -1, 50, 330)}; },
     Ending::fails},
};

bool says_why(const std::vector<std::string>& log) {
  for (const std::string& line : log)
    if (line.find("out of step") != std::string::npos || line.find("out of retries") != std::string::npos)
      return true;
  return false;
}

class Integrity : public LinkTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    for (uint32_t k = 0; k < kBlocks; ++k) sim().set_block(kDev5, kFirst + k, block_data(kFirst + k, 1));
  }
  void TearDown() override {
    settle_down();
    LinkTest::TearDown();
  }
  // Late replies still on their way would land in the next run.
  void settle_down() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }
  void add_faults(int device) {
    for (const Fault& f : GetParam().faults()) sim().add_fault(device, f);
  }
  // Runs `once` up to three times while it fails and says why; true when a run succeeded.
  // A clean link must succeed at once, a hopeless one must fail each time and say why.
  template <typename F>
  bool runs(F once) {
    for (int run = 0; run < 3; ++run) {
      capture().clear();
      sim().clear_requests(kDev5);
      add_faults(kDev5);
      const bool ok = once();
      sim().clear_faults(kDev5);
      if (ok) {
        EXPECT_NE(GetParam().ending, Ending::fails) << "run " << run << " succeeded";
        return true;
      }
      EXPECT_TRUE(says_why(capture().log)) << "run " << run << " failed without saying why";
      EXPECT_NE(GetParam().ending, Ending::clean) << "a clean run failed";
      EXPECT_NE(GetParam().ending, Ending::correct) << "a run that must get through failed";
      if (GetParam().ending != Ending::correct_or_said) return false;
      settle_down();
    }
    ADD_FAILURE() << "three runs in a row failed";
    return false;
  }
};

TEST_P(Integrity, BackupHoldsExactlyTheDevicesBlocks) {
  const std::string path = temp_path(GetParam().name);
  const bool wrote = runs([&] {
    auto w = std::make_unique<BackupWriter>();
    EXPECT_TRUE(backup_create(*w, path.c_str(), 1));
    const bool ok = backup_copy_section(*w, ip("127.0.0.5"), 0, kFirst, kBlocks, nullptr);
    backup_close(*w);
    EXPECT_EQ(w->failed, !ok);
    if (!ok) {
      EXPECT_NE(access(path.c_str(), F_OK), 0) << "a failed backup keeps no file";
    }
    return ok;
  });
  if (!wrote) return;
  if (GetParam().ending == Ending::clean) {
    // One request a half, and one more for each half that repeats the reply before it: that
    // one is asked for again, as it could be a leftover of the exchange before.
    size_t repeats = 0;
    for (uint32_t h = 1; h < 2 * kBlocks; ++h) {
      const Bytes a = sim().block(kDev5, kFirst + (h - 1) / 2), b = sim().block(kDev5, kFirst + h / 2);
      repeats += std::equal(a.begin() + 256 * ((h - 1) % 2), a.begin() + 256 * ((h - 1) % 2 + 1),
                            b.begin() + 256 * (h % 2));
    }
    EXPECT_GT(repeats, 0u) << "the erased blocks repeat their halves";
    // A try given up early on a busy machine costs a request more, and says so. Two answers
    // that the busy machine let come as close together as a copy behind its original may
    // cost one more, unsaid: a few in a run at most.
    const size_t retries = static_cast<size_t>(capture().count_log("mp_request(127.0.0.5): timeout, retying"));
    const size_t least = 2 * kBlocks + repeats + retries;
    EXPECT_GE(sim().requests(kDev5).size(), least);
    EXPECT_LE(sim().requests(kDev5).size(), least + least / 50);
  }
  Bytes want = {0x35, 0x75, 0x84, 0x40, 1, 0, 0, 0, 0x01, 0xD5, 0x9B, 0xF2, 0, 0, 0, 0,
                0x00, 0x30, 0, 0, 0x00, 0x40, 0x01, 0};
  for (uint32_t k = 0; k < kBlocks; ++k) {
    Bytes b = sim().block(kDev5, kFirst + k);
    want.insert(want.end(), b.begin(), b.end());
  }
  const Bytes got = read_file(path);
  ASSERT_EQ(got.size(), want.size());
  int wrong = 0;
  for (uint32_t k = 0; k < kBlocks; ++k)
    wrong += !std::equal(want.begin() + 24 + 512 * k, want.begin() + 24 + 512 * (k + 1),
                         got.begin() + 24 + 512 * k);
  EXPECT_EQ(wrong, 0) << "blocks in the file that the device does not hold";
  EXPECT_TRUE(got == want);
  remove(path.c_str());
}

TEST_P(Integrity, RestoreLeavesEveryBlockAsTheFileHoldsIt) {
  // The file holds other contents than the device, so an unwritten block shows.
  Bytes file = {0x35, 0x75, 0x84, 0x40, 1, 0, 0, 0, 0x01, 0xD5, 0x9B, 0xF2, 4, 0, 0, 0,
                0x00, 0x30, 0, 0, 0x00, 0x40, 0x01, 0};
  for (uint32_t k = 0; k < kBlocks; ++k) {
    Bytes b = block_data(kFirst + k, 2);
    file.insert(file.end(), b.begin(), b.end());
  }
  const std::string path = temp_path(GetParam().name);
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
  }
  const bool restored = runs([&] {
    BackupFile f;
    EXPECT_TRUE(backup_scan(f, path.c_str()));
    return restore_file_item(f, ip("127.0.0.5"), 4, nullptr);
  });
  remove(path.c_str());
  if (!restored) return;
  if (GetParam().ending == Ending::clean) {
    const size_t retries = static_cast<size_t>(capture().count_log("mp_request(127.0.0.5): timeout, retying"));
    EXPECT_EQ(sim().requests(kDev5).size(), 2 * kBlocks + retries);
  }
  int wrong = 0;
  for (uint32_t k = 0; k < kBlocks; ++k) wrong += sim().block(kDev5, kFirst + k) != block_data(kFirst + k, 2);
  EXPECT_EQ(wrong, 0) << "blocks the restore did not leave as the file holds them";
}

INSTANTIATE_TEST_SUITE_P(Faults, Integrity, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs of like replies over a lossy link: each lost reply costs one try more, however many
// were lost before it. Counting every reply a lost one's retry left owed for seconds, each
// like reply after a few losses had to outnumber more copies than its requests could bring,
// and every one of them timed out; with two kinds of like replies in turn, one a leftover of
// the other met first, the other's owed ones were paid one a try until the exchange ran out of
// tries. The second case runs on the program's own retry floor, not the suites'.
struct LikeRun {
  const char* name;
  uint8_t first_half, second_half;
  bool own_floor;
  uint32_t blocks;
};
void PrintTo(const LikeRun& c, std::ostream* os) { *os << c.name; }

class LossyRun : public LinkTest, public ::testing::WithParamInterface<LikeRun> {};

TEST_P(LossyRun, EachLostReplyInARunOfLikeRepliesCostsOneTryMore) {
  const LikeRun& c = GetParam();
  if (c.own_floor) link_settings().retry_floor_us = LinkSettings{}.retry_floor_us;
  const uint32_t kLike = c.blocks;
  Bytes block(512, c.first_half);
  std::fill(block.begin() + 256, block.end(), c.second_half);
  for (uint32_t k = 0; k < kLike; ++k) sim().set_block(kDev5, kFirst + k, block);
  Fault lost = fault(-1, FaultKind::drop_random);
  lost.percent = 5;
  lost.seed = 7;
  // A copy of the last reply ahead of a slow real answer now and then: the copy is doubted
  // first, and the real answer then meets the owed ones of its own kind.
  for (int skip : {150, 300, 450, 600}) sim().add_fault(kDev5, fault(-1, FaultKind::echo_then_late, 1, skip, 3));
  sim().add_fault(kDev5, lost);
  const std::string path = temp_path(c.name);
  auto w = std::make_unique<BackupWriter>();
  ASSERT_TRUE(backup_create(*w, path.c_str(), 1));
  const bool ok = backup_copy_section(*w, ip("127.0.0.5"), 0, kFirst, kLike, nullptr);
  backup_close(*w);
  sim().clear_faults(kDev5);
  ASSERT_TRUE(ok);
  const Bytes got = read_file(path);
  ASSERT_EQ(got.size(), 24u + 512u * kLike);
  int wrong = 0;
  for (uint32_t k = 0; k < kLike; ++k) wrong += !std::equal(block.begin(), block.end(), got.begin() + 24 + 512 * k);
  EXPECT_EQ(wrong, 0) << "blocks in the file that the device does not hold";
  // About one reply in twenty is lost, and a retry lost again costs one more. The replies a
  // lost one's retry may still owe are outnumbered by asking again at once, not by waiting.
  const size_t halves = 2 * kLike;
  EXPECT_EQ(capture().count_log("out of retries"), 0);
  if (!c.own_floor) {
    // On the suites' floor a stall of this busy machine costs no retry.
    const size_t retries = static_cast<size_t>(capture().count_log("mp_request(127.0.0.5): timeout, retying"));
    EXPECT_LT(retries, halves / 5) << retries << " retries for " << halves << " halves";
  }
  EXPECT_LE(sim().requests(kDev5).size(), 4 * halves);
  remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Runs, LossyRun,
                         ::testing::Values(LikeRun{"erased", 0xFF, 0xFF, false, 400},
                                           LikeRun{"two_kinds_in_turn", 0x00, 0x5A, true, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal at the end of a long link (every reply 4 ms late) that also doubles, echoes and
// loses replies: its tries are timed from answer times many times the local ones, and still
// no reply is taken for another. The program's own retry floor, not the suites'.
TEST(IntegrityFar, ABackupOverALongLossyLinkHoldsTheDevicesBlocks) {
  kavrosim::Options o;
  o.devices = 1;
  o.first_ip = "127.0.0.5";
  o.latency_ms = 4;
  uint16_t local = 0, device = 0;
  std::unique_ptr<kavrosim::Simulator> far = start_sim_on_free_pair(o, 45200, &local, &device);
  ASSERT_NE(far, nullptr);
  use_simulator(local, device, kShortScale);
  link_settings().retry_floor_us = LinkSettings{}.retry_floor_us;
  for (uint32_t k = 0; k < kBlocks; ++k) far->set_block(0, kFirst + k, block_data(kFirst + k, 1));
  std::vector<Fault> faults = with_loss(doubled_at_random());
  faults.insert(faults.begin(), fault(-1, FaultKind::echo_then_late, 1, kBlocks, 3));
  for (const Fault& f : faults) far->add_fault(0, f);
  capture().install();
  capture().clear();
  const std::string path = temp_path("far.kvb");
  bool ok = false;
  for (int run = 0; run < 3 && !ok; ++run) {
    auto w = std::make_unique<BackupWriter>();
    ASSERT_TRUE(backup_create(*w, path.c_str(), 1));
    ok = backup_copy_section(*w, ip("127.0.0.5"), 0, kFirst, kBlocks, nullptr);
    backup_close(*w);
    if (!ok) {
      EXPECT_TRUE(says_why(capture().log)) << "a failed run says why";
    }
  }
  ASSERT_TRUE(ok) << "three runs in a row failed";
  const Bytes got = read_file(path);
  ASSERT_EQ(got.size(), 24u + 512u * kBlocks);
  int wrong = 0;
  for (uint32_t k = 0; k < kBlocks; ++k) {
    const Bytes b = far->block(0, kFirst + k);
    wrong += !std::equal(b.begin(), b.end(), got.begin() + 24 + 512 * k);
  }
  EXPECT_EQ(wrong, 0) << "blocks in the file that the device does not hold";
  remove(path.c_str());
  link_reset_endpoint();
}

}  // namespace
