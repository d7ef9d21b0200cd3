// Processes for the kavroctl suites: fork and exec with pipes (or a pseudo-terminal), a
// poll loop that feeds standard input, answers questions and sends the stop signal, and
// kavro-sim processes that say "ready" once they listen.
#include "ctl_world.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/sim_world.h"

// POSIX leaves it to the program to declare this variable; child_env() walks it up to its null
// entry.
extern char** environ;

namespace {

constexpr int kRunSeconds = 240;  // a run that takes longer is killed: the test fails, not hangs

// The pointers lead into the strings of words, so words must stay alive and unchanged until exec
// has used them. The null at the end is what exec stops at.
std::vector<char*> c_strings(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// The caller's own values of the two variables are dropped, so a developer's shell cannot change a
// result. The entries of o.env go last.
std::vector<std::string> child_env(const RunOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("KAVRO_DEVICE=", 0) == 0 || v.rfind("KAVRO_LOOPBACK_ONLY=", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("KAVRO_LOOPBACK_ONLY=1");
  for (const std::string& e : o.env) env.push_back(e);
  return env;
}

// O_NOCTTY keeps the test process from taking the new terminal as its controlling one. The result
// is the master's descriptor, or -1, in which case slave is not set.
int open_pty(std::string* slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  *slave = ptsname(master);
  return master;
}

}  // namespace

const std::string& kavroctl_path() {
  static const std::string path = KAVRO_BINARY_DIR "/tools/ctl/kavroctl";
  return path;
}

Ran run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& o) {
  Ran ran;
  int out[2], err[2] = {-1, -1}, in[2] = {-1, -1};
  if (pipe(out) != 0) return ran;
  std::string slave;
  int master = -1;
  if (o.terminal) {
    master = open_pty(&slave);
    if (master < 0) return ran;
  } else if (pipe(err) != 0) {
    return ran;
  }
  if (!o.terminal && !o.input.empty() && pipe(in) != 0) return ran;

  std::vector<std::string> argv_words = {program};
  argv_words.insert(argv_words.end(), args.begin(), args.end());
  // Words and environment are built before fork, so the child does not have to allocate memory
  // between fork and exec.
  std::vector<std::string> env_words = child_env(o);
  std::vector<char*> argv_c = c_strings(argv_words), env_c = c_strings(env_words);

  const pid_t pid = fork();
  if (pid == 0) {
    if (!o.dir.empty() && chdir(o.dir.c_str()) != 0) _exit(126);
    dup2(out[1], 1);
    if (o.terminal) {
      // A new session has no controlling terminal, so on Linux the pseudo-terminal opened next
      // becomes it, as it would be for a program started by hand.
      setsid();
      const int s = open(slave.c_str(), O_RDWR);
      dup2(s, 0);
      dup2(s, 2);
    } else {
      dup2(err[1], 2);
      if (in[0] >= 0) dup2(in[0], 0);
      else dup2(open("/dev/null", O_RDONLY), 0);
    }
    execve(program.c_str(), argv_c.data(), env_c.data());
    _exit(127);
  }
  // The parent must let go of the write ends. While it held one, the read below would not see the
  // end of the output, and the loop would run on to its deadline.
  close(out[1]);
  if (err[1] >= 0) close(err[1]);
  if (in[0] >= 0) close(in[0]);
  int err_fd = o.terminal ? master : err[0];
  int out_fd = out[0];
  if (in[1] >= 0) {
    (void)!write(in[1], o.input.data(), o.input.size());
    close(in[1]);
  }

  bool stopped = false;
  size_t answered_at = 0;  // stderr up to here has had its question answered
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
  // A descriptor set to -1 has reached its end. The loop runs until both have, so output written
  // just before the program exits is still collected.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd p[2];
    int n = 0;
    if (out_fd >= 0) p[n++] = pollfd{out_fd, POLLIN, 0};
    if (err_fd >= 0) p[n++] = pollfd{err_fd, POLLIN, 0};
    // The 200 ms limit brings the loop round to the deadline check even when the program prints
    // nothing.
    if (poll(p, static_cast<nfds_t>(n), 200) < 0 && errno != EINTR) break;
    for (int k = 0; k < n; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t got = read(p[k].fd, buf, sizeof buf);
      const bool is_out = p[k].fd == out_fd;
      if (got <= 0) {  // a pseudo-terminal's master says EIO once the program has gone
        close(p[k].fd);
        (is_out ? out_fd : err_fd) = -1;
        continue;
      }
      (is_out ? ran.out : ran.err).append(buf, static_cast<size_t>(got));
    }
    // The search covers all of the text so far, not just the last piece, so a marker split over
    // two reads is found. The signal is sent once.
    if (!stopped && !o.stop_after.empty() && ran.err.find(o.stop_after) != std::string::npos) {
      kill(pid, o.stop_signal);
      stopped = true;
    }
    if (o.terminal && !o.answer.empty()) {
      const size_t q = ran.err.find("[y/N] ", answered_at);
      if (q != std::string::npos) {
        const std::string typed = o.answer + "\n";
        (void)!write(master, typed.data(), typed.size());
        // The prompt's ending is 6 characters long. Found at 40, it moves the next search to 46,
        // so one question gets one answer and a later question gets its own.
        answered_at = q + 6;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int st = 0;
  waitpid(pid, &st, 0);
  // A program ended by a signal, the deadline's SIGKILL included, gives -1. Of the exit codes, 126
  // can mean that the folder could not be entered and 127 that the program could not be started.
  ran.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return ran;
}

Terminals::~Terminals() { stop_all(); }

void Terminals::stop_all() {
  for (int& pid : pids_) {
    // Entries already stopped are -1 and must be skipped, as kill with -1 would signal every
    // process the user may signal. This also makes a second call, such as the destructor's after
    // TearDown, harmless.
    if (pid <= 0) continue;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

bool Terminals::spawn(uint16_t port, const std::vector<std::string>& args, int* pid_out) {
  int out[2];
  if (pipe(out) != 0) return false;
  std::vector<std::string> words = {KAVRO_BINARY_DIR "/sim/kavro-sim", "--port", std::to_string(port)};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv_c = c_strings(words);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(out[0]);
    execv(argv_c[0], argv_c.data());
    _exit(127);
  }
  close(out[1]);
  std::string said;
  char buf[256];
  ssize_t n;
  // "ready" once it listens; nothing (its end) when it could not bind.
  while (said.find("ready") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0) said.append(buf, n);
  close(out[0]);
  if (said.find("ready") != std::string::npos) {
    *pid_out = pid;
    return true;
  }
  waitpid(pid, nullptr, 0);
  return false;
}

bool Terminals::start(const std::vector<std::vector<std::string>>& sims) {
  PortChoiceLock lock;  // the one every suite takes while it picks ports
  // Below the ephemeral ports, so that no program's "any free port" can be one of these.
  for (uint16_t port = 31101; port < 31999; port += 2) {
    // Candidates go up in steps of two, so each has its own pair: 31101 with 31100, then 31103
    // with 31102. The lower one is left unused as the spare local port.
    if (!port_free(port) || !port_free(static_cast<uint16_t>(port - 1))) continue;
    bool all = true;
    for (const auto& args : sims) {
      int pid = -1;
      if (!spawn(port, args, &pid)) {
        all = false;
        break;
      }
      // Recorded only once it has said it is ready. If a later simulator fails on this port,
      // stop_all() ends those before it and the whole set starts over on the next pair.
      pids_.push_back(pid);
      args_.push_back(args);
    }
    if (all) {
      device_port = port;
      spare_local_port = static_cast<uint16_t>(port - 1);
      return true;
    }
    stop_all();
    pids_.clear();
    args_.clear();
  }
  return false;
}

bool Terminals::restart(size_t k, const std::vector<std::string>& args) {
  if (k >= pids_.size()) return false;
  if (pids_[k] > 0) {
    kill(pids_[k], SIGTERM);
    // Waiting for the old process to be gone frees its address and port before the new one binds
    // them.
    waitpid(pids_[k], nullptr, 0);
  }
  // Should the spawn fail, the entry stays -1 and stop_all() passes over it.
  pids_[k] = -1;
  args_[k] = args;
  return spawn(device_port, args, &pids_[k]);
}

std::vector<std::string> Terminals::options(double time_scale) const {
  std::ostringstream scale;
  // A stream writes 0.05 as it stands, where std::to_string would give 0.050000.
  scale << time_scale;
  return {"--device-port", std::to_string(device_port), "--local-port", "0", "--broadcast", "127.255.255.255",
          "--time-scale", scale.str()};
}

std::string fresh_dir(const std::string& name) {
  // The process id keeps test programs that run side by side out of each other's folders; within
  // one process the same name gives the same folder, emptied first.
  std::string dir = "/tmp/kavroctl-test-" + std::to_string(getpid()) + "-" + name;
  (void)!system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  return dir;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string; use exists() where the difference
  // matters.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as there.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // A pseudo-terminal turns each line end into CR LF; without the CR the same expected lines fit
    // both kinds of run.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text))
    if (l == line) return true;
  return false;
}

bool shaped(const std::string& text, const std::string& pattern) {
  // The pattern has to cover the whole text, line end included, and with no flags a star also
  // matches slashes.
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

bool has_line_shaped(const std::string& text, const std::string& pattern) {
  for (const std::string& l : lines_of(text))
    if (shaped(l, pattern)) return true;
  return false;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    // Empty fields are kept, so a column keeps its place: two separators in a row give an empty
    // part between them, and an empty text gives one empty part.
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool all_digits(const std::string& text) {
  // The loop alone would accept an empty text, on which the callers' std::stoul would throw.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}
