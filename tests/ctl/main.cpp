// Entry of the kavroctl suites: the program is run as a process against kavro-sim processes;
// this binary itself sends nothing, and the net guard holds it to that.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/net_guard.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const std::vector<std::string> refused = net_guard_refused();
  if (refused.empty()) return result;
  fprintf(stderr, "net guard: %zu datagram(s) were addressed outside 127.0.0.0/8, first to %s\n", refused.size(),
          refused.front().c_str());
  return 1;
}
