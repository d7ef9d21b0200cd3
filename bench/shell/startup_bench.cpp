// Measures how long the program takes from its start to the main window shown, and
// how much memory it holds idle with the window open. Prints one line of figures.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "platform/ui/automation.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

double boot_now_ms() {
  timespec t;
  clock_gettime(CLOCK_BOOTTIME, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The process's start in the same clock, from /proc (clock-tick resolution).
double process_start_ms() {
  FILE* f = fopen("/proc/self/stat", "r");
  if (!f) return 0;
  char buf[2048];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* p = strrchr(buf, ')');
  if (!p) return 0;
  unsigned long long start = 0;
  int field = 2;
  for (const char* s = p + 1; *s && field < 22; ++s)
    if (*s == ' ') {
      ++field;
      if (field == 22) start = strtoull(s + 1, nullptr, 10);
    }
  return start * 1000.0 / sysconf(_SC_CLK_TCK);
}

long status_kib(const char* key) {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, key, strlen(key)) == 0) v = strtol(line + strlen(key), nullptr, 10);
  fclose(f);
  return v;
}

double g_main_ms, g_shown_ms;

void on_modal(Dialog* dlg) {
  if (dlg != main_window()) return;
  g_shown_ms = boot_now_ms();
  // Let start-up finish (timer 1, the Welcome redraws), then read the idle figures.
  ui_run_for(1000);
  double start = process_start_ms();
  printf("start_to_shown_ms=%.0f main_to_shown_ms=%.1f idle_rss_kib=%ld peak_rss_kib=%ld platform=%s\n",
         g_shown_ms - start, g_shown_ms - g_main_ms, status_kib("VmRSS:"), status_kib("VmHWM:"),
         ui_platform_name());
  fflush(stdout);
  ui_user_close(dlg);
}

}  // namespace

int main(int argc, char** argv) {
  g_main_ms = boot_now_ms();
  return ui_main(argc, argv, [] {
    static AutomationSeam seam;
    seam.modal_started = on_modal;
    automation_install(&seam);
    return shell_run(kPageTable);
  });
}
