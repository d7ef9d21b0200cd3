// kavroctl: the window's operations from a shell, a script or a timer. Reads the command
// line, points the transport at the terminals, puts the console's face in place and runs
// the command, whose exit status it returns.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "faces/console/console_face.h"
#include "link/link_settings.h"
#include "options.h"

namespace {

struct CommandRun {
  const char* name;
  int (*run)(Invocation&, ConsoleReport&);
};

constexpr CommandRun kRuns[] = {
    {"scan", run_scan},          {"backup", run_backup},       {"restore", run_restore},
    {"reset", run_reset},        {"items", run_items},         {"export-items", run_export_items},
    {"import", run_import},      {"journal", run_journal},     {"erase-journal", run_erase_journal},
    {"webapp", run_webapp},      {"firmware", run_firmware},   {"icons", run_icons},
    {"set-lan", run_set_lan},    {"clock", run_clock},
};

void on_blocked(const char* address) {
  char text[64];
  snprintf(text, sizeof text, "blocked: %s", address);
  console_note(text);
}

bool loopback_only() {
  const char* v = getenv("KAVRO_LOOPBACK_ONLY");
  return v && *v && strcmp(v, "0") != 0;
}

}  // namespace

int main(int argc, char** argv) {
  Invocation inv;
  const Parsed parsed = parse_command_line(argc, argv, &inv);
  if (!parsed.run) return parsed.status;

  LinkSettings& link = link_settings();
  link.local_port = inv.local_port;
  link.device_port = inv.device_port;
  link.broadcast = inv.broadcast;
  link.time_scale = inv.time_scale;
  link.confine_to_loopback = loopback_only();
  link.on_blocked = on_blocked;

  ConsoleOptions options;
  options.quiet = inv.quiet;
  options.yes = inv.yes;
  console_face_install(options);

  int status = 2;
  {
    ConsoleReport report;
    for (const CommandRun& c : kRuns)
      if (inv.command == c.name) status = c.run(inv, report);
  }
  if (fflush(stdout) != 0 && status == 0) {
    fprintf(stderr, "kavroctl: cannot write the result on standard output\n");
    status = 1;
  }
  return status;
}
