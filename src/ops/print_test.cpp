// The print test: one request, the device prints on its own.
#include "ops/print_test.h"

#include "link/commands.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"

Outcome print_test_run(uint32_t device, Reporter& reporter) {
  ReportTo to(reporter);
  busy_text(0, "Printing test lines. Please wait...");
  busy_text(1, "Sending the print test..");
  if (!print_test(device)) {
    error_box(nullptr, "Failed issuing test printout");
    busy_hide();
    return Outcome::failed;
  }
  busy_hide();
  log_line("Test printout sent OK");
  info_box(nullptr, "Test printout sent OK");
  return Outcome::done;
}
