// What the benchmarks that run the program as processes of their own share: a clock, a
// median, kavro-sim and kavrotool-drive started and read as a user's script would, and the
// lock-step client replaying recorded requests.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "lock_step.h"
#include "sim.h"

#ifndef KAVRO_BINARY_DIR
#define KAVRO_BINARY_DIR "."
#endif

inline double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

inline bool port_free(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the processes ----

// kavro-sim on ip:port, once it has said "ready"; -1 when it did not start. Without
// `broadcast` it answers no scan (a terminal of its own); with it, it shares the port's
// broadcasts with other kavro-sim processes, as terminals of one LAN do.
inline pid_t start_sim(uint16_t port, bool full, const char* ip = "127.0.0.1", bool broadcast = false) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(open("/dev/null", O_WRONLY), 2);
    close(out[0]);
    const std::string p = std::to_string(port);
    std::vector<const char*> argv = {"kavro-sim", "--ip", ip, "--port", p.c_str()};
    if (!broadcast) argv.push_back("--no-broadcast");
    if (full) argv.push_back("--full");
    argv.push_back(nullptr);
    execv(KAVRO_BINARY_DIR "/sim/kavro-sim", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(out[1]);
  std::string said;
  char buf[256];
  ssize_t n;
  while (said.find("ready") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0) said.append(buf, n);
  close(out[0]);
  if (said.find("ready") == std::string::npos) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// A clean backup of everything, the file the benchmarks' backups must equal byte for byte:
// kavroctl (a face of its own on the same operations) against the same terminal, before the
// runs. False when it did not write one.
inline bool clean_backup(uint16_t local_port, uint16_t device_port, const std::string& path) {
  remove(path.c_str());
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    setenv("KAVRO_LOOPBACK_ONLY", "1", 1);
    unsetenv("KAVRO_DEVICE");
    const std::string lp = std::to_string(local_port), dp = std::to_string(device_port);
    execl(KAVRO_BINARY_DIR "/tools/ctl/kavroctl", "kavroctl", "--local-port", lp.c_str(), "--device-port", dp.c_str(),
          "--broadcast", "127.255.255.255", "-d", "127.0.0.1", "backup", "-o", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 && !read_file(path).empty();
}

// One session of the driver, run in `dir`. The transcript is read as it comes, each line
// stamped when it arrived; `on_line` sees each one at once (a recording pass clears the
// simulator's log at the script's quiet mark).
struct Session {
  std::vector<std::pair<double, std::string>> lines;
  int status = -1;
};

inline Session run_drive(const std::string& dir, const std::string& script, uint16_t local_port,
                         uint16_t device_port, void (*on_line)(const std::string&) = nullptr) {
  Session s;
  const std::string script_path = dir + "/script.txt";
  {
    std::ofstream f(script_path);
    f << script;
  }
  int out[2];
  if (pipe(out) != 0) return s;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int err = open((dir + "/drive.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    dup2(open("/dev/null", O_RDONLY), 0);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("KAVRO_LOOPBACK_ONLY", "1", 1);
    const std::string lp = std::to_string(local_port), dp = std::to_string(device_port);
    execl(KAVRO_BINARY_DIR "/tools/drive/kavrotool-drive", "kavrotool-drive", "--local-port", lp.c_str(), "--device-port", dp.c_str(), script_path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    const double at = now_s();
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      s.lines.emplace_back(at, pending.substr(0, nl));
      pending.erase(0, nl + 1);
      if (on_line) on_line(s.lines.back().second);
    }
  }
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return s;
}

// Seconds from the "echo: start" line to the first line that begins with `done`; -1 when
// the session did not get there, or showed an error box on the way.
inline double timed(const Session& s, const char* done) {
  double t0 = -1;
  for (const auto& [at, line] : s.lines) {
    if (line == "echo: start") t0 = at;
    else if (t0 >= 0 && line.rfind("error: ", 0) == 0) return -1;
    else if (t0 >= 0 && line.rfind(done, 0) == 0) return at - t0;
  }
  return -1;
}

// Whether the session's link tried a request again.
inline bool retried(const Session& s) {
  for (const auto& line : s.lines)
    if (line.second.find("timeout, retying") != std::string::npos) return true;
  return false;
}

inline void tell_failure(const char* bench, const Session& s, const char* what) {
  fprintf(stderr, "%s: %s did not complete (exit %d); the transcript's last lines:\n", bench, what, s.status);
  for (size_t i = s.lines.size() > 8 ? s.lines.size() - 8 : 0; i < s.lines.size(); ++i)
    fprintf(stderr, "  %s\n", s.lines[i].second.c_str());
}

// The requests sent again one at a time, each waiting for its reply; seconds, or -1 when a
// reply did not come back.
inline double lock_step_seconds(const std::vector<kavrosim::Request>& requests, uint16_t device_port) {
  LockStepClient client(device_port);
  bool whole = true;
  const double t0 = now_s();
  for (const kavrosim::Request& r : requests)
    if (!client.exchange(r.bytes.data(), r.bytes.size(), 2)) whole = false;
  const double seconds = now_s() - t0;
  return whole ? seconds : -1;
}

