// The jumper reset request: the power-up reset options, as the jumpers on the board would
// set them, carried to the device in one request.
#pragma once
#include <cstdint>

#include "ops/outcome.h"
#include "services/report.h"

// The option byte's bits.
constexpr uint8_t kJumperRamClear = 0x01;      // JP1: clear the RAM
constexpr uint8_t kJumperEraseStorage = 0x02;  // JP2: storage back to default records
constexpr uint8_t kJumperDemoRecords = 0x04;   // JP3: with JP2, the demo records instead

// The request, its end (busy_hide: no busy box, the exchange is over), then the box that
// tells how it went.
Outcome jumper_run(uint32_t device, uint8_t options, Reporter& reporter);
