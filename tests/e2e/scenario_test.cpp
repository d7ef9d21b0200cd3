// End-to-end: the kavro-sim program and kavrotool-drive, as a user goes: find the terminal,
// back it up, restore the backup onto it and reset its statistics, all from the window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/drive_run.h"
#include "common/sim_world.h"
#include "resources/backup_ids.h"
#include "resources/kavrotool_ids.h"
#include "resources/lan_ids.h"
#include "resources/reset_ids.h"
#include "resources/restore_ids.h"

namespace {

// kavro-sim running on a free device port for the length of a test.
class SimProcess {
 public:
  // Tries port pairs, the even one for the driver and the odd one above it for the simulator:
  // 40104 with 40105, then 40106 with 40107, up to 40202 with 40203. The lock is held from the
  // first check until the simulator has answered, so another holder of the same lock cannot choose
  // the same pair in between.
  bool start(const std::string& storage) {
    PortChoiceLock lock;  // the one the in-process suites take too
    bool ok = false;
    for (uint16_t port = 40104; port < 40204 && !ok; port += 2) {
      if (!port_free(port) || !port_free(static_cast<uint16_t>(port + 1))) continue;
      ok = spawn(static_cast<uint16_t>(port + 1), storage);
      // Set only after a successful spawn, so both ports stay 0 when no pair worked.
      if (ok) local_port = port;
    }
    return ok;
  }
  // The check on pid matters: kill with -1 would signal every process the user may signal. waitpid
  // then collects the child, so it is gone before the object is.
  ~SimProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  uint16_t local_port = 0, device_port = 0;

 private:
  // Starts the simulator with its standard output on a pipe and waits for its first words. Returns
  // true only when they begin with "ready"; on failure pid is -1 again, so start can try the next
  // pair.
  bool spawn(uint16_t port, const std::string& storage) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::string p = std::to_string(port);
      execl(KAVRO_BINARY_DIR "/sim/kavro-sim", "kavro-sim", "--ip", "127.0.0.1", "--port", p.c_str(), "--storage",
            storage.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl failed. _exit leaves without running the exit handlers or flushing
      // the stdio buffers that the child copied from the test process.
      _exit(127);
    }
    // The parent must give up its own write end, or the read below would never see end of file
    // when the child dies without printing.
    close(out[1]);
    // The buffer is zeroed and the read leaves its last byte alone, so the text is always
    // terminated.
    char buf[64] = {};
    ssize_t n = read(out[0], buf, sizeof buf - 1);  // "ready", or nothing when it failed
    close(out[0]);
    if (n > 0 && std::string(buf).rfind("ready", 0) == 0) {
      device_port = port;
      return true;
    }
    waitpid(pid, nullptr, 0);
    pid = -1;
    return false;
  }
  pid_t pid = -1;
};

std::vector<std::string> drive(const std::string& dir, const SimProcess& sim, const std::string& script) {
  return run_driver(dir, script,
                    "--local-port " + std::to_string(sim.local_port) + " --device-port " +
                        std::to_string(sim.device_port) + " --broadcast 127.255.255.255 --time-scale 0.1")
      .lines;
}

// Compares whole lines, so a message with anything added before or after it does not count.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Scenario, FindBackUpRestoreAndResetATerminal) {
  char tmpl[] = "/tmp/kavro-e2e-XXXXXX";
  // mkdtemp writes the chosen name over the X's, which is why tmpl is an array and not a pointer
  // to a literal.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  SimProcess sim;
  ASSERT_TRUE(sim.start(dir + "/terminal.dat"));

  const std::string backup = dir + "/shop.kvb";
  auto id = [](int control) { return std::to_string(control); };
  // One script runs the whole visit, and its order matters: the address is typed before the pages
  // that need a terminal, the restore reads the file the backup step has just written, and the
  // file line stands before the click that opens the file picker.
  std::vector<std::string> t = drive(dir, sim,
                                     "page 1\n"
                                     "click page " + id(LanId::scan) + "\n"
                                     "type main " + id(MainId::device_ip) + " 127.0.0.1\n"
                                     "page 3\n"
                                     "type page " + id(BackupId::path) + " " + backup + "\n"
                                     "click page " + id(BackupId::start) + "\n"
                                     "page 4\n"
                                     "file " + backup + "\n"
                                     "click page " + id(RestoreId::choose_file) + "\n"
                                     "click page " + id(RestoreId::start) + "\n"
                                     "page 5\n"
                                     "click page " + id(ResetId::select_statistics) + "\n"
                                     "click page " + id(ResetId::stats_items) + "\n"
                                     "click page " + id(ResetId::erase) + "\n"
                                     "close\n");
  EXPECT_TRUE(has(t, "log: mp_scan: 1 devices responded"));
  EXPECT_TRUE(has(t, "info: Backup completed successfully"));
  EXPECT_TRUE(has(t, "pick: Select BACKUP file..: " + backup));
  EXPECT_TRUE(has(t, "info: Restore completed successfully"));
  // Counts lines that begin with "error: ", so an error box fails the test even if the steps after
  // it succeeded.
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("error: ", 0) == 0; }), 0)
      << "no error box on the way";
  EXPECT_EQ(t.back(), "exit: 0");
  // Opened at its end, so tellg gives the size. The file header alone is 8 bytes, so anything
  // larger holds more than that; a file that could not be opened gives -1 and fails too.
  std::ifstream file(backup, std::ios::binary | std::ios::ate);
  EXPECT_GT(static_cast<long>(file.tellg()), 8L) << "the backup holds sections";
  EXPECT_TRUE(has(t, "info: Reset completed successfully"));
  // The error_code form does not throw on a file system error, so trouble in tidying up does not
  // fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
