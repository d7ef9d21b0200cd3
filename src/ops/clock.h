// The device clock of the Hardware tests page: its reading for the display and its setting
// from the PC's local time.
#pragma once
#include <cstdint>
#include <ctime>

#include "ops/outcome.h"
#include "services/report.h"

// Day of month, month, year less 2000 (low 8 bits), hour, minute, second.
void clock_record_from(const tm& local, uint8_t record[6]);

struct ClockReading {
  bool read = false;
  uint8_t record[6] = {};  // as clock_record_from lays it out
};

// One read of the clock, no busy box and no box: a failure is only logged.
ClockReading clock_read(uint32_t device, Reporter& reporter);

// The clock set to local: its busy lines, the write, then the box that tells how it went
// ("RTC updated OK" logged and boxed after the busy box's end; a failure boxed before it).
Outcome clock_set_run(uint32_t device, const tm& local, Reporter& reporter);
