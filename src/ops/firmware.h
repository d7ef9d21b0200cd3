// The firmware of a terminal: a .bin file stored block by block on the device's SD media
// from block 0x2000, read back and compared, and on request the device told to take it now.
#pragma once
#include <cstdint>

#include "formats/blocks.h"
#include "ops/outcome.h"
#include "services/report.h"

constexpr uint32_t kFirmwareMax = 500000;  // bytes: no longer file is stored
constexpr uint32_t kFirmwareBlocks = blocks_for(kFirmwareMax);
constexpr uint32_t kFirmwareBase = 0x2000;  // the first block of the stored firmware

struct FirmwareRequest {
  uint32_t device = 0;         // network order
  const char* path = nullptr;  // the firmware file ("" when none was given)
  bool force = false;          // have the device start the update once it is stored
  // The owner of the boxes about a block or the force that failed (null: the reporter's own).
  Dialog* step_box_owner = nullptr;
};

struct FirmwareResult {
  Outcome outcome = Outcome::failed;
  bool stored = false;  // every block written and read back the same (also when the force failed)
};

// The run, from the busy box's lines to the box that tells how it ended. A file or block
// that fails ends the run (busy_hide) before the closing "Fimware update failed.." box.
FirmwareResult firmware_update_run(const FirmwareRequest& request, Reporter& reporter);
