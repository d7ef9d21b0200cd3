// The jumper reset request: the device keeps the options and acts on them at its next power-up.
#include "ops/jumper.h"

#include "link/commands.h"
#include "services/boxes.h"
#include "services/busy.h"

Outcome jumper_run(uint32_t device, uint8_t options, Reporter& reporter) {
  ReportTo to(reporter);
  const bool sent = jumper_request(device, options);
  busy_hide();
  if (!sent) {
    error_box(nullptr, "Failed requesting reset..");
    return Outcome::failed;
  }
  info_box(nullptr, "Request for reset done. Power up device to execute");
  return Outcome::done;
}
