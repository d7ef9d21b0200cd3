// The start and end every page's long operation shares: busy flag, page controls and
// tool list disabled, the busy box, the item in progress.
#pragma once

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
