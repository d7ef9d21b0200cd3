// The web application on a terminal: a folder packed into an FS image, written to the
// device's FS image media, read back and mounted; or only compared with what the media holds.
#pragma once
#include <cstdint>

#include "ops/outcome.h"
#include "services/report.h"

struct WebappRequest {
  uint32_t device = 0;           // network order
  const char* folder = nullptr;  // the folder chosen ("" when none was)
};

struct WebappResult {
  Outcome outcome = Outcome::failed;  // a verify whose contents differ has failed
  // The update: the bytes written to the media, once all of them were. The verify: the
  // bytes compared, once they all matched.
  uint32_t bytes = 0;
};

// The update, from the busy box's lines to the box that tells how it ended. A failure ends
// the run (busy_hide) before "Update failed", and the bar goes back to 0 after it.
WebappResult webapp_update_run(const WebappRequest& request, Reporter& reporter);
// The verify, told the same way ("Verify FAILED").
WebappResult webapp_verify_run(const WebappRequest& request, Reporter& reporter);
