// The print test of the Hardware tests page: the device prints its test lines.
#pragma once
#include <cstdint>

#include "ops/outcome.h"
#include "services/report.h"

// Its busy lines, the request, then the box that tells how it went ("Test printout sent OK"
// logged and boxed after the busy box's end; a failure boxed before it).
Outcome print_test_run(uint32_t device, Reporter& reporter);
