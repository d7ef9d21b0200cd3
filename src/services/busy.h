// The busy box of an operation as the operation itself sees it: its two lines, its end, the
// item in hand and whether Cancel was asked for.
#pragma once
#include "services/text.h"

// Line 0 or 1 of the box (at most kBusyLineMax characters); the box shows if it is hidden.
void busy_text(int line, const char* fmt, ...) KT_PRINTF(2, 3);
// The run's box goes: the run is over (in the window, the page and the tool list are given back).
void busy_hide();
// The box goes while the run goes on (for a box about a step that failed, with steps to come).
void busy_aside();
bool busy_cancelled();
// The item a run has in progress (null: none), which the log names at once when Cancel is
// pressed: the run stops only once that item is done.
void busy_set_item(const char* name);
const char* busy_item();
