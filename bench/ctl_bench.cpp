// kavroctl as a nightly job runs it. One: `kavroctl backup` of the --full simulated terminal,
// beside a lock-step client (a process of its own, as kavroctl is) that sends the very
// requests it made to the same terminal in the same run (goal: at least 0.9 of the client's
// exchange rate). Eight: eight --full terminals, one kavro-sim process each on 127.0.0.2 to
// 127.0.0.9 and one port, found by `backup --all`'s own scan and backed up with --jobs 8 over
// the one socket (goal: the backups, from the scan's end, at most 1.5 times the backup of
// one), every file the same as that terminal's single backup; beside it, what the machine gives
// eight blocking lock-step clients at once against one alone. Lossy: the --full backup with 1 %
// and 5 % of replies lost beside the clean one (goals: 2 and 3 times its time at most), and the
// demo terminal's with every reply 20 ms late beside the lock-step client (goal: 0.95 of it).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_processes.h"

namespace {

constexpr int kTerminals = 8;
int g_runs = 3;

// Runs a program with stdout to out_path (or /dev/null) and stderr to err_path; its exit code.
int run(const std::vector<std::string>& words, const std::string& out_path = "", const std::string& err_path = "") {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.empty() ? "/dev/null" : out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.empty() ? "/dev/null" : err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    dup2(open("/dev/null", O_RDONLY), 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// As run(), with stderr also read as it comes: *seen_at is when `marker` first appeared in it
// (0 when it never did).
int run_marking(const std::vector<std::string>& words, const std::string& out_path, const std::string& err_path,
                const std::string& marker, double* seen_at) {
  *seen_at = 0;
  int err[2];
  if (pipe(err) != 0) return -1;
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(err[1], 2);
    close(err[0]);
    dup2(open("/dev/null", O_RDONLY), 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) {
    said.append(buf, static_cast<size_t>(n));
    if (*seen_at == 0 && said.find(marker) != std::string::npos) *seen_at = now_s();
  }
  close(err[0]);
  std::ofstream(err_path, std::ios::binary) << said;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<std::string> ctl(uint16_t device_port, uint16_t local_port, std::vector<std::string> rest) {
  std::vector<std::string> w = {KAVRO_BINARY_DIR "/tools/ctl/kavroctl", "--device-port", std::to_string(device_port),
                                "--local-port",  std::to_string(local_port), "--broadcast", "127.255.255.255"};
  w.insert(w.end(), rest.begin(), rest.end());
  return w;
}

// ---- one terminal beside the lock-step client ----

// The requests sent again one at a time by a lock-step client in a process of its own, as
// kavroctl is one: each reply then crosses from the simulator's process to another, as
// kavroctl's do. False when a reply did not come back.
bool replay_apart(const std::vector<kavrosim::Request>& requests, uint16_t device, double* seconds) {
  int report[2];
  if (pipe(report) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    LockStepClient lock_step(device);
    bool whole = true;
    const double c0 = now_s();
    for (const kavrosim::Request& q : requests)
      if (!lock_step.exchange(q.bytes.data(), q.bytes.size(), 2)) whole = false;
    const double took[2] = {now_s() - c0, whole ? 1.0 : 0.0};
    (void)!write(report[1], took, sizeof took);
    _exit(0);
  }
  close(report[1]);
  double took[2] = {0, 0};
  const bool read_all = read(report[0], took, sizeof took) == static_cast<ssize_t>(sizeof took);
  close(report[0]);
  waitpid(pid, nullptr, 0);
  *seconds = took[0];
  return read_all && took[1] == 1.0;
}

bool bench_one(const std::string& dir) {
  kavrosim::Simulator sim;
  uint16_t local = 0, device = 0;
  for (uint16_t port = 47300; port < 47400 && !device; port += 2) {
    if (!port_free(port)) continue;
    kavrosim::Options o;
    o.port = static_cast<uint16_t>(port + 1);
    o.full = true;
    o.broadcast = false;
    if (sim.start(o)) local = port, device = o.port;
  }
  if (!device) {
    fprintf(stderr, "ctl_bench: no free port pair for the --full terminal\n");
    return false;
  }
  const std::string file = dir + "/one.kvb";
  std::vector<double> tool, client, ratio, same_process;
  size_t exchanges = 0;
  bool ok = true;
  double before = 0;
  for (int r = 0; r < g_runs; ++r) {
    remove(file.c_str());
    sim.clear_requests(0);
    const double t0 = now_s();
    const int status = run(ctl(device, local, {"-d", "127.0.0.1", "backup", "-o", file}), "", dir + "/one.err");
    const double seconds = now_s() - t0;
    if (status != 0) {
      fprintf(stderr, "ctl_bench: kavroctl backup exited %d (see %s/one.err)\n", status, dir.c_str());
      return false;
    }
    const std::vector<kavrosim::Request> requests = sim.requests(0);
    exchanges = requests.size();
    double replay_s = 0;
    if (!replay_apart(requests, device, &replay_s)) ok = false;
    const double after = static_cast<double>(requests.size()) / replay_s;
    // For reference, the client as the window's benchmarks have it: in the simulator's own
    // process, where a reply never leaves it.
    LockStepClient inside(device);
    const double i0 = now_s();
    for (const kavrosim::Request& q : requests)
      if (!inside.exchange(q.bytes.data(), q.bytes.size(), 2)) ok = false;
    same_process.push_back(static_cast<double>(requests.size()) / (now_s() - i0));
    tool.push_back(static_cast<double>(requests.size()) / seconds);
    // The client's runs just before and after the program's are averaged, so that a busy
    // spell of the machine weighs on both sides of the ratio alike.
    client.push_back(r == 0 ? after : (before + after) / 2);
    ratio.push_back(tool.back() / client.back());
    fprintf(stderr, "one --full terminal, run %d: kavroctl %.2f s, lock-step %.2f s, ratio %.3f\n", r, seconds,
            static_cast<double>(requests.size()) / client.back(), ratio.back());
    before = after;
  }
  printf("one --full terminal: %zu exchanges  kavroctl %.1f k/s  lock-step %.1f k/s  ratio %.2f (goal >= 0.90)%s\n",
         exchanges, median(tool) / 1000, median(client) / 1000, median(ratio), ok ? "" : "  (lock-step lost replies)");
  printf("  (the lock-step client inside the simulator's process: %.1f k/s, kavroctl %.2f of it)\n",
         median(same_process) / 1000, median(tool) / median(same_process));
  sim.stop();
  remove(file.c_str());
  return ok;
}

// ---- real links: replies lost, replies late ----

// A simulator on a free port pair; false when none was free.
bool start_on_free_pair(kavrosim::Simulator& sim, kavrosim::Options o, uint16_t* local, uint16_t* device) {
  for (uint16_t port = 47400; port < 47500; port += 2) {
    if (!port_free(port)) continue;
    o.port = static_cast<uint16_t>(port + 1);
    o.broadcast = false;
    if (sim.start(o)) {
      *local = port;
      *device = o.port;
      return true;
    }
  }
  fprintf(stderr, "ctl_bench: no free port pair\n");
  return false;
}

// One kavroctl backup of everything into `file`; its time, or a negative one when it failed.
double timed_backup(uint16_t device, uint16_t local, const std::string& file, const std::string& err) {
  remove(file.c_str());
  const double t0 = now_s();
  const int status = run(ctl(device, local, {"-d", "127.0.0.1", "backup", "-o", file}), "", err);
  const double seconds = now_s() - t0;
  if (status != 0) {
    fprintf(stderr, "ctl_bench: kavroctl backup exited %d (see %s)\n", status, err.c_str());
    return -1;
  }
  return seconds;
}

// The --full backup with 1 % and 5 % of the replies lost, each beside the clean backup of the
// same run (goals: within 2 and 3 times its time), and the demo terminal's backup with every
// reply 20 ms late beside the lock-step client over the same latency (goal: at least 0.95 of
// its exchange rate); every file as the clean backup.
bool bench_lossy(const std::string& dir) {
  bool ok = true;
  const std::string clean = dir + "/clean.kvb", lossy = dir + "/lossy.kvb", err = dir + "/lossy.err";
  std::vector<double> ratios[2];
  const int drops[2] = {1, 5};
  for (int r = 0; r < g_runs; ++r) {
    kavrosim::Simulator sim;
    uint16_t local = 0, device = 0;
    kavrosim::Options o;
    o.full = true;
    o.request_log_limit = 1;
    if (!start_on_free_pair(sim, o, &local, &device)) return false;
    const double clean_s = timed_backup(device, local, clean, err);
    if (clean_s < 0) return false;
    const std::string want = read_file(clean);
    for (int k = 0; k < 2; ++k) {
      kavrosim::Fault f;
      f.kind = kavrosim::FaultKind::drop_random;
      f.percent = drops[k];
      f.seed = static_cast<uint32_t>(1 + r);
      sim.clear_faults(0);
      sim.add_fault(0, f);
      const double s = timed_backup(device, local, lossy, err);
      sim.clear_faults(0);
      if (s < 0) {
        ok = false;
        continue;
      }
      const bool same = read_file(lossy) == want;
      if (!same) {
        fprintf(stderr, "ctl_bench: run %d: the backup at %d %% loss differs from the clean one\n", r, drops[k]);
        ok = false;
      }
      ratios[k].push_back(s / clean_s);
      fprintf(stderr, "--full terminal, run %d: clean %.2f s, %d %% of replies lost %.2f s, %.2f x%s\n", r, clean_s,
              drops[k], s, s / clean_s, same ? ", the same file" : ", ANOTHER FILE");
    }
    sim.stop();
  }
  printf("--full terminal, replies lost: 1 %% %.2f x the clean backup (goal <= 2), 5 %% %.2f x (goal <= 3)%s\n",
         median(ratios[0]), median(ratios[1]), ok ? ", every file as the clean one" : "  (FAILED: see above)");
  fflush(stdout);

  // 20 ms each way is every reply 20 ms late at the terminal: each exchange then takes the
  // round trip, for the program and the client alike.
  std::vector<double> latency_ratio;
  for (int r = 0; r < g_runs; ++r) {
    kavrosim::Simulator sim;
    uint16_t local = 0, device = 0;
    kavrosim::Options o;
    if (!start_on_free_pair(sim, o, &local, &device)) return false;
    const double clean_s = timed_backup(device, local, clean, err);
    sim.stop();
    kavrosim::Simulator far;
    o.latency_ms = 20;
    uint16_t far_local = 0, far_device = 0;
    if (clean_s < 0 || !start_on_free_pair(far, o, &far_local, &far_device)) return false;
    const double s = timed_backup(far_device, far_local, lossy, err);
    const std::vector<kavrosim::Request> requests = far.requests(0);
    double replay_s = 0;
    const bool whole = replay_apart(requests, far_device, &replay_s);
    far.stop();
    if (s < 0 || !whole) {
      ok = false;
      continue;
    }
    const bool same = read_file(lossy) == read_file(clean);
    if (!same) ok = false;
    const double tool = static_cast<double>(requests.size()) / s, client = static_cast<double>(requests.size()) / replay_s;
    latency_ratio.push_back(tool / client);
    fprintf(stderr, "demo terminal 20 ms away, run %d: %zu exchanges, kavroctl %.2f s, lock-step %.2f s, ratio %.3f%s\n",
            r, requests.size(), s, replay_s, tool / client, same ? ", the same file" : ", ANOTHER FILE");
  }
  printf("demo terminal, every reply 20 ms late: kavroctl %.2f of the lock-step client (goal >= 0.95)%s\n",
         median(latency_ratio), ok ? ", every file as the clean one" : "  (FAILED: see above)");
  remove(clean.c_str());
  remove(lossy.c_str());
  return ok;
}

// ---- eight terminals at once ----

struct Terminal {
  std::string ip;
  pid_t pid = -1;
};

bool spawn_sim(uint16_t port, Terminal& t) {
  t.pid = start_sim(port, true, t.ip.c_str(), true);
  return t.pid > 0;
}

void stop_sims(std::vector<Terminal>& ts) {
  for (Terminal& t : ts)
    if (t.pid > 0) {
      stop(t.pid);
      t.pid = -1;
    }
}

// What the machine gives eight terminals at once: the same number of exchanges as a backup of
// one, block reads by blocking lock-step clients (no program's cost in them), first one
// terminal alone, then all eight at once, each client on a thread and a socket of its own.
// The seconds of one and of eight; false when a reply did not come back.
bool lock_step_apart(const std::vector<Terminal>& ts, size_t count, uint16_t device, size_t exchanges, double* seconds) {
  std::atomic<int> lost{0};
  auto client = [&](size_t k) {
    LockStepClient c(device, ntohl(inet_addr(ts[k].ip.c_str())));
    for (size_t b = 0; b < exchanges / 2; ++b)
      if (!c.read_block(0x10000u + static_cast<uint32_t>(b % 4096))) ++lost;
  };
  const double t0 = now_s();
  std::vector<std::thread> clients;
  for (size_t k = 0; k < count; ++k) clients.emplace_back(client, k);
  for (std::thread& t : clients) t.join();
  *seconds = now_s() - t0;
  return lost == 0;
}

bool bench_eight(const std::string& dir) {
  std::vector<Terminal> ts(kTerminals);
  uint16_t device = 0, local = 0;
  for (uint16_t port = 47401; port < 47499 && !device; port += 2) {
    if (!port_free(port) || !port_free(static_cast<uint16_t>(port - 1))) continue;
    bool all = true;
    for (int k = 0; k < kTerminals && all; ++k) {
      ts[k].ip = "127.0.0." + std::to_string(k + 2);
      all = spawn_sim(port, ts[k]);
    }
    if (all) device = port, local = static_cast<uint16_t>(port - 1);
    else stop_sims(ts);
  }
  if (!device) {
    fprintf(stderr, "ctl_bench: the eight --full terminals did not start\n");
    return false;
  }
  bool ok = true;
  // An item of its own in each, so that a reply handed to the wrong terminal's run shows.
  for (int k = 0; k < kTerminals; ++k) {
    const std::string csv = dir + "/item" + std::to_string(k) + ".csv";
    FILE* f = fopen(csv.c_str(), "w");
    fprintf(f, "Code;Description\n%d;Terminal %s\n", 9000 + k, ts[k].ip.c_str());
    fclose(f);
    if (run(ctl(device, local, {"-d", ts[k].ip, "import", csv, "--keep-stats"})) != 0) {
      fprintf(stderr, "ctl_bench: the import into %s failed\n", ts[k].ip.c_str());
      ok = false;
    }
  }

  // The single backups the files are compared with.
  for (int k = 0; k < kTerminals; ++k)
    if (run(ctl(device, local, {"-d", ts[k].ip, "backup", "-o", dir + "/single-" + ts[k].ip + ".kvb"})) != 0) {
      fprintf(stderr, "ctl_bench: the single backup of %s failed\n", ts[k].ip.c_str());
      ok = false;
    }
  const bool distinct =
      read_file(dir + "/single-" + ts[0].ip + ".kvb") != read_file(dir + "/single-" + ts[1].ip + ".kvb");
  if (!distinct) {
    fprintf(stderr, "ctl_bench: the terminals' backups are alike; the comparison would show nothing\n");
    ok = false;
  }

  // Each run times the backup of one terminal and, right after it, that of all eight, so that
  // both meet the machine as busy as it is then. The scan's sweeps take their fixed time
  // whatever the terminals do, so the ratio counts from the scan's end.
  std::vector<double> ones, alls, scans, ratios, floors;
  constexpr size_t kFullExchanges = 106640;  // as many as a backup of one --full terminal makes
  for (int r = 0; r < g_runs; ++r) {
    double apart_one = 0, apart_all = 0;
    if (!lock_step_apart(ts, 1, device, kFullExchanges, &apart_one) ||
        !lock_step_apart(ts, kTerminals, device, kFullExchanges, &apart_all)) {
      fprintf(stderr, "ctl_bench: run %d: a lock-step client lost replies\n", r);
      ok = false;
    }
    floors.push_back(apart_all / apart_one);
    const std::string one_file = dir + "/one.kvb";
    const std::string& ip = ts[r % kTerminals].ip;
    remove(one_file.c_str());
    const double o0 = now_s();
    if (run(ctl(device, local, {"-d", ip, "backup", "-o", one_file})) != 0) ok = false;
    ones.push_back(now_s() - o0);

    const std::string out = dir + "/all" + std::to_string(r);
    const std::string scanned = "mp_scan: " + std::to_string(kTerminals) + " devices responded";
    double scan_end = 0;
    const double t0 = now_s();
    const int status = run_marking(ctl(device, local, {"--yes", "backup", "--all", out, "--jobs", "8"}),
                                   dir + "/all.out", dir + "/all.err", scanned, &scan_end);
    alls.push_back(now_s() - t0);
    if (scan_end == 0) {
      fprintf(stderr, "ctl_bench: run %d: the scan did not say \"%s\"\n", r, scanned.c_str());
      scan_end = t0;
      ok = false;
    }
    scans.push_back(scan_end - t0);
    ratios.push_back((alls.back() - scans.back()) / ones.back());
    if (status != 0) {
      // Its log is kept for a look at what failed.
      const std::string kept = "/tmp/ctl_bench-all-run" + std::to_string(r) + ".err";
      (void)!system(("cp '" + dir + "/all.err' '" + kept + "'").c_str());
      fprintf(stderr, "ctl_bench: backup --all exited %d (its log: %s):\n%s", status, kept.c_str(),
              read_file(dir + "/all.out").c_str());
      ok = false;
    }
    // Every file the same as that terminal's single backup.
    const std::string said = read_file(dir + "/all.out");
    int same = 0;
    for (int k = 0; k < kTerminals; ++k) {
      const std::string head = ts[k].ip + " ok ";
      const size_t at = said.find(head);
      if (at == std::string::npos) continue;
      const std::string path = said.substr(at + head.size(), said.find('\n', at) - at - head.size());
      const std::string mine = read_file(path);
      const std::string single = dir + "/single-" + ts[k].ip + ".kvb";
      if (!mine.empty() && mine == read_file(single)) {
        ++same;
        continue;
      }
      // A file told as written that is not the terminal's backup: both kept for a look.
      const std::string kept = "/tmp/ctl_bench-differs-run" + std::to_string(r) + "-" + ts[k].ip;
      (void)!system(("cp '" + path + "' '" + kept + ".kvb' && cp '" + single + "' '" + kept + "-single.kvb'").c_str());
      fprintf(stderr, "ctl_bench: run %d: the file of %s differs from its single backup (both kept as %s*.kvb)\n", r,
              ts[k].ip.c_str(), kept.c_str());
    }
    const size_t told = static_cast<size_t>(std::count(said.begin(), said.end(), '\n'));
    if (told != kTerminals) {
      fprintf(stderr, "ctl_bench: run %d: backup --all told %zu terminals, not the %d started:\n%s", r, told,
              kTerminals, said.c_str());
      ok = false;
    }
    if (same != kTerminals) {
      fprintf(stderr, "ctl_bench: run %d: %d of the %d files are the same as their single backups\n", r, same,
              kTerminals);
      ok = false;
    }
    fprintf(stderr, "eight --full terminals, run %d: one %.2f s, all eight %.2f s (scan %.2f s), %.2f x (%d files as "
            "their single backups); lock-step clients: one %.2f s, eight at once %.2f s, %.2f x\n", r, ones.back(),
            alls.back(), scans.back(), ratios.back(), same, apart_one, apart_all, floors.back());
    (void)!system(("rm -rf '" + out + "'").c_str());
  }
  printf("eight --full terminals found by the scan: one %.2f s, all with --jobs 8 %.2f s (the scan %.2f s of it), "
         "backups %.2f x one (goal <= 1.50)%s; eight blocking lock-step clients at once %.2f x one\n",
         median(ones), median(alls), median(scans), median(ratios),
         ok ? ", every file as its single backup" : "  (FAILED: see above)", median(floors));
  stop_sims(ts);
  return ok;
}

}  // namespace

// ctl_bench [one|eight] [RUNS]
int main(int argc, char** argv) {
  bool one = true, eight = true, lossy = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "one") == 0) eight = false;
    else if (strcmp(argv[i], "eight") == 0) one = false;
    else if (strcmp(argv[i], "lossy") == 0) lossy = true, one = eight = false;
    else if (atoi(argv[i]) > 0) g_runs = atoi(argv[i]);
  }
  setenv("KAVRO_LOOPBACK_ONLY", "1", 1);
  unsetenv("KAVRO_DEVICE");
  char dir[] = "/tmp/kavro-ctl-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  printf("kavroctl against --full simulated terminals (%d runs each; medians)\n", g_runs);
  fflush(stdout);
  bool ok = true;
  if (one) ok = bench_one(dir) && ok;
  fflush(stdout);
  if (eight) ok = bench_eight(dir) && ok;
  if (lossy) ok = bench_lossy(dir) && ok;
  (void)!system((std::string("rm -rf '") + dir + "'").c_str());
  return ok ? 0 : 1;
}
