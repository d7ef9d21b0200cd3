// Runs kavrotool-drive on a script and collects its transcript.
#include "common/drive_run.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

// Writes the script into dir, runs the driver there through a shell and gathers its standard
// output line by line; status stays -1 when the pipe cannot be opened.
Transcript run_driver(const std::string& dir, const std::string& script, const std::string& options) {
  const std::string path = dir + "/script.txt";
  std::ofstream(path) << script;
  const std::string cmd = "cd " + dir + " && " KAVRO_BINARY_DIR "/tools/drive/kavrotool-drive " + options + " " +
                          path + " 2>/dev/null";
  Transcript run;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return run;
  // A line too long for this buffer would arrive as several entries.
  char buf[70000];
  while (fgets(buf, sizeof buf, p)) {
    std::string line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    run.lines.push_back(line);
  }
  int st = pclose(p);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}
