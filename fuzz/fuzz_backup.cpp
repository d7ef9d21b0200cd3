// Fuzz target: the backup file reader and writer over arbitrary file bytes, against a reader of
// the layout of its own.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/backup.h"
#include "fuzz_check.h"
#include "services/le.h"

namespace {

char g_path[64];
char g_copy_path[64];

void remove_files() {
  unlink(g_path);
  unlink(g_copy_path);
}

std::vector<uint8_t> file_bytes(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path, "rb");
  FUZZ_CHECK(f != nullptr);
  int c;
  while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return bytes;
}

// What a reader of the layout expects of the file: its sections, or none when it is refused.
bool expected_sections(const uint8_t* data, size_t size, std::vector<BackupEntry>* out) {
  if (size < static_cast<size_t>(kBackupFileHeaderSize) || le32(data) != kBackupFileMagic) return false;
  uint64_t pos = kBackupFileHeaderSize;
  while (pos < size) {
    if (size - pos < static_cast<uint64_t>(kBackupSectionHeaderSize)) return false;
    const uint8_t* h = data + pos;
    BackupEntry e{le32(h + 4), pos + kBackupSectionHeaderSize, le32(h + 8), le32(h + 12)};
    if (le32(h) != kBackupSectionMagic || e.item >= static_cast<uint32_t>(kBackupItemCount)) return false;
    if (e.length == 0 || e.length % kBlockSize != 0) return false;
    if (uint64_t{e.first} + e.length / kBlockSize - 1 > kLastBlock) return false;
    if (e.length > size - e.offset) return false;
    out->push_back(e);
    pos = e.offset + e.length;
  }
  return true;
}

}  // namespace

// backup_scan must accept exactly the files whose sections follow each other to the end, each
// whole, of a known item and within the block numbers; every block read back out of an accepted
// file is the file's own; and writing those blocks out again section by section makes the very
// same file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_path[0]) {
    snprintf(g_path, sizeof g_path, "/tmp/fuzz_backup_%d.kvb", static_cast<int>(getpid()));
    snprintf(g_copy_path, sizeof g_copy_path, "/tmp/fuzz_backup_%d_copy.kvb", static_cast<int>(getpid()));
    atexit(remove_files);
  }
  FILE* f = fopen(g_path, "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || fwrite(data, 1, size, f) == size);
  fclose(f);

  Told told;
  ReportTo to(told);
  std::vector<BackupEntry> want;
  const bool valid = expected_sections(data, size, &want);
  auto file = std::make_unique<BackupFile>();
  const bool scanned = backup_scan(*file, g_path);
  FUZZ_CHECK(scanned == valid);
  if (!scanned) {
    // Refused with the line that names the flaw, and nothing of the file kept.
    FUZZ_CHECK(told.lines.size() == 1 && told.has_start("-- Backup file ["));
    FUZZ_CHECK(file->table.empty() && file->file == nullptr);
    for (int item = 0; item < kBackupItemCount; ++item) FUZZ_CHECK(!backup_has_item(*file, item));
    return 0;
  }
  FUZZ_CHECK(told.lines.empty() && file->table.size() == want.size());
  bool has[kBackupItemCount] = {};
  for (size_t k = 0; k < want.size(); ++k) {
    const BackupEntry& e = file->table[k];
    FUZZ_CHECK(e.item == want[k].item && e.offset == want[k].offset && e.first == want[k].first &&
               e.length == want[k].length);
    has[e.item] = true;
  }
  for (int item = -1; item <= kBackupItemCount; ++item)
    FUZZ_CHECK(backup_has_item(*file, item) == (item >= 0 && item < kBackupItemCount && has[item]));

  // Every block as a restore takes it, and the same blocks into a new file as a backup writes.
  auto copy = std::make_unique<BackupWriter>();
  FUZZ_CHECK(backup_create(*copy, g_copy_path, le32(data + 4)));
  backup_reread(*file);
  uint8_t block[kBlockSize];
  for (const BackupEntry& e : file->table) {
    FUZZ_CHECK(backup_seek_section(*file, e));
    FUZZ_CHECK(backup_begin_section(*copy, static_cast<int>(e.item), e.first, e.length / kBlockSize));
    for (uint32_t k = 0; k < e.length / kBlockSize; ++k) {
      FUZZ_CHECK(backup_read_block(*file, e, k, block));
      FUZZ_CHECK(memcmp(block, data + e.offset + uint64_t{k} * kBlockSize, kBlockSize) == 0);
      FUZZ_CHECK(backup_add_block(*copy, block));
    }
  }
  backup_release(*file);
  backup_close(*copy);
  FUZZ_CHECK(!copy->failed);
  const std::vector<uint8_t> written = file_bytes(g_copy_path);
  FUZZ_CHECK(written.size() == size && memcmp(written.data(), data, size) == 0);
  return 0;
}
