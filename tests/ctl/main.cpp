// Entry of the kavroctl suites: the program is run as a process against kavro-sim processes;
// this binary itself sends nothing, and the net guard holds it to that.
#include <gtest/gtest.h>

#include "common/net_guard.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  return net_guard_exit(result);
}
