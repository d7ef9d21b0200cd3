// The SD media test of the Hardware tests page: a pattern written to eight scratch blocks of
// the device and read back.
#pragma once
#include <cstdint>

#include "ops/outcome.h"
#include "services/report.h"

// The blocks the test writes; what they held before is lost.
constexpr uint32_t kSdTestFirstBlock = 0x1FF0;
constexpr int kSdTestBlocks = 8;

// The write, then the verify, each with its busy line and log line; the first failure is
// logged and boxed and ends the test (failed). A test that passed ends its busy box before
// "SD write/verify test OK" is told.
Outcome sd_test_run(uint32_t device, Reporter& reporter);
