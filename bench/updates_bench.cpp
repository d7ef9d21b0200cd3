// A 4 MiB web-application update (pack, write, read back, mount) through the Software
// updates page, and an upload of 30 icons into that 4 MiB image through the Upload icons
// page, each beside a minimal lock-step client making the same exchanges in the same run.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "resources/kavrotool_ids.h"
#include "resources/updates_ids.h"
#include "services/le.h"
#include "shell/shell.h"
#include "sim.h"

namespace {

constexpr int kRuns = 5;
constexpr int kWebFiles = 40;
// Integer division gives 104,857 bytes a file, so the 40 files hold 4,194,280 bytes, 24 short of 4
// MiB.
constexpr size_t kWebFileSize = 4 * 1024 * 1024 / kWebFiles;  // 4 MiB in all
constexpr int kIcons = 30;
// The most data one FS request moves here. The exchange counts rest on it, so they match the pages
// only while the pages cut the media into pieces of the same size.
constexpr uint32_t kChunk = 480;

kavrosim::Simulator g_sim;
uint16_t g_device_port = 0;
std::string g_dir;
std::string g_pick;        // the answer of the next picker
std::string g_last_box;    // the text of the last message box
int g_result = 1;

uint32_t address(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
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
    return true;
  }
  return false;
}

// Fills the file with pseudo-random bytes that depend only on the seed, so every run of the bench
// works on the same files. The unsigned product wraps at 32 bits, and bits 16 to 23 become the
// byte: seed 1 gives 1,103,527,590 and the first byte 0xC6.
void write_file(const std::string& path, size_t size, uint32_t seed) {
  std::string data(size, 0);
  for (char& c : data) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 16);
  }
  std::ofstream(path, std::ios::binary) << data;
}

// Division rounded up: 960 bytes take 2 requests, 961 take 3 and 0 take none.
uint32_t requests_for(uint32_t bytes) { return (bytes + kChunk - 1) / kChunk; }

// The same exchanges as the page's: `writes` FS writes of the media from offset 0, `reads`
// FS reads, then a mount, with bytes taken from what the device holds.
double lock_step_seconds(uint32_t write_bytes, uint32_t read_bytes, bool catalogue, int* failures) {
  LockStepClient client(g_device_port);
  static std::vector<uint8_t> media;
  media = g_sim.fs_media(0);
  media.resize(std::max<size_t>(media.size(), write_bytes));
  uint8_t request[8 + kChunk] = {0xE7, 0x40};
  const double t0 = now_s();
  if (catalogue) {
    const uint8_t info[2] = {0xE7, 0x47};
    if (!client.exchange(info, sizeof info, 2 + 454)) ++*failures;
  }
  request[1] = 0x3F;
  for (uint32_t offset = 0; offset < read_bytes; offset += kChunk) {
    // The last piece may be shorter, 1,000 bytes going as 480, 480 and 40, and the reply has to
    // carry that many bytes after its first two.
    const uint32_t n = std::min(kChunk, read_bytes - offset);
    memcpy(request + 2, &offset, 4);
    memcpy(request + 6, &n, 4);
    if (!client.exchange(request, 8 + 2, ssize_t(2 + n))) ++*failures;
  }
  request[1] = 0x40;
  for (uint32_t offset = 0; offset < write_bytes; offset += kChunk) {
    const uint32_t n = std::min(kChunk, write_bytes - offset);
    memcpy(request + 2, &offset, 4);
    memcpy(request + 6, &n, 4);
    memcpy(request + 10, media.data() + offset, n);
    if (!client.exchange(request, 10 + n, 2)) ++*failures;
  }
  const uint8_t mount[2] = {0xE7, 0x42};
  if (!client.exchange(mount, sizeof mount, 2)) ++*failures;
  return now_s() - t0;
}

// The same exchanges through the program's own device commands, without a page: tells the
// page's share of the cost from the link's.
double link_seconds(uint32_t write_bytes, uint32_t read_bytes, bool catalogue, int* failures) {
  const uint32_t target = address("127.0.0.1");
  static uint8_t info[510], chunk[kChunk];
  static std::vector<uint8_t> media;
  // Writing these bytes back at the offsets they came from keeps the image as the page left it, so
  // the icon upload that follows still finds the image the update made.
  media = g_sim.fs_media(0);
  // Zeros are added when the device holds less than is to be written, so the pointers given to
  // write_fs_block stay inside the vector; max keeps a longer copy whole.
  media.resize(std::max<size_t>(media.size(), write_bytes));
  const double t0 = now_s();
  if (catalogue && !get_database_info(target, info)) ++*failures;
  for (uint32_t offset = 0; offset < read_bytes; offset += kChunk)
    if (!read_fs_block(target, offset, std::min(kChunk, read_bytes - offset), chunk)) ++*failures;
  for (uint32_t offset = 0; offset < write_bytes; offset += kChunk)
    if (!write_fs_block(target, offset, std::min(kChunk, write_bytes - offset), media.data() + offset)) ++*failures;
  if (!mount_fs(target)) ++*failures;
  return now_s() - t0;
}

// Each list has one entry per run, in exchanges per second. print reads the three by the same
// index, so every run must add to all of them. exchanges holds the last run's count.
struct Figures {
  std::vector<double> page, client, link;
  uint32_t exchanges = 0;
};

void print(const char* what, const Figures& f) {
  for (size_t r = 0; r < f.page.size(); ++r)
    printf("%s run %zu: page %7.0f   lock-step client %7.0f   link loop %7.0f exchanges/s   ratio %.2f\n", what,
           r + 1, f.page[r], f.client[r], f.link[r], f.page[r] / f.client[r]);
  // The ratio is that of the two medians, not the median of the ratios above: pages at 8, 9, 10
  // and clients at 10, 12, 10 give 9 / 10 = 0.90, where the median of the runs would be 0.80.
  printf("%s median over %u exchanges: page %.0f/s, lock-step client %.0f/s, ratio %.2f (target >= 0.80); "
         "link loop %.0f/s\n",
         what, f.exchanges, median(f.page), median(f.client), median(f.page) / median(f.client), median(f.link));
}

void run_bench() {
  ui_user_type(main_window(), MainId::device_ip, "127.0.0.1");
  ui_user_list_click(main_window(), MainId::tool_list, 2);
  Dialog* updates = current_page_dialog();
  g_pick = g_dir + "/web";
  ui_user_click(updates, UpdateId::choose_folder);
  ui_user_list_click(main_window(), MainId::tool_list, 7);
  // Both page pointers are kept and used again in each run, so the pages must live on while
  // another one is shown.
  Dialog* icons = current_page_dialog();
  for (int i = 1; i <= kIcons; ++i) {
    g_pick = g_dir + "/icons/icons" + std::to_string(i) + ".jpg";
    ui_user_click(icons, IconsId::add);
  }

  Figures update, upload;
  int failures = 0;
  bool all_ok = true;
  for (int run = 0; run < kRuns; ++run) {
    // Page and client alternate, so that a slow spell of the machine hits both alike.
    ui_user_list_click(main_window(), MainId::tool_list, 2);
    double t0 = now_s();
    ui_user_click(updates, UpdateId::update_webapp);
    double t = now_s() - t0;
    // g_last_box is not cleared between operations. As update and upload alternate and end in
    // different texts, a box that failed to come leaves the other's text and the comparison fails.
    all_ok = all_ok && g_last_box == "Update completed OK\r\nPlease RESTART the device";
    const uint32_t image = le32(g_sim.fs_media(0).data() + 8);
    // One byte more than the image goes each way, which can cost a request: an image of 4,800
    // bytes needs 11 requests instead of 10, so 11 writes, 11 reads and the mount make 23
    // exchanges.
    const uint32_t each_way = requests_for(image + 1);
    update.exchanges = 2 * each_way + 1;
    update.page.push_back(update.exchanges / t);
    update.client.push_back(update.exchanges / lock_step_seconds(image + 1, image + 1, false, &failures));
    update.link.push_back(update.exchanges / link_seconds(image + 1, image + 1, false, &failures));

    ui_user_list_click(main_window(), MainId::tool_list, 7);
    t0 = now_s();
    ui_user_click(icons, IconsId::upload);
    t = now_s() - t0;
    all_ok = all_ok && g_last_box.rfind("Icon files updated OK.", 0) == 0;
    const uint32_t merged = le32(g_sim.fs_media(0).data() + 8);
    // Catalogue, reads of the image as it was, writes of the merged one, mount: with 4,800 and
    // 9,700 bytes, 1 + 10 + 21 + 1 = 33. The old size must therefore be taken before the upload
    // changes it.
    upload.exchanges = 1 + requests_for(image) + requests_for(merged) + 1;
    upload.page.push_back(upload.exchanges / t);
    upload.client.push_back(upload.exchanges / lock_step_seconds(merged, image, true, &failures));
    upload.link.push_back(upload.exchanges / link_seconds(merged, image, true, &failures));
  }
  print("web-app update", update);
  print("icon upload   ", upload);
  if (!all_ok) fprintf(stderr, "updates_bench: an update or upload did not end in its success box (last: %s)\n",
                       g_last_box.c_str());
  if (failures) fprintf(stderr, "updates_bench: %d replies missing for the lock-step client\n", failures);
  g_result = all_ok && failures == 0 ? 0 : 1;
}

int answer_box(BoxKind, const char*, const char* text) {
  g_last_box = text;
  return 1;
}

bool answer_pick(const char*, const char*, const char*, bool, char* out, unsigned size) {
  snprintf(out, size, "%s", g_pick.c_str());
  return true;
}

// With UPDATES_BENCH_TRACE set, every log line with its time, to see where a run spends it.
void trace_row(const char* text) { fprintf(stderr, "%.4f %s\n", now_s(), text); }

int run_in_toolkit() {
  if (!start_world()) {
    fprintf(stderr, "updates_bench: no free port pair for the simulated terminal\n");
    return 1;
  }
  char dir[] = "/tmp/kavro-updates-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_dir = dir;
  mkdir((g_dir + "/web").c_str(), 0755);
  mkdir((g_dir + "/icons").c_str(), 0755);
  // Numbers from 100 to 139 have three digits, so sorting by name keeps the order of the parts.
  // Seeds 1 to 40 here and 501 to 530 for the icons give each file its own content.
  for (int i = 0; i < kWebFiles; ++i) write_file(g_dir + "/web/part" + std::to_string(100 + i) + ".bin", kWebFileSize, i + 1);
  for (int i = 1; i <= kIcons; ++i) write_file(g_dir + "/icons/icons" + std::to_string(i) + ".jpg", 3000 + 17 * i, 500 + i);
  static AutomationSeam seam;
  seam.message_box = answer_box;
  seam.pick = answer_pick;
  if (getenv("UPDATES_BENCH_TRACE")) seam.log_row = trace_row;
  run_in_main_window(seam, run_bench);
  std::filesystem::remove_all(g_dir);
  return g_result;
}

}  // namespace

int main(int argc, char** argv) {
  // The final 0 leaves a platform already set in the environment as it is.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return ui_main(argc, argv, run_in_toolkit);
}
