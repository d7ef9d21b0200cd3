// The fixture of the kavroctl suites: a folder of the test's own, the simulated terminals,
// and kavroctl run in that folder pointed at them.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl_world.h"

class CtlTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  void TearDown() override {
    terminals_.stop_all();
    (void)!system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Each vector: one kavro-sim process's arguments (--ip ADDR and the rest).
  void start(const std::vector<std::vector<std::string>>& sims) { ASSERT_TRUE(terminals_.start(sims)); }
  // The demo terminal on 127.0.0.1, alone.
  void start_demo() { start({{"--ip", "127.0.0.1"}}); }

  // kavroctl in the test's folder with the terminals' options first, then args.
  Ran ctl(const std::vector<std::string>& args, RunOptions o = {}, double time_scale = 0.1) {
    std::vector<std::string> all = terminals_.options(time_scale);
    all.insert(all.end(), args.begin(), args.end());
    if (o.dir.empty()) o.dir = dir_;
    return run_program(kavroctl_path(), all, o);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  Terminals terminals_;
  std::string dir_;
};

// What a run said, for a failed expectation.
inline std::string told(const Ran& r) { return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err; }
