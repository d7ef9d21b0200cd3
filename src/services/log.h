// The log: one line for every step and every failure, told to the calling thread's reporter.
#pragma once
#include "services/text.h"

// Formats one line (at most kLogLineMax characters) and reports it; returns its length.
int log_line(const char* fmt, ...) KT_PRINTF(1, 2);
