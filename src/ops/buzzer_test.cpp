// The buzzer test: one request, the device beeps on its own.
#include "ops/buzzer_test.h"

#include "link/commands.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"

// Sends a single buzzer request while two busy lines show, with no retry. The request's result
// alone picks the outcome, and both paths call busy_hide once before they return.
Outcome buzzer_test_run(uint32_t device, Reporter& reporter) {
  ReportTo to(reporter);
  log_line("---> Buzzer test");
  busy_text(0, "Buzzer test. Please wait...");
  busy_text(1, "Sounding the buzzer..");
  if (!buzzer_test(device)) {
    error_box(nullptr, "Buzzer test failed");
    busy_hide();
    return Outcome::failed;
  }
  busy_hide();
  log_line("Buzzer Beep");
  info_box(nullptr, "((( Beep )))");
  return Outcome::done;
}
