// kavroctl's commands, one function each: what the command line chose handed to the
// operation the page runs, and the result told on stdout. Each returns the exit status.
#pragma once
#include <string>

#include "faces/console/console_face.h"
#include "ops/outcome.h"
#include "options.h"

// 0 done; 130 when a stop signal ended the run (a cancelled one, or one a second stop
// aborted); 1 otherwise (failed, refused, a question answered No).
int exit_status(Outcome outcome);

// The full path of a file just written ("-": as it is).
std::string full_path(const std::string& path);
bool file_exists(const std::string& path);
// Asks before an existing file is replaced, as the Backup page asks; true when it may be.
bool may_replace(const std::string& path);
// One result line on stdout, out at once (a script may be reading it while the next runs).
void result_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The last error box of a run, on one line; fallback when it showed none.
std::string last_error(const ConsoleReport& report, const char* fallback);
// The terminal's address as the log writes it.
std::string dotted(uint32_t address);

int run_scan(Invocation& inv, ConsoleReport& report);
int run_backup(Invocation& inv, ConsoleReport& report);
int run_backup_all(Invocation& inv, ConsoleReport& report);
int run_restore(Invocation& inv, ConsoleReport& report);
int run_reset(Invocation& inv, ConsoleReport& report);
int run_items(Invocation& inv, ConsoleReport& report);
int run_export_items(Invocation& inv, ConsoleReport& report);
int run_import(Invocation& inv, ConsoleReport& report);
int run_journal(Invocation& inv, ConsoleReport& report);
int run_erase_journal(Invocation& inv, ConsoleReport& report);
int run_webapp(Invocation& inv, ConsoleReport& report);
int run_firmware(Invocation& inv, ConsoleReport& report);
int run_icons(Invocation& inv, ConsoleReport& report);
int run_set_lan(Invocation& inv, ConsoleReport& report);
int run_clock(Invocation& inv, ConsoleReport& report);
