// Helpers for suites that run inside the main window.
#include "common/window.h"

#include "platform/ui/ui.h"

void run_for(int ms) { ui_run_for(ms); }
