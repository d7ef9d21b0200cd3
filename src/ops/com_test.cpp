// The COM loopback test's steps, each a call that the page's button or timer makes.
#include "ops/com_test.h"

#include <cstring>

#include "link/commands.h"
#include "link/mp.h"
#include "services/busy.h"
#include "services/log.h"

// Runs a loopback test in which one tick sends a chunk of the pattern byte and later ticks collect
// the reply, with the state kept in the caller's ComTest. Matches counted here move the pattern
// on, which decides what the next chunk holds. Ticks and the stop index the counters by port - 1,
// so they are valid only after a start.
void com_count_received(const uint8_t* bytes, int count, uint32_t* rx, uint8_t* pattern) {
  for (int i = 0; i < count; ++i) {
    // As ints the neighbours do not wrap: for pattern 0, want - 1 is -1, which no byte equals.
    const int b = bytes[i], want = *pattern;
    if (b == want || b == want - 1 || b == want + 1) ++*rx;
    // From rx 0 and pattern 1, 32 matching bytes bring rx to 32 and the pattern to 2.
    if (*rx % 32 == 0) *pattern = static_cast<uint8_t>(*pattern + 1);
  }
}

void com_test_start(ComTest& test, uint32_t device, int port, Reporter& reporter) {
  ReportTo to(reporter);
  busy_text(0, "Starting COM test. Please wait...");
  test.receiving = false;
  for (int i = 0; i < kComTestPorts; ++i) test.tx[i] = test.rx[i] = 0;
  busy_text(1, "Disabling device handlers..");
  if (disable_devices(device, 0)) log_line("Device handler disabled for COM test");
  busy_text(1, "Flushing COM%d..", port);
  com_flush(device, static_cast<uint8_t>(port));
  busy_aside();
  test.port = port;
  log_line("COM test started");
}

ComTick com_test_tick(ComTest& test, uint32_t device, Reporter& reporter) {
  ReportTo to(reporter);
  const int p = test.port - 1;
  const uint8_t port = static_cast<uint8_t>(test.port);
  if (!test.receiving) {
    uint8_t chunk[kComTestChunk];
    memset(chunk, test.pattern, sizeof chunk);
    if (!com_send(device, port, kComTestChunk, chunk)) return ComTick::none;
    test.tx[p] += kComTestChunk;
    test.receiving = true;
    return ComTick::sent;
  }
  uint8_t bytes[kMpMaxPayload] = {};
  uint8_t count = 0;
  // Receiving stays set here, so the next tick asks again instead of sending another chunk.
  if (!com_receive(device, port, bytes, &count) || count == 0) return ComTick::none;
  com_count_received(bytes, count, &test.rx[p], &test.pattern);
  test.receiving = false;
  return ComTick::received;
}

void com_test_stop(ComTest& test, uint32_t device, Reporter& reporter) {
  ReportTo to(reporter);
  busy_text(0, "Stopping COM test. Please wait...");
  busy_text(1, "Re-enabling device handlers..");
  if (disable_devices(device, 1)) log_line("Device handler re-enabled");
  // Kept for the log line, since test.port is cleared before it.
  const int port = test.port;
  busy_hide();
  test.port = 0;
  // The counts as the labels show them, for the log that outlives the page.
  log_line("COM%d test stopped: TX %lu, RX %lu", port, static_cast<unsigned long>(test.tx[port - 1]),
           static_cast<unsigned long>(test.rx[port - 1]));
}
