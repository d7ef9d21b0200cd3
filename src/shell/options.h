// The program's command line: the Device IP to start with, the version and the help.
#pragma once
#include <cstdio>

enum class StartOptions { run, exit_ok, exit_usage };

// Reads argv. --device-ip ADDR (or --device-ip=ADDR) puts ADDR in the Device IP field at
// start-up when the field's own rules take it; a refused address is reported on err and
// the default kept. --version and --help print on out and ask for an exit. Arguments
// that do not start with "--" are left to the toolkit.
StartOptions shell_options(int argc, char** argv, FILE* out, FILE* err);

// The text the Device IP field starts with: the default unless an option changed it.
const char* shell_start_address();
