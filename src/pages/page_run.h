// The start and end every page's long operation shares: busy flag, page controls and
// tool list disabled, the busy box, the item in progress.
#pragma once
#include <cstdint>

#include "faces/window/window_face.h"

struct Dialog;

struct PageRun {
  bool running = false;  // the page's busy flag: a second start is refused
  int position = 0;      // the item or step in progress
  int spinner = 0;       // the turning character of the item timer
};

// false, doing nothing, when the run is already running; otherwise marks it running,
// calls disable(page), disables the tool list, shows the busy box with line0 on its first
// line and sets position to 0.
bool run_begin(PageRun& run, Dialog* page, void (*disable)(Dialog*), const char* line0);
// Stops the item timer (if it runs), calls reenable(page) (may be null), hides the busy
// box, enables the tool list and clears running.
void run_end(PageRun& run, Dialog* page, void (*reenable)(Dialog*));

// The catalogue read that opens a run: "Retrieving database usage" on the busy box's second
// line, then get_database_info into catalogue. False when the device gives none: the run
// has then ended with "Error retrieving database usage", release (may be null) letting go
// of what the page holds open, and run_end. The box belongs to box_owner, the main window
// when it is null.
bool run_read_catalogue(PageRun& run, Dialog* page, uint32_t target, uint8_t* catalogue,
                        void (*release)(), void (*reenable)(Dialog*), Dialog* box_owner = nullptr);
// A failure that ends the run with nothing reported after it: the error box (over
// box_owner, the main window when it is null), the log line and run_end.
void run_fail(PageRun& run, Dialog* page, void (*reenable)(Dialog*), const char* box, const char* line,
              Dialog* box_owner = nullptr);

// What a page's operation reports to: the window's face, tied to the page's run. Made when
// the page hands the operation over: the run is marked, the page's controls and the tool list
// are disabled. When the operation ends its run (busy_hide) it is run_end; an operation that
// ended without one (a question answered No, a file that could not be made) gives the page
// back when the report goes, without a busy box it never showed.
class PageReport : public WindowReport {
 public:
  PageReport(PageRun& run, Dialog* page, void (*disable)(Dialog*), void (*reenable)(Dialog*),
             Dialog* box_owner = nullptr);
  ~PageReport() override;
  PageReport(const PageReport&) = delete;
  PageReport& operator=(const PageReport&) = delete;
  void busy(int which, const char* text) override;
  void busy_end() override;
  void busy_aside() override;  // the item timer stops with the box

 private:
  bool shown_ = false;  // the operation put the busy box up
  PageRun& run_;
  Dialog* page_;
  void (*reenable_)(Dialog*);
};
