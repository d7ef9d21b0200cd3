// The start and end every page's long operation shares: busy flag, page controls and
// tool list disabled and given back, the busy box and the item timer.
#pragma once
#include <cstdint>

#include "faces/window/window_face.h"

struct Dialog;

struct PageRun {
  bool running = false;  // the page's busy flag: a second start is refused
  int spinner = 0;       // the turning character of the item timer
};

// Stops the item timer (if it runs), calls reenable(page) (may be null), hides the busy
// box, enables the tool list and clears running.
void run_end(PageRun& run, Dialog* page, void (*reenable)(Dialog*));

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
