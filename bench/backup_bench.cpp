// A 4,096-block backup through the Backup page, as a user starts it, beside a minimal
// lock-step client reading the same 2 x 4,096 half blocks from the same simulated terminal.
// The page's rate over the client's shows what the page and its file cost on top of the link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/commands.h"
#include "bench_window.h"
#include "lock_step.h"
#include "link/link_settings.h"
#include "platform/net/udp.h"
#include "platform/ui/automation.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "resources/backup_ids.h"
#include "resources/kavrotool_ids.h"
#include "shell/shell.h"
#include "sim.h"

namespace {

// Times three ways of reading the same blocks and reports their rates. main hands run_in_toolkit
// to the toolkit; it brings up the simulated terminal, makes a temporary directory and has
// run_bench called inside the main window's modal run. run_bench fills in the page once, then in
// each run times the page's backup, the lock-step client and a bare read_block loop. It takes no
// arguments and returns nothing, so the port, path and result travel in globals. start_world has
// to come first, because it picks the ports and fills the terminal.
constexpr uint32_t kBlocks = 4096;
constexpr uint32_t kFirstBlock = 0x10000;
constexpr int kRuns = 7;
constexpr int kItemsRecord = 8;  // ITM DB, backup item 0

// The Backup page's controls the run touches.
constexpr int kToolList = MainId::tool_list, kDeviceIp = MainId::device_ip;
constexpr int kPath = BackupId::path, kStart = BackupId::start;
constexpr int kChooseDatabases = BackupId::choose_databases, kChooseStatistics = BackupId::choose_statistics;
constexpr const auto& kDatabaseBoxes = BackupId::database_boxes;
constexpr const auto& kStatisticsBoxes = BackupId::statistics_boxes;
constexpr int kSettingsBoxes[3] = {BackupId::configuration, BackupId::devices, BackupId::tables};

kavrosim::Simulator g_sim;
uint16_t g_device_port = 0;
std::string g_path;
// Starts as failure, so a run that ends before run_bench reaches its verdict, as when the page
// does not open, still exits with 1.
int g_result = 1;

// The result stays in network byte order, as inet_pton stores it.
uint32_t address(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

// Low byte first: 4096 is stored as 00 10. Bits above the sixteenth are dropped.
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A device whose only content is an items database of 4,096 one-record blocks.
std::vector<uint8_t> bench_catalogue() {
  std::vector<uint8_t> c(454, 0);
  c[0] = 0x9E;
  c[1] = 3;
  c[2] = 12;
  put32(&c[14], 0x100);  // configuration span of 0 blocks
  put32(&c[18], 0x100);
  put32(&c[22], 0x208);
  put32(&c[26], 0x210);
  // The table starts at byte 40 with 18 bytes a record, so record 8 begins at 40 + 144 = 184. The
  // buffer's 454 bytes hold 23 such records, and those not written here stay zero.
  uint8_t* r = &c[40 + 18 * kItemsRecord];
  put32(r, kFirstBlock);
  put16(r + 4, kBlocks);
  put16(r + 6, kBlocks);
  r[8] = 1;
  put16(r + 9, 512);
  return c;
}

bool start_world() {
  for (uint16_t port = 39954; port < 40100; port += 2) {
    // Only the even, local port is probed, and it is released at once so that the link can bind it
    // later. The odd port above it is tested by the simulator's own start; if either is taken, the
    // next pair is tried.
    int probe = udp_create();
    bool free_port = probe != kUdpNoSocket && udp_bind_any(probe, port);
    udp_close(probe);
    if (!free_port) continue;
    kavrosim::Options options;
    options.port = static_cast<uint16_t>(port + 1);
    options.blank = true;
    options.request_log_limit = 16;  // the simulator would otherwise keep every datagram
    if (!g_sim.start(options)) continue;
    LinkSettings& s = link_settings();
    s.local_port = port;
    s.device_port = options.port;
    s.broadcast = address("127.255.255.255");
    s.confine_to_loopback = true;
    g_device_port = options.port;
    g_sim.set_catalogue(0, bench_catalogue());
    for (uint32_t b = 0; b < kBlocks; ++b) {
      std::vector<uint8_t> data(512);
      // Neighbouring blocks differ: block 0 begins with 0, block 1 with 7. The pattern repeats
      // after 256 blocks.
      for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(b * 7 + i);
      g_sim.set_block(0, kFirstBlock + b, data);
    }
    return true;
  }
  return false;
}


double lock_step_seconds(int* failures) {
  LockStepClient client(g_device_port);
  const double t0 = now_s();
  for (uint32_t b = 0; b < kBlocks; ++b)
    if (!client.read_block(kFirstBlock + b)) ++*failures;
  return now_s() - t0;
}

// The link alone, as the backup writer calls it: tells the page's share from the link's.
double read_block_seconds(int* failures) {
  const uint32_t target = address("127.0.0.1");
  static uint8_t block[512];
  const double t0 = now_s();
  for (uint32_t b = 0; b < kBlocks; ++b)
    if (!read_block(target, kFirstBlock + b, block)) ++*failures;
  return now_s() - t0;
}

void set_box(Dialog* page, int id, bool on) {
  // A click toggles the box, so it is sent only when the state differs; calling this twice leaves
  // the box as asked.
  if (ctl_checked(page, id) != on) ui_user_click(page, id);
}

// Selects "Choose databases" with only Items, no statistics and no settings.
Dialog* open_backup_page() {
  ui_user_type(main_window(), kDeviceIp, "127.0.0.1");
  ui_user_list_click(main_window(), kToolList, 3);
  Dialog* page = current_page_dialog();
  if (!page) return nullptr;
  ui_user_type(page, kPath, g_path.c_str());
  ui_user_click(page, kChooseDatabases);
  for (int k = 0; k < 14; ++k) set_box(page, kDatabaseBoxes[k], k == 0);
  ui_user_click(page, kChooseStatistics);
  for (int id : kStatisticsBoxes) set_box(page, id, false);
  for (int id : kSettingsBoxes) set_box(page, id, false);
  return page;
}

double page_backup_seconds(Dialog* page, bool* complete) {
  // A file left by the previous run would pass the size check below even if this backup wrote
  // nothing.
  remove(g_path.c_str());
  const double t0 = now_s();
  ui_user_click(page, kStart);
  const double t = now_s() - t0;
  // A complete file is 8 + 16 + 4,096 x 512 = 2,097,176 bytes. Only the size is compared, not the
  // contents.
  struct stat st{};
  *complete = stat(g_path.c_str(), &st) == 0 && st.st_size == 8 + 16 + off_t{kBlocks} * 512;
  return t;
}


void run_bench() {
  Dialog* page = open_backup_page();
  if (!page) {
    fprintf(stderr, "backup_bench: the Backup page did not open\n");
    return;
  }
  std::vector<double> page_rates, client_rates, link_rates;
  int failures = 0;
  bool all_complete = true;
  for (int run = 0; run < kRuns; ++run) {
    bool complete = false;
    // The three alternate, so that a slow spell of the machine hits them alike.
    page_rates.push_back(kBlocks / page_backup_seconds(page, &complete));
    all_complete = all_complete && complete;
    client_rates.push_back(kBlocks / lock_step_seconds(&failures));
    link_rates.push_back(kBlocks / read_block_seconds(&failures));
  }
  for (int run = 0; run < kRuns; ++run)
    printf("run %d: backup page %6.0f   lock-step client %6.0f   read_block loop %6.0f blocks/s   ratio %.2f\n",
           run + 1, page_rates[run], client_rates[run], link_rates[run], page_rates[run] / client_rates[run]);
  // The final ratio divides one median by the other; it is not the median of the ratios printed
  // per run.
  const double page_rate = median(page_rates), client_rate = median(client_rates);
  printf("median: backup page %.0f blocks/s, lock-step client %.0f blocks/s, ratio %.2f (target >= 0.80); "
         "read_block loop %.0f blocks/s\n",
         page_rate, client_rate, page_rate / client_rate, median(link_rates));
  if (!all_complete) fprintf(stderr, "backup_bench: a backup file was incomplete\n");
  if (failures) fprintf(stderr, "backup_bench: %d blocks or replies missing outside the page\n", failures);
  // The 0.80 target is only printed. The exit code depends on complete files and answered reads,
  // so a slow page does not fail the bench.
  g_result = all_complete && failures == 0 ? 0 : 1;
}

int answer_box(BoxKind, const char*, const char*) { return 1; }

int run_in_toolkit() {
  if (!start_world()) {
    fprintf(stderr, "backup_bench: no free port pair for the simulated terminal\n");
    return 1;
  }
  // An array, because mkdtemp writes the chosen name over the X's.
  char dir[] = "/tmp/kavro-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_path = std::string(dir) + "/bench.kvb";
  // Static, because its address is handed to automation_install and must stay valid for as long as
  // the toolkit may use it.
  static AutomationSeam seam;
  seam.message_box = answer_box;
  run_in_main_window(seam, run_bench);
  // rmdir removes only an empty directory, so the last backup goes first.
  remove(g_path.c_str());
  rmdir(dir);
  return g_result;
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the toolkit starts, so that no display is needed; the final 0 keeps a platform the
  // user has already chosen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return ui_main(argc, argv, run_in_toolkit);
}
