// What the Hardware tests page costs while it only waits between ticks: the clock display
// (one read a second) and a running COM loopback test (one exchange every 100 ms), each
// over ten seconds beside a page that runs no timer, as a share of one core.
#include <arpa/inet.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "link/commands.h"
#include "link/link_settings.h"
#include "platform/net/udp.h"
#include "platform/ui/automation.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "resources/diags_ids.h"
#include "resources/kavrotool_ids.h"
#include "shell/shell.h"
#include "sim.h"
#include "bench_window.h"

namespace {

constexpr int kLanPage = 1, kDiagsPage = 8;  // the LAN settings page runs no timer
constexpr int kSeconds = 10;

kavrosim::Simulator g_sim;
int g_result = 1;

uint32_t address(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

bool start_world() {
  for (uint16_t port = 40154; port < 40300; port += 2) {
    int probe = udp_create();
    bool free_port = probe != kUdpNoSocket && udp_bind_any(probe, port);
    udp_close(probe);
    if (!free_port) continue;
    kavrosim::Options options;
    options.port = static_cast<uint16_t>(port + 1);
    options.request_log_limit = 16;
    options.broadcast = false;
    if (!g_sim.start(options)) continue;
    LinkSettings& s = link_settings();
    s.local_port = port;
    s.device_port = options.port;
    s.broadcast = address("127.255.255.255");
    s.confine_to_loopback = true;
    g_sim.set_com_loopback(0, 1, true);
    return true;
  }
  return false;
}

double wall_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// utime + stime of the whole process (the simulator's threads included), in seconds.
double process_cpu_s() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long utime = 0, stime = 0;
  // Fields after the command name: state is field 3, utime 14, stime 15.
  const char* p = stat.c_str() + close + 2;
  for (int field = 3; field < 14 && *p; ++field) p = strchr(p, ' ') ? strchr(p, ' ') + 1 : p + strlen(p);
  if (sscanf(p, "%lu %lu", &utime, &stime) != 2) return 0;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Share {
  double ui_thread, process;  // percent of one core
};

Share measure(int seconds) {
  const double w0 = wall_s(), t0 = thread_cpu_s(), p0 = process_cpu_s();
  ui_run_for(seconds * 1000);
  const double wall = wall_s() - w0;
  return {100.0 * (thread_cpu_s() - t0) / wall, 100.0 * (process_cpu_s() - p0) / wall};
}

// CPU of one COM exchange pair made straight through the link, for comparison: what a
// cycle of two ticks costs before the page does anything with it.
double link_cycle_cpu_us(int cycles) {
  const uint32_t target = address("127.0.0.1");
  uint8_t chunk[32], back[510], count = 0;
  memset(chunk, 0x55, sizeof chunk);
  const double t0 = thread_cpu_s();
  for (int i = 0; i < cycles; ++i) {
    com_send(target, 2, sizeof chunk, chunk);
    com_receive(target, 2, back, &count);
  }
  return 1e6 * (thread_cpu_s() - t0) / cycles;
}

std::string text_of(Dialog* dlg, int id) {
  char buf[64];
  ctl_get_text(dlg, id, buf, sizeof buf);
  return buf;
}

void run_bench() {
  ui_user_type(main_window(), MainId::device_ip, "127.0.0.1");
  ui_user_list_click(main_window(), MainId::tool_list, kLanPage);
  const Share idle = measure(kSeconds);

  ui_user_list_click(main_window(), MainId::tool_list, kDiagsPage);
  Dialog* page = current_page_dialog();
  if (!page) {
    fprintf(stderr, "diags_idle_bench: the Hardware tests page did not open\n");
    return;
  }
  const Share clock = measure(kSeconds);
  const std::string shown = text_of(page, DiagsId::clock_display);

  ui_user_click(page, DiagsId::com_button[0]);
  const unsigned long rx0 = std::stoul(text_of(page, DiagsId::com_rx[0]));
  const Share com = measure(kSeconds);
  const unsigned long rx = std::stoul(text_of(page, DiagsId::com_rx[0])) - rx0;
  ui_user_click(page, DiagsId::com_button[0]);
  const double link_us = link_cycle_cpu_us(200);

  printf("over %d s each, percent of one core (UI thread / whole process with the simulator):\n", kSeconds);
  printf("  LAN settings page, no timers      %5.2f %% / %5.2f %%\n", idle.ui_thread, idle.process);
  printf("  Hardware tests, clock display     %5.2f %% / %5.2f %%   (clock shows \"%s\")\n", clock.ui_thread,
         clock.process, shown.c_str());
  printf("  Hardware tests, COM1 loopback     %5.2f %% / %5.2f %%   (%lu bytes came back, %.1f cycles/s)\n",
         com.ui_thread, com.process, rx, rx / 32.0 / kSeconds);
  printf("  link alone: one send and one receive cost %.0f us of CPU (%.2f %% of a core at 5 cycles/s)\n",
         link_us, link_us * 5 / 1e4);
  printf("target: clock display and COM test under 1 %% of a core\n");
  g_result = clock.ui_thread < 1.0 && com.ui_thread < 1.0 && rx > 0 ? 0 : 1;
}

int answer_box(BoxKind, const char*, const char*) { return 1; }

int run_in_toolkit() {
  if (!start_world()) {
    fprintf(stderr, "diags_idle_bench: no free port pair for the simulated terminal\n");
    return 1;
  }
  static AutomationSeam seam;
  seam.message_box = answer_box;
  run_in_main_window(seam, run_bench);
  return g_result;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return ui_main(argc, argv, run_in_toolkit);
}
