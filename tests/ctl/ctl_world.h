// The world kavroctl is tested in: kavro-sim processes on one free device port, kavroctl (or
// another of the programs) run as a process with its output, its exit status, a terminal
// of its own when asked, and a stop signal sent once its log has said a given text.
#pragma once
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

struct Ran {
  int status = -1;  // the exit code; -1 when it was killed or did not start
  std::string out, err;
};

struct RunOptions {
  std::string dir;               // working directory (empty: the test's own)
  std::string input;             // standard input holds this (empty: /dev/null)
  bool terminal = false;         // standard input and stderr on a pseudo-terminal
  std::string answer;            // typed on that terminal each time a question ends in "[y/N] "
  std::vector<std::string> env;  // NAME=VALUE, beside KAVRO_LOOPBACK_ONLY=1
  std::string stop_after;        // once stderr holds this text, stop_signal is sent
  int stop_signal = SIGINT;
};

// Runs program with args; KAVRO_DEVICE is never inherited.
Ran run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

const std::string& kavroctl_path();

// kavro-sim processes, each with its own arguments (--ip and the rest), all on one device
// port that nobody else holds, and the port below it kept free for a client that needs a
// fixed one (kavrotool-drive).
class Terminals {
 public:
  Terminals() = default;
  ~Terminals();
  Terminals(const Terminals&) = delete;
  Terminals& operator=(const Terminals&) = delete;

  bool start(const std::vector<std::vector<std::string>>& sims);
  // Stops terminal k (its storage is saved) and starts it again with these arguments.
  bool restart(size_t k, const std::vector<std::string>& args);
  void stop_all();

  uint16_t device_port = 0;
  uint16_t spare_local_port = 0;
  // The options that point kavroctl at them: the device port, any local port, broadcasts
  // to 127.255.255.255 and the transport's waits scaled by time_scale.
  std::vector<std::string> options(double time_scale = 0.1) const;

 private:
  bool spawn(uint16_t port, const std::vector<std::string>& args, int* pid);
  std::vector<int> pids_;
  std::vector<std::vector<std::string>> args_;
};

// A fresh empty folder under the test temp folder, removed by the fixture that made it.
std::string fresh_dir(const std::string& name);

std::string read_file(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> lines_of(const std::string& text);
bool has_line(const std::string& text, const std::string& line);
// Whether text has the shape of a shell pattern (*, ?, [0-9], [[] for a bracket), whole.
bool shaped(const std::string& text, const std::string& pattern);
bool has_line_shaped(const std::string& text, const std::string& pattern);
std::vector<std::string> split(const std::string& text, char separator);
bool all_digits(const std::string& text);
