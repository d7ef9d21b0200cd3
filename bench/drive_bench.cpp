// A scripted session as a user runs one: kavrotool-drive in a process of its own against
// kavro-sim in another, backing up, restoring and resetting the demo and the --full terminal,
// each operation timed from the transcript (from the script's echo just before the click to
// the box that ends it) beside a lock-step client that sends the very requests the operation
// made to the same kavro-sim process in the same run; and the 10,000-row CSV parse through
// the driver beside the Database imports page parsing the same file in-process.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_processes.h"

#ifndef KAVRO_SOURCE_DIR
#define KAVRO_SOURCE_DIR "."
#endif

namespace {

constexpr const char* kImportBench = KAVRO_BINARY_DIR "/bench/import_bench";

// A demo operation lasts some 15 ms, so one wake-up of the machine moves a run's figure by a
// tenth: it gets more runs.
constexpr int kRunsDemo = 21, kRunsFull = 5, kRunsCsv = 7;
constexpr int kCsvRows = 10000;

int g_runs = 0;          // runs of each operation from the command line; 0: as above
const char* g_operation = nullptr;  // backup, restore or reset from the command line; null: all
bool g_verbose = false;  // -v: every run's figures on stderr
uint16_t g_port_base = 47600;
std::string g_dir;

// ---- the operations ----

// Each script sets the page up, marks the quiet moment in which the recording pass clears the
// simulator's log, lets the window settle (painted, as it has long been by the time a person
// clicks), then echoes the start mark just before the click that runs the operation.
struct Operation {
  const char* key;  // as the command line names it
  const char* name;
  const char* setup;  // %s: the backup file's path
  const char* click;
  const char* done;
};

const Operation kOperations[] = {
    {"backup", "backup, everything", "page 3\ntype page 1009 %s\nclick page 1012\nclick page 1013\n", "click page 1008",
     "info: Backup completed successfully"},
    {"restore", "restore of that file", "page 4\nfile %s\nclick page 1033\nclick page 1012\nclick page 1013\n",
     "click page 1034", "info: Restore completed successfully"},
    {"reset", "statistics reset All", "page 5\nclick page 1013\n", "click page 1035", "info: Reset completed successfully"},
};

std::string script_of(const Operation& op, const std::string& file) {
  char setup[512];
  snprintf(setup, sizeof setup, op.setup, file.c_str());
  return std::string("type main 1003 127.0.0.1\n") + setup + "echo quiet\nwait 200\necho start\n" + op.click +
         "\necho end\n";
}

kavrosim::Simulator* g_recorder = nullptr;

void clear_at_quiet(const std::string& line) {
  if (line == "echo: quiet") g_recorder->clear_requests(0);
}

struct Ports {
  uint16_t sim_local, sim_device;            // the driver and the kavro-sim process
  uint16_t recorder_local, recorder_device;  // the driver and the recording simulator
};

bool find_ports(Ports* p) {
  for (uint16_t base = g_port_base; base < g_port_base + 200; base += 4) {
    bool all = true;
    for (uint16_t k = 0; k < 4 && all; ++k) all = port_free(static_cast<uint16_t>(base + k));
    if (!all) continue;
    *p = {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)};
    return true;
  }
  return false;
}

double g_lowest = 1e9;
bool g_ok = true;

// One terminal: every operation recorded once against a simulator inside this process (it
// keeps each datagram whole; the requests of a terminal in the same state are the same), then
// timed `runs` times against the kavro-sim process, the lock-step client replaying the
// recorded requests to that process just before and just after each run.
void bench_terminal(const char* name, bool full, int runs) {
  Ports ports;
  if (!find_ports(&ports)) {
    fprintf(stderr, "drive_bench: no four free ports from %u\n", g_port_base);
    g_ok = false;
    return;
  }
  kavrosim::Simulator recorder;
  kavrosim::Options o;
  o.port = ports.recorder_device;
  o.full = full;
  o.broadcast = false;
  if (!recorder.start(o)) {
    fprintf(stderr, "drive_bench: the recording %s terminal did not start\n", name);
    g_ok = false;
    return;
  }
  g_recorder = &recorder;
  const pid_t sim = start_sim(ports.sim_device, full);
  if (sim < 0) {
    fprintf(stderr, "drive_bench: kavro-sim (%s) did not start\n", name);
    g_ok = false;
    return;
  }
  const std::string file = g_dir + "/bench.kvb";
  // Every backup's file must be this one byte for byte, and so must the terminal's backup
  // after the restores of it.
  const std::string clean = g_dir + "/clean.kvb";
  if (!clean_backup(ports.sim_local, ports.sim_device, clean)) {
    fprintf(stderr, "drive_bench: kavroctl made no clean backup of the %s terminal\n", name);
    g_ok = false;
    stop(sim);
    recorder.stop();
    g_recorder = nullptr;
    return;
  }
  const std::string clean_bytes = read_file(clean);
  for (const Operation& op : kOperations) {
    // A backup starts without the file (an existing one is asked about); the restore reads the
    // file the backups left.
    const bool backup = &op == &kOperations[0];
    // A restore alone still needs its file, and the terminal's statistics a reset clears.
    const bool wanted = !g_operation || strcmp(op.key, g_operation) == 0 ||
                        (backup && strcmp(g_operation, "restore") == 0);
    if (!wanted) continue;
    if (backup) remove(file.c_str());
    // A machine busy elsewhere can hold a reply past its try: a recording with retries in it
    // is made again (three times at most), as the client would replay them.
    std::vector<kavrosim::Request> requests;
    bool recorded = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (backup) remove(file.c_str());
      const Session rec = run_drive(g_dir, script_of(op, file), ports.recorder_local, ports.recorder_device,
                                    clear_at_quiet);
      if (timed(rec, op.done) < 0 || recorder.requests(0).empty()) {
        tell_failure("drive_bench", rec, (std::string(op.name) + " (recording)").c_str());
        break;
      }
      if (!recorded || recorder.requests(0).size() < requests.size()) requests = recorder.requests(0);
      recorded = true;
      if (!retried(rec)) break;
    }
    if (!recorded) {
      g_ok = false;
      continue;
    }
    if (g_operation && strcmp(op.key, g_operation) != 0) continue;
    std::vector<double> tool, client, ratio;
    int same_files = 0;  // backups byte for byte the clean one
    double before = lock_step_seconds(requests, ports.sim_device);
    bool whole = before > 0;
    for (int run = 0; run < runs; ++run) {
      if (backup) remove(file.c_str());
      const Session s = run_drive(g_dir, script_of(op, file), ports.sim_local, ports.sim_device);
      const double seconds = timed(s, op.done);
      const double after = lock_step_seconds(requests, ports.sim_device);
      if (seconds < 0 || s.status != 0) {
        tell_failure("drive_bench", s, op.name);
        g_ok = false;
        break;
      }
      whole = whole && after > 0;
      if (backup) {
        if (read_file(file) == clean_bytes) {
          ++same_files;
        } else {
          fprintf(stderr, "drive_bench: %s backup, run %d: the file differs from the clean backup\n", name, run);
          g_ok = false;
        }
      }
      // The client's runs just before and just after are averaged, so that a busy spell of the
      // machine weighs on both sides of the ratio alike.
      const double lock_step = (before + after) / 2;
      tool.push_back(static_cast<double>(requests.size()) / seconds);
      client.push_back(static_cast<double>(requests.size()) / lock_step);
      ratio.push_back(lock_step / seconds);
      if (g_verbose)
        fprintf(stderr, "%s %s, run %d: drive %.2f ms, lock-step %.2f ms, ratio %.3f\n", name, op.name, run,
                seconds * 1e3, lock_step * 1e3, ratio.back());
      before = after;
    }
    if (ratio.empty()) continue;
    std::string files;
    if (backup) {
      files = "  " + std::to_string(same_files) + "/" + std::to_string(ratio.size()) + " files as the clean backup";
    } else if (strcmp(op.key, "restore") == 0) {
      // The terminal holds what it held before the restores of its own backup.
      const std::string after = g_dir + "/after-restore.kvb";
      const bool same = clean_backup(ports.sim_local, ports.sim_device, after) && read_file(after) == clean_bytes;
      files = same ? "  terminal's backup after them as the clean one" : "  terminal's backup after them DIFFERS";
      if (!same) g_ok = false;
      remove(after.c_str());
    }
    if (!whole) {
      fprintf(stderr, "drive_bench: the lock-step client lost replies (%s %s)\n", name, op.name);
      g_ok = false;
    }
    printf("%-5s %-22s %7zu exchanges  drive %6.1f k/s  lock-step %6.1f k/s  ratio %.2f  (%zu runs, %.2f-%.2f)%s\n",
           name, op.name, requests.size(), median(tool) / 1000, median(client) / 1000, median(ratio), ratio.size(),
           *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()), files.c_str());
    fflush(stdout);
    g_lowest = std::min(g_lowest, median(ratio));
  }
  stop(sim);
  recorder.stop();
  g_recorder = nullptr;
  remove(file.c_str());
  remove(clean.c_str());
}

// ---- the CSV parse ----

// The page's in-process parses as import_bench --parse measures them: the first of its process
// (as the driver's one parse is) and the median of its seven; false when it gave none.
bool in_process_parse_ms(double* first, double* med) {
  FILE* p = popen((std::string("'") + kImportBench + "' --parse 2>/dev/null").c_str(), "r");
  if (!p) return false;
  *first = *med = -1;
  char line[512];
  double ms;
  while (fgets(line, sizeof line, p)) {
    if (*first < 0 && sscanf(line, "parse run 1: page %lf ms", &ms) == 1) *first = ms;
    if (sscanf(line, "parse median: page %lf ms", &ms) == 1) *med = ms;
  }
  pclose(p);
  return *first > 0 && *med > 0;
}

void bench_csv(int runs) {
  const std::string csv = g_dir + "/items.csv";
  const std::string make = "python3 '" KAVRO_SOURCE_DIR "/tests/fixtures/csv/make_fixtures.py' --bench " +
                           std::to_string(kCsvRows) + " '" + csv + "'";
  if (system(make.c_str()) != 0) {
    fprintf(stderr, "drive_bench: could not write the CSV file\n");
    g_ok = false;
    return;
  }
  Ports ports;
  if (!find_ports(&ports)) {
    g_ok = false;
    return;
  }
  // The page needs no terminal to parse, but the window has one to talk to, as a person's has.
  const pid_t sim = start_sim(ports.sim_device, false);
  const std::string script = "type main 1003 127.0.0.1\npage 6\nfile " + csv +
                             "\necho quiet\nwait 200\necho start\nclick page 1039\necho end\n";
  const char* done = "info: Import file parsed, check preview and then press the UPDATE button";
  // In-process before and after the driver's runs, as the lock-step client is.
  double first_before = 0, median_before = 0, first_after = 0, median_after = 0;
  const bool inside_before = in_process_parse_ms(&first_before, &median_before);
  std::vector<double> drive;
  for (int run = 0; run < runs; ++run) {
    const Session s = run_drive(g_dir, script, ports.sim_local, ports.sim_device);
    const double seconds = timed(s, done);
    if (seconds < 0) {
      tell_failure("drive_bench", s, "the CSV parse");
      g_ok = false;
      break;
    }
    drive.push_back(seconds * 1e3);
    if (g_verbose) fprintf(stderr, "csv parse, run %d: drive %.1f ms\n", run, drive.back());
  }
  const bool inside_after = in_process_parse_ms(&first_after, &median_after);
  stop(sim);
  remove(csv.c_str());
  if (drive.empty() || !inside_before || !inside_after) {
    if (!inside_before || !inside_after) fprintf(stderr, "drive_bench: import_bench --parse gave no figure\n");
    g_ok = false;
    return;
  }
  // Each driver session parses once, in a process just started: the like of it in-process is
  // the page's first parse; the median of seven is the page warmed up by the six before.
  const double first = (first_before + first_after) / 2, warmed = (median_before + median_after) / 2;
  printf("csv   %d-row parse            drive %6.1f ms  in-process page: first parse %6.1f ms, ratio %.2f;"
         " median of 7 %6.1f ms, ratio %.2f  (%zu runs)\n",
         kCsvRows, median(drive), first, first / median(drive), warmed, warmed / median(drive), drive.size());
  fflush(stdout);
  g_lowest = std::min(g_lowest, first / median(drive));
}

}  // namespace

// drive_bench [demo|full|csv] [backup|restore|reset] [RUNS] [-v] [--ports BASE]
int main(int argc, char** argv) {
  const char* only = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "demo") || !strcmp(argv[i], "full") || !strcmp(argv[i], "csv")) only = argv[i];
    else if (!strcmp(argv[i], "backup") || !strcmp(argv[i], "restore") || !strcmp(argv[i], "reset"))
      g_operation = argv[i];
    else if (!strcmp(argv[i], "-v")) g_verbose = true;
    else if (!strcmp(argv[i], "--ports") && i + 1 < argc) g_port_base = static_cast<uint16_t>(atoi(argv[++i]));
    else if (atoi(argv[i]) > 0) g_runs = atoi(argv[i]);
    else {
      fprintf(stderr, "usage: drive_bench [demo|full|csv] [backup|restore|reset] [RUNS] [-v] [--ports BASE]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  char dir[] = "/tmp/kavro-drive-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_dir = dir;
  auto runs_or = [](int fallback) { return g_runs > 0 ? g_runs : fallback; };
  printf("kavrotool-drive and kavro-sim as processes of their own; each operation timed from the transcript, a\n"
         "lock-step client sending the same requests to the same kavro-sim before and after each run; medians\n"
         "(load average at the start: %s)\n",
         load_average().c_str());
  fflush(stdout);
  if (!only || !strcmp(only, "demo")) bench_terminal("demo", false, runs_or(kRunsDemo));
  if (!only || !strcmp(only, "full")) bench_terminal("full", true, runs_or(kRunsFull));
  if ((!only && !g_operation) || (only && !strcmp(only, "csv"))) bench_csv(runs_or(kRunsCsv));
  printf("lowest ratio %.2f (goal >= 0.80); load average at the end: %s\n", g_lowest, load_average().c_str());
  (void)!system(("rm -rf '" + g_dir + "'").c_str());
  return g_ok ? 0 : 1;
}
