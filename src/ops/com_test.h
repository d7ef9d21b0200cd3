// The COM loopback test of the Hardware tests page: the device's handlers set aside and the
// port flushed at the start, then ticks that send a chunk of the pattern byte and receive
// until it is back, and the handlers given back at the stop.
#pragma once
#include <cstdint>

#include "ops/outcome.h"
#include "services/report.h"

constexpr int kComTestPorts = 4;
constexpr uint8_t kComTestChunk = 32;  // bytes sent a tick

// What the test keeps between its calls, held by whoever runs it.
struct ComTest {
  int port = 0;            // 1 to 4 while the test runs, 0 otherwise
  bool receiving = false;  // the next tick receives; otherwise it sends
  uint32_t tx[kComTestPorts] = {};  // bytes sent, by port
  uint32_t rx[kComTestPorts] = {};  // bytes that came back matching, by port
  // Not reset by a start: a later test goes on from where the last one left it.
  uint8_t pattern = 1;
};

// Counts the bytes of one com_receive reply against the pattern byte: a byte within one of
// the pattern counts into rx; whenever rx stands at a multiple of 32 after a byte, matched
// or not, the pattern moves on by one.
void com_count_received(const uint8_t* bytes, int count, uint32_t* rx, uint8_t* pattern);

// The start on port (1 to 4): the counters cleared, the device's handlers disabled and the
// port flushed (failures of these are only logged: the test starts anyway), the busy box put
// aside with the test running on, "COM test started".
void com_test_start(ComTest& test, uint32_t device, int port, Reporter& reporter);

enum class ComTick { none, sent, received };

// One tick: a chunk sent when the last one has come back, otherwise a receive. Which
// counter moved, if one did. No busy box: a tick is one exchange.
ComTick com_test_tick(ComTest& test, uint32_t device, Reporter& reporter);

// The stop: the handlers re-enabled, the busy box's end with the test stopped (port 0 once
// busy_hide is back), then "COM2 test stopped: TX 32, RX 0" with the port's counts. The
// counters keep their values.
void com_test_stop(ComTest& test, uint32_t device, Reporter& reporter);
