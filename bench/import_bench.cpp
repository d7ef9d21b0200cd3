// The Database imports page as a user runs it, in one run: a 10,000-row Items CSV (semicolons,
// quoted fields holding separators and doubled quotes, decimal commas) parsed from the click on
// "..." to the parsed box, beside Python's csv.reader reading the same file; then the upload of
// those records with their statistics cleared, beside a minimal lock-step client making the
// same number of exchanges with the same simulated terminal.
#include <arpa/inet.h>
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
#include "resources/import_ids.h"
#include "resources/kavrotool_ids.h"
#include "shell/shell.h"
#include "sim.h"

#ifndef KAVRO_SOURCE_DIR
// This fallback makes the path to make_fixtures.py relative to the working directory, so a build
// that does not define the macro must be run from the top of the source tree.
#define KAVRO_SOURCE_DIR "."
#endif

namespace {

constexpr int kRows = 10000;
constexpr int kRuns = 7;
constexpr int kImportPage = 6;
constexpr const char* kParsedBox =
    "Import file parsed, check preview and then press the UPDATE button to proceed with record upload";
constexpr const char* kImportedBox = "Database successfully imported to device.";

kavrosim::Simulator g_sim;
uint16_t g_device_port = 0;
std::string g_csv;
// Starts as failure: run_bench sets it only at its end, so leaving early because the page did not
// open still gives exit code 1.
int g_result = 1;
bool g_parse_only = false;  // --parse: leave the upload out
// Set by answer_box and read by the timing functions, so the parse and upload times end when the
// box comes up, not when the click returns.
double g_box_at = 0;
std::string g_last_box;



bool start_world() {
  // The even port goes to the program and the odd one above it to the terminal, e.g. 40154 and
  // 40155. When either side cannot have its port the next pair is tried, up to 40298 and 40299.
  for (uint16_t port = 40154; port < 40300; port += 2) {
    int probe = udp_create();
    bool free_port = probe != kUdpNoSocket && udp_bind_any(probe, port);
    udp_close(probe);
    if (!free_port) continue;
    kavrosim::Options options;
    options.port = static_cast<uint16_t>(port + 1);
    options.request_log_limit = 16;
    if (!g_sim.start(options)) continue;
    LinkSettings& s = link_settings();
    s.local_port = port;
    s.device_port = options.port;
    in_addr b{};
    inet_pton(AF_INET, "127.255.255.255", &b);
    s.broadcast = b.s_addr;
    s.confine_to_loopback = true;
    g_device_port = options.port;
    return true;
  }
  return false;
}

// Python's csv.reader over the same file, timed inside Python so that its start-up is left out.
double python_seconds() {
  // The shell takes the script in double quotes, so Python's own strings use single ones; the CSV
  // path arrives as sys.argv[1]. Opening, reading and closing the file all fall inside the printed
  // time.
  std::string cmd = "python3 -c \"import csv,sys,time\n"
                    "t=time.perf_counter()\n"
                    "f=open(sys.argv[1],newline='',encoding='utf-8')\n"
                    "rows=list(csv.reader(f,delimiter=';'))\n"
                    "f.close()\n"
                    "print(time.perf_counter()-t, len(rows))\" '" +
                    g_csv + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  double s = -1;
  int rows = 0;
  // The header counts as a row for csv.reader, so a full read gives 10,001. Another count, or
  // output that does not scan, makes the result -1, which run_bench takes as a failure.
  if (fscanf(p, "%lf %d", &s, &rows) != 2 || rows != kRows + 1) s = -1;
  pclose(p);
  return s;
}

int answer_box(BoxKind, const char*, const char* text) {
  g_box_at = now_s();
  g_last_box = text;
  return 1;
}

bool answer_pick(const char*, const char*, const char*, bool, char* out, unsigned size) {
  snprintf(out, size, "%s", g_csv.c_str());
  return true;
}

// Click on "..." to the parsed box; `painted` adds the repaint of the page that follows.
double parse_seconds(Dialog* page, double* painted) {
  // Without this, the box of the run before would pass for this one's if no new box came up;
  // g_box_at would then be old too, and t below zero.
  g_last_box.clear();
  const double t0 = now_s();
  ui_user_click(page, ImportId::choose_file);
  const double t = g_box_at - t0;
  dialog_repaint(page);
  *painted = now_s() - t0;
  // The right text alone is not enough: the preview must also hold all 10,000 rows, the header not
  // among them.
  if (g_last_box != kParsedBox || list_row_count(page, ImportId::preview) != kRows) return -1;
  return t;
}

// Uploads what the last parse_seconds left on the page, since it picks no file itself, so that
// call must come first. Returns -1 when the last box is not the success text.
double upload_seconds(Dialog* page) {
  g_last_box.clear();
  const double t0 = now_s();
  ui_user_click(page, ImportId::upload);
  const double t = g_box_at - t0;
  return g_last_box == kImportedBox ? t : -1;
}

// The exchanges of one upload: catalogue, two halves per record and map block, two per
// statistics block, the mount.
constexpr int kUploadExchanges = 1 + 2 * ((kRows + 2) / 3) + 2 * 3 + 2 * kRows + 1;

double lock_step_seconds(int* failures) {
  LockStepClient client(g_device_port);
  const double t0 = now_s();
  // kUploadExchanges is 1 + 6,668 + 6 + 20,000 + 1 = 26,676 and a read_block makes two exchanges,
  // so 13,338 blocks match one upload. A reply that never comes costs the client's 2 second
  // timeout, which stays in the time.
  for (int k = 0; k < kUploadExchanges / 2; ++k)
    if (!client.read_block(0x10000u + uint32_t(k))) ++*failures;
  return now_s() - t0;
}

// The link alone, as the upload calls it: tells the page's share from the link's.
double write_block_seconds(int* failures) {
  in_addr a{};
  inet_pton(AF_INET, "127.0.0.1", &a);
  static const uint8_t block[512] = {};
  const double t0 = now_s();
  for (int k = 0; k < kUploadExchanges / 2; ++k)
    if (!write_block(a.s_addr, 0x10000u + uint32_t(k), block)) ++*failures;
  return now_s() - t0;
}

void run_bench() {
  ui_user_type(main_window(), MainId::device_ip, "127.0.0.1");
  ui_user_list_click(main_window(), MainId::tool_list, kImportPage);
  Dialog* page = current_page_dialog();
  if (!page) {
    fprintf(stderr, "import_bench: the Database imports page did not open\n");
    return;
  }
  std::vector<double> ours, painted, python;
  bool ok = true;
  for (int run = 0; run < kRuns; ++run) {
    double p = 0;
    double t = parse_seconds(page, &p);
    double py = python_seconds();
    // One failed run marks the whole bench as failed, yet the loop goes on and its -1 still enters
    // the lists, so the medians mean nothing once ok is false.
    ok = ok && t > 0 && py > 0;
    ours.push_back(t);
    painted.push_back(p);
    python.push_back(py);
    printf("parse run %d: page %.1f ms (painted %.1f ms)   python csv.reader %.1f ms   ratio %.2f\n", run + 1,
           t * 1e3, p * 1e3, py * 1e3, t / py);
  }
  const double ratio = median(ours) / median(python);
  printf("parse median: page %.1f ms (painted %.1f ms), python csv.reader %.1f ms, ratio %.2f (target <= 2.00)\n",
         median(ours) * 1e3, median(painted) * 1e3, median(python) * 1e3, ratio);

  std::vector<double> page_rates, client_rates, link_rates;
  int failures = 0;
  for (int run = 0; run < (g_parse_only ? 0 : 5); ++run) {
    double t = upload_seconds(page);
    ok = ok && t > 0;
    page_rates.push_back(kUploadExchanges / t);
    client_rates.push_back(kUploadExchanges / lock_step_seconds(&failures));
    link_rates.push_back(kUploadExchanges / write_block_seconds(&failures));
    printf("upload run %d: page %.0f exchanges/s (%.2f s)   lock-step client %.0f   write_block loop %.0f   ratio %.2f\n",
           run + 1, page_rates.back(), t, client_rates.back(), link_rates.back(), page_rates.back() / client_rates.back());
  }
  // With --parse no upload ran and the rate lists are empty, so there is no median to take.
  if (!g_parse_only)
    printf("upload median: page %.0f, lock-step client %.0f exchanges/s over %d exchanges, ratio %.2f (target >= 0.80); "
           "write_block loop %.0f\n",
           median(page_rates), median(client_rates), kUploadExchanges, median(page_rates) / median(client_rates),
           median(link_rates));
  if (!ok) fprintf(stderr, "import_bench: a parse or an upload did not complete (last box: %s)\n", g_last_box.c_str());
  if (failures) fprintf(stderr, "import_bench: %d lock-step blocks missing\n", failures);
  // Missing a ratio target does not change the exit code; failed runs and lost blocks do.
  g_result = ok && failures == 0 ? 0 : 1;
}

int run_in_toolkit() {
  if (!start_world()) {
    fprintf(stderr, "import_bench: no free port pair for the simulated terminal\n");
    return 1;
  }
  char dir[] = "/tmp/kavro-import-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_csv = std::string(dir) + "/items.csv";
  std::string make = "python3 '" KAVRO_SOURCE_DIR "/tests/fixtures/csv/make_fixtures.py' --bench " +
                     std::to_string(kRows) + " '" + g_csv + "'";
  if (system(make.c_str()) != 0) {
    fprintf(stderr, "import_bench: could not write the CSV file\n");
    return 1;
  }
  static AutomationSeam seam;
  seam.message_box = answer_box;
  seam.pick = answer_pick;
  run_in_main_window(seam, run_bench);
  remove(g_csv.c_str());
  rmdir(dir);
  return g_result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--parse") == 0) {
    g_parse_only = true;
    // Drops --parse by moving the program name up one place: {bench, --parse, x} becomes {bench,
    // x}, which is what ui_main sees.
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return ui_main(argc, argv, run_in_toolkit);
}
