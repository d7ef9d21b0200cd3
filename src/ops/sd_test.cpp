// The SD write/verify test: byte k of test block i holds 7 i + k + 13 (mod 256).
#include "ops/sd_test.h"

#include "link/commands.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"

namespace {

// The cast keeps the low eight bits: a sum of 284 is stored as 28. Neighbouring blocks differ by 7
// at each offset, so a block that landed on another of the eight addresses fails the compare.
uint8_t pattern_byte(int block, int k) { return static_cast<uint8_t>(7 * block + k + 13); }

}  // namespace

Outcome sd_test_run(uint32_t device, Reporter& reporter) {
  ReportTo to(reporter);
  busy_text(0, "Testing SD media. Please wait...");
  busy_text(1, "Writting test blocks..");
  uint8_t block[kBlockSize];
  const char* failure = nullptr;

  log_line("Writting test blocks..");
  for (int i = 0; i < kSdTestBlocks && !failure; ++i) {
    for (int k = 0; k < kBlockSize; ++k) block[k] = pattern_byte(i, k);
    if (!write_block(device, kSdTestFirstBlock + i, block)) failure = "Error writting to SD block";
  }
  if (!failure) {
    log_line("Verifying test blocks..");
    busy_text(1, "Verifying test blocks..");
  }
  // Reading starts only after the last block is written, so a later write that overwrote an
  // earlier test block shows up here too.
  for (int i = 0; i < kSdTestBlocks && !failure; ++i) {
    if (!read_block(device, kSdTestFirstBlock + i, block)) {
      failure = "Error reading from SD block";
      break;
    }
    for (int k = 0; k < kBlockSize; ++k)
      if (block[k] != pattern_byte(i, k)) {
        failure = "Verify error: contents do not match";
        // This leaves the byte loop only; the block loop then stops on its own failure check.
        break;
      }
  }

  if (failure) {
    log_line("%s", failure);
    error_box(nullptr, "%s", failure);
    // Here the box comes before busy_hide, which hands the page its buttons back.
    busy_hide();
    return Outcome::failed;
  }
  busy_hide();
  log_line("SD write/verify test OK");
  info_box(nullptr, "SD write/verify test OK");
  return Outcome::done;
}
