// Runs kavrotool-drive on a script, as scenario scripts do, and collects its transcript.
#pragma once
#include <string>
#include <vector>

struct Transcript {
  std::vector<std::string> lines;
  int status = -1;  // the driver's exit code
};

// Runs the driver in `dir` (its working directory) on `script` with `options`.
Transcript run_driver(const std::string& dir, const std::string& script, const std::string& options = "");
