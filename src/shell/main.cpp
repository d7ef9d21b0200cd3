// Program entry: read the options, start the toolkit and run the main window, with the
// pages' registry, until it closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/link_settings.h"
#include "platform/ui/loop.h"
#include "shell/options.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {
int run_window() { return shell_run(kPageTable); }

void tell_blocked(const char* address) { fprintf(stderr, "blocked: %s\n", address); }

// KAVRO_LOOPBACK_ONLY=1 keeps every datagram within 127.0.0.0/8, as kavroctl and the tests
// do: one sent elsewhere is not sent, and said on stderr.
void confine_when_asked() {
  const char* only = getenv("KAVRO_LOOPBACK_ONLY");
  if (!only || !*only || strcmp(only, "0") == 0) return;
  link_settings().confine_to_loopback = true;
  link_settings().on_blocked = tell_blocked;
}
}  // namespace

int main(int argc, char** argv) {
  switch (shell_options(argc, argv, stdout, stderr)) {
    case StartOptions::exit_ok: return 0;
    case StartOptions::exit_usage: return 2;
    case StartOptions::run: break;
  }
  confine_when_asked();
  return ui_main(argc, argv, run_window);
}
