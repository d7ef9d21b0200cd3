// The buzzer test of the Hardware tests page: the device sounds its buzzer.
#pragma once
#include <cstdint>

#include "ops/outcome.h"
#include "services/report.h"

// "---> Buzzer test", its busy lines, the request, then the box that tells how it went
// ("Buzzer Beep" logged and the beep boxed after the busy box's end; a failure boxed before it).
Outcome buzzer_test_run(uint32_t device, Reporter& reporter);
