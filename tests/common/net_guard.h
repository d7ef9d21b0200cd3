// A second line behind the transport's loopback confinement: every sendto of a test
// process to an IPv4 address outside 127.0.0.0/8 is refused here and counted, and the
// test binary fails at exit when any was seen.
#pragma once
#include <string>
#include <vector>

// Destinations refused so far, dotted, in order; take() empties the record.
std::vector<std::string> net_guard_refused();
std::vector<std::string> net_guard_take();
// A test binary's exit code: `result`, or 1 after saying so when a send was refused.
int net_guard_exit(int result);
