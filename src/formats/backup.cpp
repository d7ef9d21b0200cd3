// Backup file writer and reader: the file header, the sections with their raw
// blocks, the two failure flags and the reader's section table.
// Device blocks move through read_block/write_block only, one 512-byte buffer at a time.
#include "formats/backup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <vector>

#include "formats/catalogue.h"
#include "link/commands.h"
#include "services/log.h"
#include "services/le.h"

namespace {

constexpr int kPathMax = 4096;
constexpr int kFileBufferSize = 64 * 1024;  // stdio buffer: one disk write per 128 blocks

// Writer state.
FILE* g_out = nullptr;
char g_out_path[kPathMax];
bool g_backup_failed = false;
char g_out_buffer[kFileBufferSize];

// Reader state. The table grows with the file: a backup of every statistics run of a
// large device has tens of thousands of sections and must still be restorable.
FILE* g_in = nullptr;
bool g_restore_failed = false;
std::vector<BackupEntry> g_table;
bool g_has_item[kBackupItemCount];
char g_in_buffer[kFileBufferSize];

uint8_t g_block[kBlockSize];
void (*g_on_block)() = nullptr;

bool write_out(const void* data, size_t size) {
  if (fwrite(data, 1, size, g_out) == size) return true;
  log_line("-- Failed writing backup file [%s] (%s)", g_out_path, strerror(errno));
  g_backup_failed = true;
  return false;
}

bool scan_fails(const char* path, unsigned long long offset, const char* cause) {
  log_line("-- Backup file [%s] rejected at offset %llu: %s", path, offset, cause);
  return false;
}

// Walks the file's sections into g_table; false (after its log line) at the first flaw.
bool scan_sections(const char* path) {
  if (fseeko(g_in, 0, SEEK_END) != 0) return scan_fails(path, 0, "cannot seek");
  off_t end = ftello(g_in);
  if (end < 0 || fseeko(g_in, 0, SEEK_SET) != 0) return scan_fails(path, 0, "cannot seek");
  const uint64_t size = static_cast<uint64_t>(end);

  uint8_t header[kBackupSectionHeaderSize];
  if (fread(header, 1, kBackupFileHeaderSize, g_in) != kBackupFileHeaderSize)
    return scan_fails(path, 0, "file header cut short");
  if (le32(header) != kBackupFileMagic) return scan_fails(path, 0, "wrong file magic");

  uint64_t pos = kBackupFileHeaderSize;
  while (pos < size) {
    if (fread(header, 1, kBackupSectionHeaderSize, g_in) != kBackupSectionHeaderSize)
      return scan_fails(path, pos, "section header cut short");
    BackupEntry e;
    e.item = le32(header + 4);
    e.first = le32(header + 8);
    e.length = le32(header + 12);
    e.offset = pos + kBackupSectionHeaderSize;
    if (le32(header) != kBackupSectionMagic) return scan_fails(path, pos, "wrong section magic");
    if (e.item >= static_cast<uint32_t>(kBackupItemCount))
      return scan_fails(path, pos, "item above 25");
    if (e.length == 0 || e.length % kBlockSize != 0)
      return scan_fails(path, pos, "length not a non-zero multiple of 512");
    // Block numbers are 32-bit: a section running past the last one would wrap to block 0.
    if (uint64_t{e.first} + e.length / kBlockSize - 1 > 0xFFFFFFFFu)
      return scan_fails(path, pos, "blocks beyond 0xFFFFFFFF");
    // Refused here rather than when restoring, so that a truncated file never gets
    // half-way onto a device.
    if (e.length > size - e.offset) return scan_fails(path, pos, "section data cut short");
    g_table.push_back(e);
    g_has_item[e.item] = true;
    pos = e.offset + e.length;
    if (fseeko(g_in, static_cast<off_t>(pos), SEEK_SET) != 0)
      return scan_fails(path, pos, "cannot seek");
  }
  return true;
}

}  // namespace

bool backup_create(const char* path, uint32_t item_count) {
  if (g_out) backup_close();
  if (strlen(path) >= sizeof g_out_path) {
    log_line("-- Backup file path too long");
    return false;
  }
  g_out = fopen(path, "wb");
  if (!g_out) {
    log_line("-- Cannot create backup file [%s] (%s)", path, strerror(errno));
    return false;
  }
  setvbuf(g_out, g_out_buffer, _IOFBF, sizeof g_out_buffer);
  snprintf(g_out_path, sizeof g_out_path, "%s", path);
  g_backup_failed = false;
  uint8_t header[kBackupFileHeaderSize];
  put_le32(header, kBackupFileMagic);
  put_le32(header + 4, item_count);
  return write_out(header, sizeof header);
}

bool backup_write_section(uint32_t target, int item, uint32_t first, uint32_t count) {
  if (count == 0) return true;
  if (item < 0 || item >= kBackupItemCount) {
    log_line("-- Invalid backup item %d", item);
    g_backup_failed = true;
    return false;
  }
  if (!g_out) {
    log_line("-- No backup file open");
    g_backup_failed = true;
    return false;
  }
  log_line("Copying [%s] base:%lu, %lu blocks..", kBackupItems[item].name,
           static_cast<unsigned long>(first), static_cast<unsigned long>(count));
  if (count > kMaxSectionBlocks) {
    log_line("-- Section of %lu blocks is too long for a backup file",
             static_cast<unsigned long>(count));
    g_backup_failed = true;
    return false;
  }
  uint8_t header[kBackupSectionHeaderSize];
  put_le32(header, kBackupSectionMagic);
  put_le32(header + 4, static_cast<uint32_t>(item));
  put_le32(header + 8, first);
  put_le32(header + 12, count * kBlockSize);
  if (!write_out(header, sizeof header)) return false;
  for (uint32_t k = 0; k < count; ++k) {
    if (!read_block(target, first + k, g_block)) {
      g_backup_failed = true;
      return false;
    }
    if (!write_out(g_block, sizeof g_block)) return false;
    if (g_on_block) g_on_block();
  }
  return true;
}

void backup_close() {
  if (!g_out) return;
  // A write error held in the stdio buffer only shows here, and must still fail the run.
  if (fclose(g_out) != 0) {
    log_line("-- Failed writing backup file [%s] (%s)", g_out_path, strerror(errno));
    g_backup_failed = true;
  }
  g_out = nullptr;
  if (g_backup_failed) remove(g_out_path);
}

bool backup_failed() { return g_backup_failed; }
void backup_on_block(void (*done)()) { g_on_block = done; }
void backup_set_failed() { g_backup_failed = true; }

bool backup_scan(const char* path) {
  backup_release();
  g_table.clear();
  memset(g_has_item, 0, sizeof g_has_item);
  g_restore_failed = false;
  g_in = fopen(path, "rb");
  if (!g_in) {
    log_line("-- Cannot open backup file [%s] (%s)", path, strerror(errno));
    g_restore_failed = true;
    return false;
  }
  setvbuf(g_in, g_in_buffer, _IOFBF, sizeof g_in_buffer);
  if (scan_sections(path)) return true;
  g_table.clear();
  memset(g_has_item, 0, sizeof g_has_item);
  g_restore_failed = true;
  backup_release();
  return false;
}

bool backup_has_item(int item) {
  return item >= 0 && item < kBackupItemCount && g_has_item[item];
}

bool backup_restore_item(uint32_t target, int item) {
  if (!backup_has_item(item)) return true;
  const char* name = kBackupItems[item].name;
  // Drops what the scan left in the stdio buffer, so the blocks come from the file as it
  // is now and a file cut short since the scan fails instead of restoring stale bytes.
  if (g_in) fflush(g_in);
  for (const BackupEntry& e : g_table) {
    if (e.item != static_cast<uint32_t>(item)) continue;
    if (!g_in || fseeko(g_in, static_cast<off_t>(e.offset), SEEK_SET) != 0) {
      log_line("-- Failed reading backup file at offset %llu",
               static_cast<unsigned long long>(e.offset));
      g_restore_failed = true;
      return false;
    }
    const uint32_t blocks = e.length / kBlockSize;
    // The blank before the base comes through %c, and the line stays exactly as users know it.
    log_line("Copying [%s] base:%c%lu, %lu blocks..", name, ' ',
             static_cast<unsigned long>(e.first), static_cast<unsigned long>(blocks));
    for (uint32_t k = 0; k < blocks; ++k) {
      if (fread(g_block, 1, sizeof g_block, g_in) != sizeof g_block) {
        log_line("-- Failed reading backup file at offset %llu",
                 static_cast<unsigned long long>(e.offset + uint64_t{k} * kBlockSize));
        g_restore_failed = true;
        return false;
      }
      if (!write_block(target, e.first + k, g_block)) {
        g_restore_failed = true;
        return false;
      }
      if (g_on_block) g_on_block();
    }
  }
  return true;
}

void backup_release() {
  if (g_in) fclose(g_in);
  g_in = nullptr;
}

bool restore_failed() { return g_restore_failed; }
void restore_set_failed() { g_restore_failed = true; }

int backup_section_count() { return static_cast<int>(g_table.size()); }
const BackupEntry* backup_sections() { return g_table.data(); }
