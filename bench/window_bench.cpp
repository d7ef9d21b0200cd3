// The real window as a person runs it: kavrotool under Xvfb, the backup of the --full terminal
// (kavro-sim, a process of its own) started from the keyboard as a person would (Down three
// times to the Backup page, Shift+Tab to Start backup, Space), timed from the key to the
// finished file, with a lock-step client sending the same requests to the same kavro-sim just
// before and just after each run. Everything runs in a network namespace of its own where the
// machine allows one (loopback only), and kavrotool always with --device-ip 127.0.0.1 and
// KAVRO_LOOPBACK_ONLY=1.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_processes.h"

namespace {

constexpr const char* kTool = KAVRO_BINARY_DIR "/src/kavrotool";
constexpr uint16_t kToolPort = 39204, kDevicePort = 39205;  // the window's own, fixed
constexpr int kRuns = 5;
constexpr double kBackupLimitS = 300;

int g_runs = kRuns;
bool g_with_drive = false;  // --drive: kavrotool-drive's backup in each run too
bool g_verbose = false;
std::string g_dir, g_display;
uint16_t g_record_port = 47700;

// Runs a shell command with the bench's display; its first line of output.
std::string shell_line(const std::string& command) {
  FILE* p = popen(("DISPLAY=" + g_display + " " + command + " 2>/dev/null").c_str(), "r");
  if (!p) return "";
  char line[256] = "";
  if (!fgets(line, sizeof line, p)) line[0] = 0;
  while (fgetc(p) != EOF) {
  }
  pclose(p);
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

bool xdotool(const std::string& args) {
  return system(("DISPLAY=" + g_display + " xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

void pause_s(double seconds) {
  const double end = now_s() + seconds;
  while (now_s() < end) usleep(2000);
}

// ---- the machinery ----

pid_t g_xvfb = -1;

bool start_xvfb() {
  for (int n = 90; n < 140; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    struct stat st;
    if (stat(socket.c_str(), &st) == 0 || stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0) continue;
    const std::string display = ":" + std::to_string(n);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && stat(socket.c_str(), &st) != 0; ++i) usleep(10000);
    if (stat(socket.c_str(), &st) != 0) {
      stop(pid);
      continue;
    }
    g_xvfb = pid;
    g_display = display;
    return true;
  }
  return false;
}

pid_t start_tool() {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(g_dir.c_str()) != 0) _exit(127);
    const int log = open((g_dir + "/kavrotool.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(log, 1), dup2(log, 2);
    dup2(open("/dev/null", O_RDONLY), 0);
    setenv("DISPLAY", g_display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("KAVRO_LOOPBACK_ONLY", "1", 1);
    execl(kTool, "kavrotool", "--device-ip", "127.0.0.1", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The main window's id once it is on screen; empty after ten seconds without it.
std::string window_of_tool() {
  for (int i = 0; i < 200; ++i) {
    const std::string id = shell_line("xdotool search --onlyvisible --class kavrotool");
    if (!id.empty()) return id;
    usleep(50000);
  }
  return "";
}

void remove_backups() { (void)!system(("rm -f '" + g_dir + "'/*.kvb '" + g_dir + "'/*.tmp").c_str()); }

// Seconds from just before the Space key to the backup file's arrival under its own name (the
// run writes a .tmp and renames it when done), its bytes in *file; -1 when it did not come.
double backup_by_keyboard(std::string* file) {
  remove_backups();
  const pid_t tool = start_tool();
  const std::string window = window_of_tool();
  double seconds = -1;
  if (window.empty()) {
    fprintf(stderr, "window_bench: the main window did not show (see %s/kavrotool.log)\n", g_dir.c_str());
  } else {
    // As a person sees it: the window shown and at rest, the keys a moment apart.
    pause_s(1.5);
    xdotool("windowfocus --sync " + window);
    xdotool("key --delay 0 Down");
    xdotool("key --delay 0 Down");
    xdotool("key --delay 0 Down");
    pause_s(0.8);  // the Backup page opens and proposes its file name
    xdotool("key --delay 0 shift+Tab");
    pause_s(0.3);
    const int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, g_dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    const double t0 = now_s();
    xdotool("key --delay 0 space");
    alignas(inotify_event) char buf[4096];
    while (seconds < 0 && now_s() - t0 < kBackupLimitS) {
      pollfd p{watch, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      const double at = now_s();
      const ssize_t n = read(watch, buf, sizeof buf);
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
        const size_t len = e->len ? strlen(e->name) : 0;
        if (len > 4 && strcmp(e->name + len - 4, ".kvb") == 0) {
          seconds = at - t0;
          *file = read_file(g_dir + "/" + e->name);
        }
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    close(watch);
    if (seconds < 0) fprintf(stderr, "window_bench: no backup file within %.0f s\n", kBackupLimitS);
  }
  stop(tool);
  return seconds;
}

const char* kBackupScript =
    "type main 1003 127.0.0.1\npage 3\ntype page 1009 %s\nclick page 1012\nclick page 1013\n"
    "echo quiet\nwait 200\necho start\nclick page 1008\necho end\n";
const char* kBackupDone = "info: Backup completed successfully";

std::string backup_script() {
  char script[512];
  snprintf(script, sizeof script, kBackupScript, (g_dir + "/drive.kvb").c_str());
  return script;
}

kavrosim::Simulator* g_recorder = nullptr;
void clear_at_quiet(const std::string& line) {
  if (line == "echo: quiet") g_recorder->clear_requests(0);
}

// The requests of the backup, as kavrotool-drive makes them against a --full terminal in this
// process (which keeps each datagram whole); the window's Backup page makes the same.
bool record(std::vector<kavrosim::Request>* requests) {
  uint16_t local = 0;
  for (uint16_t p = g_record_port; p < g_record_port + 100 && !local; p += 2)
    if (port_free(p) && port_free(static_cast<uint16_t>(p + 1))) local = p;
  kavrosim::Simulator recorder;
  kavrosim::Options o;
  o.port = static_cast<uint16_t>(local + 1);
  o.full = true;
  o.broadcast = false;
  if (!local || !recorder.start(o)) return false;
  g_recorder = &recorder;
  for (int attempt = 0; attempt < 3; ++attempt) {
    remove((g_dir + "/drive.kvb").c_str());
    const Session s = run_drive(g_dir, backup_script(), local, o.port, clear_at_quiet);
    if (timed(s, kBackupDone) < 0) {
      tell_failure("window_bench", s, "the recording backup");
      break;
    }
    if (requests->empty() || recorder.requests(0).size() < requests->size()) *requests = recorder.requests(0);
    if (!retried(s)) break;
  }
  recorder.stop();
  g_recorder = nullptr;
  return !requests->empty();
}

// Once, as root where unshare exists: the rest runs again in a network namespace of its own.
void into_own_network(int argc, char** argv) {
  if (getenv("KAVRO_BENCH_OWN_NETWORK") || geteuid() != 0 || system("command -v unshare >/dev/null 2>&1") != 0) return;
  setenv("KAVRO_BENCH_OWN_NETWORK", "1", 1);
  std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("-n"), const_cast<char*>("sh"),
                             const_cast<char*>("-c"), const_cast<char*>("ip link set lo up && exec \"$0\" \"$@\"")};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("unshare", args.data());
  unsetenv("KAVRO_BENCH_OWN_NETWORK");  // no unshare after all: loopback-only settings still hold
}

}  // namespace

// window_bench [RUNS] [--drive] [-v]
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--drive")) g_with_drive = true;
    else if (!strcmp(argv[i], "-v")) g_verbose = true;
    else if (atoi(argv[i]) > 0) g_runs = atoi(argv[i]);
    else {
      fprintf(stderr, "usage: window_bench [RUNS] [--drive] [-v]\n");
      return 2;
    }
  }
  into_own_network(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  if (system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0) {
    fprintf(stderr, "window_bench: needs Xvfb and xdotool (apt-get install xvfb xdotool)\n");
    return 2;
  }
  if (!port_free(kToolPort) || !port_free(kDevicePort)) {
    fprintf(stderr, "window_bench: UDP port %u or %u is taken (a kavrotool or kavro-sim running?)\n", kToolPort,
            kDevicePort);
    return 1;
  }
  char dir[] = "/tmp/kavro-window-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_dir = dir;
  printf("kavrotool under Xvfb, the --full terminal's backup started by keyboard (Down x3, Shift+Tab, Space),\n"
         "timed from the key to the finished file; a lock-step client sends the same requests to the same\n"
         "kavro-sim before and after each run; medians (%s; load average at the start: %s)\n",
         getenv("KAVRO_BENCH_OWN_NETWORK") ? "own network namespace" : "host loopback", load_average().c_str());
  fflush(stdout);
  std::vector<kavrosim::Request> requests;
  bool ok = record(&requests);
  if (!ok) fprintf(stderr, "window_bench: the backup's requests could not be recorded\n");
  const pid_t sim = ok ? start_sim(kDevicePort, true) : -1;
  if (ok && sim < 0) {
    fprintf(stderr, "window_bench: kavro-sim --full did not start\n");
    ok = false;
  }
  if (ok && !start_xvfb()) {
    fprintf(stderr, "window_bench: Xvfb did not start\n");
    ok = false;
  }
  // Every file the window writes must be this one byte for byte.
  const std::string clean_path = g_dir + "/clean.kvb.ref";
  if (ok && !clean_backup(47796, kDevicePort, clean_path)) {
    fprintf(stderr, "window_bench: kavroctl made no clean backup\n");
    ok = false;
  }
  const std::string clean = ok ? read_file(clean_path) : std::string();
  int same_files = 0;
  std::vector<double> window, drive, client, ratio, drive_ratio;
  double before = ok ? lock_step_seconds(requests, kDevicePort) : -1;
  for (int run = 0; ok && run < g_runs; ++run) {
    std::string file;
    const double seconds = backup_by_keyboard(&file);
    if (seconds > 0 && file == clean) ++same_files;
    else if (seconds > 0) fprintf(stderr, "window_bench: run %d: the window's file differs from the clean backup\n", run);
    double drive_s = -1;
    if (g_with_drive) {
      remove((g_dir + "/drive.kvb").c_str());
      const Session s = run_drive(g_dir, backup_script(), 47798, kDevicePort);
      drive_s = timed(s, kBackupDone);
      if (drive_s < 0) tell_failure("window_bench", s, "the driver's backup");
      else if (read_file(g_dir + "/drive.kvb") != clean)
        fprintf(stderr, "window_bench: run %d: the driver's file differs from the clean backup\n", run);
    }
    const double after = lock_step_seconds(requests, kDevicePort);
    if (seconds < 0 || before < 0 || after < 0) {
      if (before < 0 || after < 0) fprintf(stderr, "window_bench: the lock-step client lost replies\n");
      ok = false;
      break;
    }
    const double lock_step = (before + after) / 2;
    window.push_back(seconds);
    client.push_back(lock_step);
    ratio.push_back(lock_step / seconds);
    if (drive_s > 0) {
      drive.push_back(drive_s);
      drive_ratio.push_back(lock_step / drive_s);
    }
    if (g_verbose)
      fprintf(stderr, "run %d: window %.2f s, %s lock-step %.2f s, ratio %.3f\n", run, seconds,
              drive_s > 0 ? ("kavrotool-drive " + std::to_string(drive_s).substr(0, 5) + " s,").c_str() : "",
              lock_step, ratio.back());
    before = after;
  }
  if (!ratio.empty()) {
    printf("full  backup, everything  %7zu exchanges  window %6.1f k/s  lock-step %6.1f k/s  ratio %.2f  (%zu runs, "
           "%.2f-%.2f)  %d/%zu files as the clean backup\n",
           requests.size(), requests.size() / median(window) / 1000, requests.size() / median(client) / 1000,
           median(ratio), ratio.size(), *std::min_element(ratio.begin(), ratio.end()),
           *std::max_element(ratio.begin(), ratio.end()), same_files, ratio.size());
    if (same_files != static_cast<int>(ratio.size())) ok = false;
    if (!drive_ratio.empty())
      printf("      the same backup through kavrotool-drive (offscreen) in the same runs: ratio %.2f\n",
             median(drive_ratio));
    printf("goal >= 0.80; load average at the end: %s\n", load_average().c_str());
  }
  stop(sim);
  stop(g_xvfb);
  (void)!system(("rm -rf '" + g_dir + "'").c_str());
  return ok ? 0 : 1;
}
