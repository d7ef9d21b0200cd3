// The backup file (.kvb): the writer the Backup page drives section by section
// while it reads blocks from the device, and the reader the Restore page uses to
// list a file's sections and write chosen items back.
#pragma once
#include <cstdint>

constexpr uint32_t kBackupFileMagic = 0x40847535u;
constexpr uint32_t kBackupSectionMagic = 0xF29BD501u;
constexpr int kBackupFileHeaderSize = 8;
constexpr int kBackupSectionHeaderSize = 16;
constexpr int kBlockSize = 512;
// A section's byte length is a 32-bit field, so this is the longest section a file holds.
constexpr uint32_t kMaxSectionBlocks = 0xFFFFFFFFu / kBlockSize;

// Writer. The device is addressed by target, as every device command is.
bool backup_create(const char* path, uint32_t item_count);
bool backup_write_section(uint32_t target, int item, uint32_t first, uint32_t count);
void backup_close();             // deletes the file when the backup failure flag is set
bool backup_failed();            // the backup failure flag
void backup_set_failed();        // for failures the page finds itself (a failed item)

// Told of every block the writer or the reader has moved between device and file (null:
// nobody), for a page's progress.
void backup_on_block(void (*done)());

// Reader. The section table survives backup_release; a new scan replaces it.
bool backup_scan(const char* path);
bool backup_has_item(int item);
bool backup_restore_item(uint32_t target, int item);
void backup_release();
bool restore_failed();           // the restore failure flag
void restore_set_failed();       // for the page's closing steps (RAM clear, mount, journal)

// The section table as the scan left it, in file order.
struct BackupEntry {
  uint32_t item;
  uint64_t offset;  // of the first data byte, just after the section header
  uint32_t first;
  uint32_t length;
};
int backup_section_count();
const BackupEntry* backup_sections();
