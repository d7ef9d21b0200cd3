// A backup and its restore run as the command line runs them: the operations over the
// console's reporter, against simulated terminals, in a program that links no toolkit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/sim_world.h"
#include "faces/console/console_face.h"
#include "ops/backup.h"
#include "ops/restore.h"
#include "services/stop.h"
#include "sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A demo terminal on 127.0.0.1 and a blank one on 127.0.0.2, on a free pair of ports.
class ConsoleRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kavrosim::Options o;
    o.devices = 2;
    sim_ = start_sim_on_free_pair(o, 45100, &local_, &device_).release();
    ASSERT_NE(sim_, nullptr);
    // Device 1 starts as blank as a new terminal.
    for (uint32_t b : sim_->used_blocks(1)) sim_->set_block(1, b, Bytes(512, 0xFF));
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(sim_, nullptr);
    use_simulator(local_, device_, 0.05);
    dir_ = ::testing::TempDir() + "kavro_console_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
  }
  void TearDown() override { (void)!system(("rm -rf '" + dir_ + "'").c_str()); }

  static BackupRequest everything(uint32_t device, const char* path) {
    BackupRequest r;
    r.device = device;
    r.path = path;
    for (int i = 0; i < kHeadersItem; ++i) r.chosen[i] = true;
    return r;
  }

  static kavrosim::Simulator* sim_;
  static uint16_t local_, device_;
  std::string dir_;
};

kavrosim::Simulator* ConsoleRun::sim_ = nullptr;
uint16_t ConsoleRun::local_ = 0, ConsoleRun::device_ = 0;

TEST_F(ConsoleRun, BackupOfEverythingRestoresOntoABlankTerminal) {
  const std::string path = dir_ + "/all.kvb";
  ConsoleReport report;
  const BackupResult b = backup_run(everything(ipv4("127.0.0.1"), path.c_str()), report);
  ASSERT_EQ(b.outcome, Outcome::done);
  EXPECT_TRUE(report.errors().empty());
  const Bytes file = read_file(path);
  ASSERT_GT(file.size(), 8u + 16u + 512u);
  EXPECT_EQ(std::string(b.written).substr(std::string(b.written).size() - 8), "/all.kvb");

  RestoreRequest r;
  r.device = ipv4("127.0.0.2");
  r.path = path.c_str();
  for (int i = 0; i < kHeadersItem; ++i) r.chosen[i] = true;
  ASSERT_EQ(restore_run(r, report).outcome, Outcome::done);
  // Every block the file carries now stands on the blank terminal as on the demo one.
  int compared = 0;
  for (uint32_t block : sim_->used_blocks(0)) {
    if (sim_->block(1, block) == sim_->block(0, block)) ++compared;
  }
  EXPECT_GT(compared, 300);
  const std::string again = dir_ + "/again.kvb";
  ASSERT_EQ(backup_run(everything(ipv4("127.0.0.2"), again.c_str()), report).outcome, Outcome::done);
  EXPECT_EQ(read_file(again), file) << "the restored terminal backs up to the same bytes";
}

TEST_F(ConsoleRun, NoTerminalToAskMeansNoAndTheFileStays) {
  const std::string path = dir_ + "/taken.kvb";
  { std::ofstream(path) << "mine"; }
  ConsoleReport report;
  const BackupResult b = backup_run(everything(ipv4("127.0.0.1"), path.c_str()), report);
  EXPECT_EQ(b.outcome, Outcome::declined);
  EXPECT_TRUE(report.declined()) << "standard input is no terminal under the test runner";
  EXPECT_EQ(read_file(path), (Bytes{'m', 'i', 'n', 'e'}));
}

TEST_F(ConsoleRun, ATerminalThatDoesNotAnswerFailsTheBackup) {
  const std::string path = dir_ + "/none.kvb";
  ConsoleReport report;
  const BackupResult b = backup_run(everything(ipv4("127.0.0.9"), path.c_str()), report);
  EXPECT_EQ(b.outcome, Outcome::failed);
  ASSERT_FALSE(report.errors().empty());
  EXPECT_EQ(report.errors().back(), "Error retrieving database usage");
  EXPECT_FALSE(exists(path)) << "a failed backup leaves no file that looks like one";
}

// The window closing during a restore (here the abort flag a second Ctrl-C also raises):
// nothing more is sent, and nothing is said of the steps not taken: no "-- " line of a
// command never sent, no RAM clear, no journal erase, no failure of theirs.
TEST_F(ConsoleRun, StepsNotTakenAfterTheAbortAreNotTold) {
  const std::string path = dir_ + "/for_abort.kvb";
  ConsoleReport quiet;
  ASSERT_EQ(backup_run(everything(ipv4("127.0.0.1"), path.c_str()), quiet).outcome, Outcome::done);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Tells every line on stderr, and closes the window at the deliverers' statistics.
        class Closing final : public ConsoleReport {
         public:
          void line(const char* text) override {
            fprintf(stderr, "LINE %s\n", text);
            if (std::string(text) == "Stats: Deliverers") request_abort();
          }
        } report;
        RestoreRequest r;
        r.device = ipv4("127.0.0.2");
        r.path = path.c_str();
        for (int i = 0; i < kHeadersItem; ++i) r.chosen[i] = true;
        restore_run(r, report);
        _exit(abort_requested() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0),
      "LINE Stats: Deliverers\nLINE Copying \\[Stats: Deliverers\\][^\n]*\nLINE Error while restoring \\[Stats: "
      "Deliverers\\]\n$");
}

}  // namespace
