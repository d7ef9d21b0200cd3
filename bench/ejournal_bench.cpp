// A 2,000-line journal download through the E-Journal page, as a user starts it, beside a
// minimal lock-step client reading the same 250 line blocks (2 x 250 exchanges) from the
// same simulated terminal. The page's rate over the client's shows what the page, its line
// texts and its file cost on top of the link.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/link_settings.h"
#include "bench_window.h"
#include "lock_step.h"
#include "platform/net/udp.h"
#include "platform/ui/automation.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "resources/ejournal_ids.h"
#include "resources/kavrotool_ids.h"
#include "shell/shell.h"
#include "sim.h"

namespace {

constexpr uint32_t kIndexBlock = 0x240000, kLineBlock = 0x240060;
constexpr uint32_t kReports = 4, kLinesPerReport = 500;
constexpr uint32_t kLines = kReports * kLinesPerReport;  // the range: every report
constexpr uint32_t kBlocks = kLines / 8;
constexpr int kRuns = 21;
constexpr int kEJournalPage = 9;

kavrosim::Simulator g_sim;
uint16_t g_device_port = 0;
std::string g_path;
off_t g_file_size = 0;  // what a complete download writes
int g_result = 1;

uint32_t address(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Four Z reports of 500 lines on consecutive days, and their lines of receipt-like text.
void put_journal() {
  std::vector<uint8_t> index(512, 0xFF);
  for (uint32_t k = 0; k < kReports; ++k) {
    uint8_t* r = &index[16 * k];
    put16(r, 0x5AE9);
    put16(r + 2, 100 + k);
    put16(r + 4, (3 + k) | 5 << 5 | 24 << 9);
    put32(r + 6, k * kLinesPerReport);
    put32(r + 10, kLinesPerReport);
    put16(r + 14, 0);
  }
  g_sim.set_block(0, kIndexBlock, index);
  char text[64];
  for (uint32_t b = 0; b < kBlocks; ++b) {
    std::vector<uint8_t> block(512, 0);
    for (uint32_t slot = 0; slot < 8; ++slot) {
      const uint32_t n = b * 8 + slot;
      uint8_t* rec = &block[64 * slot];
      put32(rec, n);
      int len = snprintf(text, sizeof text, "ITEM %04u %-20s %3u x %7u.%02u", n % 7919, "ESPRESSO DOPPIO", 1 + n % 3,
                         n % 900, n % 100);
      if (len > 52) len = 52;
      memcpy(rec + 12, text, len);
      g_file_size += len + 2;
    }
    g_sim.set_block(0, kLineBlock + b, block);
  }
}

bool start_world() {
  for (uint16_t port = 40154; port < 40300; port += 2) {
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
    put_journal();
    return true;
  }
  return false;
}


double lock_step_seconds(int* failures) {
  LockStepClient client(g_device_port);
  const double t0 = now_s();
  for (uint32_t b = 0; b < kBlocks; ++b)
    if (!client.read_block(kLineBlock + b)) ++*failures;
  return now_s() - t0;
}

// The link alone over the same blocks: tells the page's share from the link's.
double read_block_seconds(int* failures) {
  const uint32_t target = address("127.0.0.1");
  static uint8_t block[512];
  const double t0 = now_s();
  for (uint32_t b = 0; b < kBlocks; ++b)
    if (!read_block(target, kLineBlock + b, block)) ++*failures;
  return now_s() - t0;
}

// Opens the page (its index read lists the four reports, first to last chosen) and names
// the output file.
Dialog* open_ejournal_page() {
  ui_user_type(main_window(), MainId::device_ip, "127.0.0.1");
  ui_user_list_click(main_window(), MainId::tool_list, kEJournalPage);
  Dialog* page = current_page_dialog();
  if (!page || list_row_count(page, EJournalId::reports) != static_cast<int>(kReports)) return nullptr;
  ui_user_type(page, EJournalId::file, g_path.c_str());
  return page;
}

double page_download_seconds(Dialog* page, bool* complete) {
  remove(g_path.c_str());
  const double t0 = now_s();
  ui_user_click(page, EJournalId::download);
  const double t = now_s() - t0;
  struct stat st{};
  *complete = stat(g_path.c_str(), &st) == 0 && st.st_size == g_file_size;
  return t;
}


void run_bench() {
  Dialog* page = open_ejournal_page();
  if (!page) {
    fprintf(stderr, "ejournal_bench: the E-Journal page did not list the journal\n");
    return;
  }
  std::vector<double> page_rates, client_rates, link_rates;
  int failures = 0;
  bool all_complete = true;
  for (int run = 0; run < kRuns; ++run) {
    bool complete = false;
    // The three alternate, so that a slow spell of the machine hits them alike, and each
    // starts from a window that has been idle a moment, as a person's click does: the
    // last run's final frame is painted by then, not inside the next one.
    ui_run_for(50);
    page_rates.push_back(2 * kBlocks / page_download_seconds(page, &complete));
    all_complete = all_complete && complete;
    ui_run_for(50);
    client_rates.push_back(2 * kBlocks / lock_step_seconds(&failures));
    ui_run_for(50);
    link_rates.push_back(2 * kBlocks / read_block_seconds(&failures));
  }
  for (int run = 0; run < kRuns; ++run)
    printf("run %2d: E-Journal download %6.0f   lock-step client %6.0f   read_block loop %6.0f exchanges/s   "
           "ratio %.2f\n",
           run + 1, page_rates[run], client_rates[run], link_rates[run], page_rates[run] / client_rates[run]);
  const double page_rate = median(page_rates), client_rate = median(client_rates);
  printf("median over %u lines (%u exchanges): E-Journal download %.0f exchanges/s, lock-step client %.0f "
         "exchanges/s, ratio %.2f (target >= 0.80); read_block loop %.0f exchanges/s\n",
         kLines, 2 * kBlocks, page_rate, client_rate, page_rate / client_rate, median(link_rates));
  if (!all_complete) fprintf(stderr, "ejournal_bench: a journal file was incomplete\n");
  if (failures) fprintf(stderr, "ejournal_bench: %d blocks or replies missing outside the page\n", failures);
  g_result = all_complete && failures == 0 ? 0 : 1;
}

int answer_box(BoxKind, const char*, const char* text) {
  fprintf(stderr, "ejournal_bench: box: %s\n", text);
  return 1;
}

bool open_file(const char*) { return true; }  // the download ends by opening its file

int run_in_toolkit() {
  if (!start_world()) {
    fprintf(stderr, "ejournal_bench: no free port pair for the simulated terminal\n");
    return 1;
  }
  char dir[] = "/tmp/kavro-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_path = std::string(dir) + "/journal.txt";
  static AutomationSeam seam;
  seam.message_box = answer_box;
  seam.open_file = open_file;
  run_in_main_window(seam, run_bench);
  remove(g_path.c_str());
  rmdir(dir);
  return g_result;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return ui_main(argc, argv, run_in_toolkit);
}
