// The backup file (.kvb): the writer a backup fills section by section with the blocks it
// reads from the device, and the reader a restore uses to list a file's sections and to
// take their blocks back out. The device is not this module's business.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "formats/blocks.h"
#include "formats/catalogue.h"

constexpr uint32_t kBackupFileMagic = 0x40847535u;
constexpr uint32_t kBackupSectionMagic = 0xF29BD501u;
constexpr int kBackupFileHeaderSize = 8;
constexpr int kBackupSectionHeaderSize = 16;
// A section's byte length is a 32-bit field, so this is the longest section a file holds.
constexpr uint32_t kMaxSectionBlocks = 0xFFFFFFFFu / kBlockSize;
constexpr int kBackupPathMax = 4096;
constexpr int kBackupFileBuffer = 64 * 1024;  // stdio buffer: one disk write per 128 blocks

// A file being written. failed is set by the first failure (this module's or the caller's),
// and a failed file is deleted when it is closed.
struct BackupWriter {
  FILE* file = nullptr;
  char path[kBackupPathMax] = {};
  bool failed = false;
  char buffer[kBackupFileBuffer];
};

// Creates the file and writes its header; false after its log line.
bool backup_create(BackupWriter& w, const char* path, uint32_t item_count);
// The header of a section of count blocks (count > 0) of item from block first, after its
// "Copying" line; false after its log line.
bool backup_begin_section(BackupWriter& w, int item, uint32_t first, uint32_t count);
bool backup_add_block(BackupWriter& w, const uint8_t block[kBlockSize]);
// Closes the file (a write error held in the stdio buffer fails it here) and deletes it when
// it failed.
void backup_close(BackupWriter& w);

// One section of a scanned file, in file order.
struct BackupEntry {
  uint32_t item;
  uint64_t offset;  // of the first data byte, just after the section header
  uint32_t first;
  uint32_t length;
};

// A file being read. The table grows with the file: a backup of every statistics run of a
// large device has tens of thousands of sections and must still be restorable.
struct BackupFile {
  FILE* file = nullptr;
  std::vector<BackupEntry> table;
  bool has_item[kBackupItemCount] = {};
  char buffer[kBackupFileBuffer];
  BackupFile() = default;
  BackupFile(const BackupFile&) = delete;
  BackupFile& operator=(const BackupFile&) = delete;
  ~BackupFile();
};

// Opens the file and walks its sections into the table; false (the table empty, the file
// closed) after the line that names the first flaw. A truncated or damaged file is refused
// here, before anything of it is written anywhere.
bool backup_scan(BackupFile& f, const char* path);
bool backup_has_item(const BackupFile& f, int item);
// Drops what the scan left in the stdio buffer, so the blocks come from the file as it is
// now and a file cut short since the scan fails instead of restoring stale bytes.
void backup_reread(BackupFile& f);
// Positions the file at the section's data; false after its log line.
bool backup_seek_section(BackupFile& f, const BackupEntry& e);
// The next block of the section the file stands in (block k of e); false after its log line.
bool backup_read_block(BackupFile& f, const BackupEntry& e, uint32_t k, uint8_t block[kBlockSize]);
// Closes the file; the table stays until the next scan.
void backup_release(BackupFile& f);
