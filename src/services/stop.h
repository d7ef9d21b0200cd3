// What stops or holds back device work: the abort flag (the window closing, or a console's
// second Ctrl-C), the exchange a thread has out, and the software update in progress.
#pragma once

// Set once for the rest of the run; every device wait gives up at once.
bool abort_requested();
void request_abort();

// Set by the transport while the calling thread has a request out to a device. A handler that
// runs inside the wait and would start another exchange (a page switch during a page's
// periodic read) waits until this is clear.
void set_device_wait(bool waiting);
bool device_wait_active();

// Set while a software update runs, so that a second one is refused.
bool update_busy();
void set_update_busy(bool busy);
