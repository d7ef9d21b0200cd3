// Fuzz target: backup_scan and backup_restore_item over arbitrary file bytes, restoring
// into an in-memory device, then writing the restored blocks back out as a new backup.
// It links the formats sources with its own read_block, write_block and log lines.
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "formats/backup.h"
#include "formats/catalogue.h"
#include "link/commands.h"
#include "services/log.h"
#include "services/text.h"

namespace {

// Writes to this block fail, so the restore's device-failure path is reachable.
constexpr uint32_t kBadBlock = 0xDEADBEEFu;

std::unordered_map<uint32_t, std::vector<uint8_t>> g_device;
uint64_t g_blocks_written;
uint64_t g_blocks_read;
int g_log_lines;
char g_path[64];
char g_copy_path[64];

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

int log_line(const char* fmt, ...) {
  char text[kLogLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  check(n >= 0);
  g_log_lines++;
  return n;
}

bool write_block(uint32_t, uint32_t block, const uint8_t src[512]) {
  if (block == kBadBlock) {
    log_line("-- Failed writting L-block 0x%04lX", static_cast<unsigned long>(block));
    return false;
  }
  g_device[block].assign(src, src + 512);
  g_blocks_written++;
  return true;
}

void log_bad_database_info_id() { log_line("bad database info id"); }

bool read_block(uint32_t, uint32_t block, uint8_t dest[512]) {
  auto it = g_device.find(block);
  check(it != g_device.end());  // the copy only reads blocks the restore wrote
  memcpy(dest, it->second.data(), 512);
  g_blocks_read++;
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_path[0]) {
    snprintf(g_path, sizeof g_path, "/tmp/fuzz_backup_%d.kvb", static_cast<int>(getpid()));
    snprintf(g_copy_path, sizeof g_copy_path, "/tmp/fuzz_backup_%d_copy.kvb",
             static_cast<int>(getpid()));
  }
  FILE* f = fopen(g_path, "wb");
  check(f != nullptr);
  check(fwrite(data, 1, size, f) == size);
  fclose(f);

  g_device.clear();
  g_blocks_written = 0;
  int before = g_log_lines;
  if (!backup_scan(g_path)) {
    check(g_log_lines > before && restore_failed() && backup_section_count() == 0);
    return 0;
  }

  // Every entry the scan accepted lies wholly inside the file.
  const int sections = backup_section_count();
  const BackupEntry* table = backup_sections();
  uint64_t expected = 0;
  bool touches_bad_block = false;
  for (int k = 0; k < sections; ++k) {
    const BackupEntry& e = table[k];
    check(e.item < static_cast<uint32_t>(kBackupItemCount) && backup_has_item(e.item));
    check(e.length != 0 && e.length % 512 == 0 && e.offset + e.length <= size);
    expected += e.length / 512;
    if (kBadBlock - e.first < e.length / 512) touches_bad_block = true;
  }

  bool all_ok = true;
  for (int item = 0; item < kBackupItemCount; ++item)
    if (!backup_restore_item(0x0100007Fu, item)) all_ok = false;
  backup_release();
  check(all_ok || touches_bad_block);
  if (!all_ok) return 0;
  check(!restore_failed() && g_blocks_written == expected);

  // Back up what was restored, section by section; the copy must scan to the same table.
  std::vector<BackupEntry> original(table, table + sections);
  check(backup_create(g_copy_path, 25));
  g_blocks_read = 0;
  for (const BackupEntry& e : original)
    check(backup_write_section(0x0100007Fu, static_cast<int>(e.item), e.first, e.length / 512));
  backup_close();
  check(!backup_failed() && g_blocks_read == expected);
  check(backup_scan(g_copy_path) && backup_section_count() == sections);
  for (int k = 0; k < sections; ++k) {
    check(backup_sections()[k].item == original[k].item);
    check(backup_sections()[k].first == original[k].first);
    check(backup_sections()[k].length == original[k].length);
  }
  backup_release();
  return 0;
}
