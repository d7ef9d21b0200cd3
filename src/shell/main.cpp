// Program entry: read the options, start the toolkit and run the main window, with the
// pages' registry, until it closes.
#include "platform/ui/loop.h"
#include "shell/options.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {
int run_window() { return shell_run(kPageTable); }
}  // namespace

int main(int argc, char** argv) {
  switch (shell_options(argc, argv, stdout, stderr)) {
    case StartOptions::exit_ok: return 0;
    case StartOptions::exit_usage: return 2;
    case StartOptions::run: break;
  }
  return ui_main(argc, argv, run_window);
}
