// Backup of everything, restore of that file and statistics reset "All", each clicked
// through the main window as a user does, against the demo terminal and the full one
// (every area at its maxrecs). Beside each, a lock-step client sends the very requests
// the page made, one at a time, to the same simulated terminal in the same run; the
// ratio of the two rates shows what the program costs on top of the wire.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/link_settings.h"
#include "bench_window.h"
#include "lock_step.h"
#include "platform/net/udp.h"
#include "platform/ui/automation.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "resources/backup_ids.h"
#include "resources/kavrotool_ids.h"
#include "resources/reset_ids.h"
#include "resources/restore_ids.h"
#include "shell/shell.h"
#include "sim.h"

namespace {

// Runs of each operation; the median is reported. A demo operation lasts some 15 ms, so a
// single wake-up of the machine moves one run's figure by a tenth: it gets more runs.
constexpr int kRunsFull = 5, kRunsDemo = 21;
constexpr int kBackupRow = 3, kRestoreRow = 4, kResetRow = 5;  // rows of the tool list

struct Terminal {
  const char* name;
  bool full;
  int runs;
};
constexpr Terminal kTerminals[] = {{"demo", false, kRunsDemo}, {"full", true, kRunsFull}};
const char* g_only = nullptr;  // one terminal's name, from the command line; null: both
int g_runs = 0;                // runs of each operation, from the command line; 0: as above
bool g_verbose = false;        // -v: every run's figures on stderr

int runs_or(int fallback) { return g_runs > 0 ? g_runs : fallback; }

struct Figure {
  std::string terminal, operation;
  size_t exchanges = 0;
  double tool_rate = 0, client_rate = 0, ratio = 0;
  bool ok = true;
};

kavrosim::Simulator* g_sim = nullptr;
uint16_t g_device_port = 0;
std::string g_path;
std::vector<Figure> g_figures;
int g_result = 0;
std::string g_last_info;



int answer_box(BoxKind kind, const char*, const char* text) {
  if (kind == BoxKind::info) g_last_info = text;
  if (kind == BoxKind::error) fprintf(stderr, "transfer_bench: error box: %s\n", text);
  return 1;
}

bool answer_pick(const char*, const char*, const char*, bool, char* out, unsigned size) {
  if (g_path.size() >= size) return false;
  memcpy(out, g_path.c_str(), g_path.size() + 1);
  return true;
}

bool start_simulator(uint16_t device_port, bool full) {
  kavrosim::Options options;
  options.port = device_port;
  options.full = full;
  options.broadcast = false;
  g_sim = new kavrosim::Simulator;
  if (g_sim->start(options)) return true;
  delete g_sim;
  g_sim = nullptr;
  return false;
}

// A free port pair for the program and the first terminal; the second terminal takes
// the same device port once the first has gone, so the program's socket stays as it is.
bool start_world() {
  for (uint16_t port = 40154; port < 40400; port += 2) {
    int probe = udp_create();
    bool free_port = probe != kUdpNoSocket && udp_bind_any(probe, port);
    udp_close(probe);
    const bool full = g_only ? strcmp(g_only, "full") == 0 : kTerminals[0].full;
    if (!free_port || !start_simulator(static_cast<uint16_t>(port + 1), full)) continue;
    LinkSettings& s = link_settings();
    s.local_port = port;
    s.device_port = static_cast<uint16_t>(port + 1);
    s.confine_to_loopback = true;
    g_device_port = s.device_port;
    return true;
  }
  return false;
}

// The requests the page just made, sent again one at a time, each waiting for its reply.
double lock_step_rate(const std::vector<kavrosim::Request>& requests, bool* ok) {
  LockStepClient client(g_device_port);
  const double t0 = now_s();
  for (const kavrosim::Request& r : requests)
    if (!client.exchange(r.bytes.data(), r.bytes.size(), 2)) *ok = false;
  return static_cast<double>(requests.size()) / (now_s() - t0);
}

void set_box(Dialog* page, int id, bool on) {
  if (ctl_checked(page, id) != on) ui_user_click(page, id);
}

// One click that runs the whole operation; false unless it ended with `done` in an
// information box. The window first shows the page and its boxes as set, as it has long
// done by the time a person's pointer reaches the button: that painting belongs to the
// clicks before, not to the operation. The pointer rests on the button, as the hand that
// clicks it does.
bool run_click(Dialog* page, int id, const char* done, double* seconds) {
  g_last_info.clear();
  ui_user_point_at(page, id);
  ui_run_for(50);
  const double t0 = now_s();
  ui_user_click(page, id);
  *seconds = now_s() - t0;
  return g_last_info == done;
}

Dialog* open_page(int row) {
  ui_user_list_click(main_window(), MainId::tool_list, row);
  return current_page_dialog();
}

bool backup(double* seconds) {
  Dialog* page = open_page(kBackupRow);
  if (!page) return false;
  remove(g_path.c_str());
  ui_user_type(page, BackupId::path, g_path.c_str());
  ui_user_click(page, BackupId::all_databases);
  ui_user_click(page, BackupId::all_statistics);
  for (int id : {BackupId::configuration, BackupId::devices, BackupId::tables}) set_box(page, id, true);
  return run_click(page, BackupId::start, "Backup completed successfully", seconds);
}

bool restore(double* seconds) {
  Dialog* page = open_page(kRestoreRow);
  if (!page) return false;
  ui_user_click(page, RestoreId::choose_file);
  ui_user_click(page, RestoreId::all_databases);
  ui_user_click(page, RestoreId::all_statistics);
  for (int id : {RestoreId::configuration, RestoreId::devices, RestoreId::tables}) set_box(page, id, true);
  return run_click(page, RestoreId::start, "Restore completed successfully", seconds);
}

bool reset_all(double* seconds) {
  Dialog* page = open_page(kResetRow);
  if (!page) return false;
  ui_user_click(page, ResetId::all_statistics);
  return run_click(page, ResetId::erase, "Reset completed successfully", seconds);
}

void measure(const char* terminal, int runs, const char* operation, bool (*op)(double*)) {
  Figure f;
  f.terminal = terminal;
  f.operation = operation;
  std::vector<double> tool, client, ratio;
  double before = 0;
  for (int run = 0; run < runs; ++run) {
    g_sim->clear_requests(0);
    double seconds = 0;
    if (!op(&seconds)) {
      fprintf(stderr, "transfer_bench: %s on the %s terminal did not complete\n", operation, terminal);
      f.ok = false;
    }
    std::vector<kavrosim::Request> requests = g_sim->requests(0);
    f.exchanges = requests.size();
    // The client's runs just before and just after the page's are averaged, so that a busy
    // spell of the machine weighs on both sides of the ratio alike.
    ui_run_for(50);  // the client, too, starts from a window that has been idle a moment
    const double after = lock_step_rate(requests, &f.ok);
    tool.push_back(static_cast<double>(requests.size()) / seconds);
    client.push_back(run == 0 ? after : (before + after) / 2);
    ratio.push_back(tool.back() / client.back());
    if (g_verbose)
      fprintf(stderr, "%s %s, run %d: tool %.2f ms, lock-step %.2f ms, ratio %.3f\n", terminal, operation, run,
              seconds * 1e3, static_cast<double>(requests.size()) / client.back() * 1e3, ratio.back());
    before = after;
  }
  f.tool_rate = median(tool);
  f.client_rate = median(client);
  f.ratio = median(ratio);
  if (!f.ok) g_result = 1;
  printf("%-5s %-22s %7zu exchanges  tool %6.1f k/s  lock-step %6.1f k/s  ratio %.2f\n", terminal, operation,
         f.exchanges, f.tool_rate / 1000, f.client_rate / 1000, f.ratio);
  fflush(stdout);
  g_figures.push_back(f);
}

void run_bench() {
  ui_user_type(main_window(), MainId::device_ip, "127.0.0.1");
  for (const Terminal& t : kTerminals) {
    if (g_only && strcmp(g_only, t.name) != 0) continue;
    if (!g_sim && !start_simulator(g_device_port, t.full)) {
      fprintf(stderr, "transfer_bench: the %s terminal did not start\n", t.name);
      g_result = 1;
      break;
    }
    const int runs = runs_or(t.runs);
    measure(t.name, runs, "backup, everything", backup);
    measure(t.name, runs, "restore of that file", restore);
    measure(t.name, runs, "statistics reset All", reset_all);
    delete g_sim;
    g_sim = nullptr;
  }
}

int run_in_toolkit() {
  if (!start_world()) {
    fprintf(stderr, "transfer_bench: no free port pair for the simulated terminal\n");
    return 1;
  }
  char dir[] = "/tmp/kavro-transfer-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_path = std::string(dir) + "/bench.kvb";
  static AutomationSeam seam;
  seam.message_box = answer_box;
  seam.pick = answer_pick;
  printf("each operation %d times (full terminal: %d) through the main window; a lock-step client sends\n"
         "the same requests to the same simulated terminal before and after each; medians of the rates and ratios\n",
         runs_or(kRunsDemo), runs_or(kRunsFull));
  run_in_main_window(seam, run_bench);
  double worst = 1e9;
  for (const Figure& f : g_figures) worst = std::min(worst, f.ratio);
  printf("lowest ratio %.2f (goal >= 0.80)\n", worst);
  remove(g_path.c_str());
  rmdir(dir);
  return g_result;
}

}  // namespace

// transfer_bench [demo|full] [RUNS] [-v]: one terminal only, every operation RUNS times,
// every run's figures.
int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "demo") == 0 || strcmp(argv[i], "full") == 0) g_only = argv[i];
    else if (strcmp(argv[i], "-v") == 0) g_verbose = true;
    else if (atoi(argv[i]) > 0) g_runs = atoi(argv[i]);
  }
  return ui_main(argc, argv, run_in_toolkit);
}
