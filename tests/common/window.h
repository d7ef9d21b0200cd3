// Helpers for suites that run inside the main window.
#pragma once

struct Dialog;

bool tests_need_main_window();

// Lets the program run for ms milliseconds (timers fire, waits end).
void run_for(int ms);
