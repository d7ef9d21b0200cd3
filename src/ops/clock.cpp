// The device clock read and set, in the six-byte record the device keeps it in.
#include "ops/clock.h"

#include "link/commands.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"

// Packs a tm into the six-byte record and carries such records to and from the device.
// clock_set_run packs before it writes; clock_read passes back the bytes it got without unpacking
// them.
void clock_record_from(const tm& local, uint8_t record[6]) {
  record[0] = static_cast<uint8_t>(local.tm_mday);
  record[1] = static_cast<uint8_t>(local.tm_mon + 1);
  // tm_year counts from 1900, so 2024 arrives as 124 and is stored as 24.
  record[2] = static_cast<uint8_t>(local.tm_year + 1900 - 2000);
  record[3] = static_cast<uint8_t>(local.tm_hour);
  record[4] = static_cast<uint8_t>(local.tm_min);
  record[5] = static_cast<uint8_t>(local.tm_sec);
}

ClockReading clock_read(uint32_t device, Reporter& reporter) {
  ReportTo to(reporter);
  ClockReading reading;
  // The record counts only when read is true, so callers must check the flag first.
  reading.read = read_clock(device, reading.record);
  return reading;
}

Outcome clock_set_run(uint32_t device, const tm& local, Reporter& reporter) {
  ReportTo to(reporter);
  uint8_t record[6];
  clock_record_from(local, record);
  busy_text(0, "Updating RTC. Please wait...");
  busy_text(1, "Setting the device clock..");
  if (!write_clock(device, record)) {
    error_box(nullptr, "Failed updating RTC");
    busy_hide();
    return Outcome::failed;
  }
  busy_hide();
  log_line("RTC updated OK");
  info_box(nullptr, "RTC updated OK");
  return Outcome::done;
}
