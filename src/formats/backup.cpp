// Backup file writer and reader: the file header, the sections with their raw blocks and
// the reader's section table, each file the caller's own value.
#include "formats/backup.h"

#include <cerrno>
#include <cstring>
#include <sys/types.h>

#include "services/le.h"
#include "services/log.h"

namespace {

// Writes backup files section by section and reads them back once their whole layout has been
// checked. Writing runs backup_create, then backup_begin_section and its blocks for each section,
// then backup_close; headers and blocks go out through this helper, whose failure sets w.failed so
// that backup_close removes the file. Reading starts with backup_scan, which fills f.table and
// leaves the file open; backup_seek_section then moves to an entry's data and backup_read_block
// takes its blocks in order.
bool write_out(BackupWriter& w, const void* data, size_t size) {
  if (fwrite(data, 1, size, w.file) == size) return true;
  log_line("-- Failed writing backup file [%s] (%s)", w.path, strerror(errno));
  w.failed = true;
  return false;
}

// Always returns false, so that a check can log and fail in one statement.
bool scan_fails(const char* path, unsigned long long offset, const char* cause) {
  log_line("-- Backup file [%s] rejected at offset %llu: %s", path, offset, cause);
  return false;
}

// Walks the file's sections into the table; false (after its log line) at the first flaw.
bool scan_sections(BackupFile& f, const char* path) {
  FILE* in = f.file;
  if (fseeko(in, 0, SEEK_END) != 0) return scan_fails(path, 0, "cannot seek");
  off_t end = ftello(in);
  if (end < 0 || fseeko(in, 0, SEEK_SET) != 0) return scan_fails(path, 0, "cannot seek");
  const uint64_t size = static_cast<uint64_t>(end);

  // Serves both kinds of header, so the file header must not be larger than a section header.
  uint8_t header[kBackupSectionHeaderSize];
  if (fread(header, 1, kBackupFileHeaderSize, in) != kBackupFileHeaderSize)
    return scan_fails(path, 0, "file header cut short");
  if (le32(header) != kBackupFileMagic) return scan_fails(path, 0, "wrong file magic");

  uint64_t pos = kBackupFileHeaderSize;
  // pos stands at a section header on each turn. A file that ends right after its file header
  // passes with an empty table.
  while (pos < size) {
    if (fread(header, 1, kBackupSectionHeaderSize, in) != kBackupSectionHeaderSize)
      return scan_fails(path, pos, "section header cut short");
    BackupEntry e;
    e.item = le32(header + 4);
    e.first = le32(header + 8);
    e.length = le32(header + 12);
    // The section header was read in full, so this offset is within size and the subtraction below
    // does not wrap. With data at 100 in a file of 1124 bytes, a length of 1024 passes and 1536 is
    // refused.
    e.offset = pos + kBackupSectionHeaderSize;
    if (le32(header) != kBackupSectionMagic) return scan_fails(path, pos, "wrong section magic");
    // Must come before the item is used as an index into has_item.
    if (e.item >= static_cast<uint32_t>(kBackupItemCount)) return scan_fails(path, pos, "item above 25");
    // 1024 passes as two blocks; 700 leaves a remainder of 188 and is refused.
    if (e.length == 0 || e.length % kBlockSize != 0)
      return scan_fails(path, pos, "length not a non-zero multiple of 512");
    if (!run_fits(e.first, e.length / kBlockSize)) return scan_fails(path, pos, "blocks beyond 0xFFFFFFFF");
    // Refused here rather than when restoring, so that a truncated file never gets
    // half-way onto a device.
    if (e.length > size - e.offset) return scan_fails(path, pos, "section data cut short");
    f.table.push_back(e);
    f.has_item[e.item] = true;
    pos = e.offset + e.length;
    if (fseeko(in, static_cast<off_t>(pos), SEEK_SET) != 0) return scan_fails(path, pos, "cannot seek");
  }
  return true;
}

}  // namespace

bool backup_create(BackupWriter& w, const char* path, uint32_t item_count) {
  // A writer still open is finished first; failed is reset after that, because closing may set it.
  if (w.file) backup_close(w);
  w.failed = false;
  // Refusing a long path here means the copy in w.path is never cut, and backup_close removes the
  // right file.
  if (strlen(path) >= sizeof w.path) {
    log_line("-- Backup file path too long");
    return false;
  }
  w.file = fopen(path, "wb");
  if (!w.file) {
    log_line("-- Cannot create backup file [%s] (%s)", path, strerror(errno));
    return false;
  }
  // Has to precede the first write. The stream uses memory inside w, so w must stay in place until
  // backup_close.
  setvbuf(w.file, w.buffer, _IOFBF, sizeof w.buffer);
  snprintf(w.path, sizeof w.path, "%s", path);
  uint8_t header[kBackupFileHeaderSize];
  put_le32(header, kBackupFileMagic);
  put_le32(header + 4, item_count);
  return write_out(w, header, sizeof header);
}

bool backup_begin_section(BackupWriter& w, int item, uint32_t first, uint32_t count) {
  if (item < 0 || item >= kBackupItemCount) {
    log_line("-- Invalid backup item %d", item);
    w.failed = true;
    return false;
  }
  if (!w.file) {
    log_line("-- No backup file open");
    w.failed = true;
    return false;
  }
  log_line("Copying [%s] base:%lu, %lu blocks..", kBackupItems[item].name, static_cast<unsigned long>(first),
           static_cast<unsigned long>(count));
  // Checked before the multiplication below, because the length field has 32 bits: 8388608 blocks
  // of 512 bytes would be stored as 0.
  if (count > kMaxSectionBlocks) {
    log_line("-- Section of %lu blocks is too long for a backup file", static_cast<unsigned long>(count));
    w.failed = true;
    return false;
  }
  uint8_t header[kBackupSectionHeaderSize];
  put_le32(header, kBackupSectionMagic);
  put_le32(header + 4, static_cast<uint32_t>(item));
  put_le32(header + 8, first);
  put_le32(header + 12, count * kBlockSize);
  return write_out(w, header, sizeof header);
}

// Nothing here counts the blocks: the caller must add exactly as many as it announced, since
// scan_sections finds the next header by that length.
bool backup_add_block(BackupWriter& w, const uint8_t block[kBlockSize]) { return write_out(w, block, kBlockSize); }

void backup_close(BackupWriter& w) {
  if (!w.file) return;
  // A write error held in the stdio buffer only shows here, and must still fail the run.
  if (fclose(w.file) != 0) {
    log_line("-- Failed writing backup file [%s] (%s)", w.path, strerror(errno));
    w.failed = true;
  }
  w.file = nullptr;
  // Removed only after closing, so an incomplete backup is not left behind; failed stays set for
  // the caller to read.
  if (w.failed) remove(w.path);
}

BackupFile::~BackupFile() { backup_release(*this); }

bool backup_scan(BackupFile& f, const char* path) {
  // The old stream must be closed before its buffer is given to the new one.
  backup_release(f);
  f.table.clear();
  memset(f.has_item, 0, sizeof f.has_item);
  f.file = fopen(path, "rb");
  if (!f.file) {
    log_line("-- Cannot open backup file [%s] (%s)", path, strerror(errno));
    return false;
  }
  setvbuf(f.file, f.buffer, _IOFBF, sizeof f.buffer);
  if (scan_sections(f, path)) return true;
  // Sections found before the flaw are dropped, so a rejected file shows no items.
  f.table.clear();
  memset(f.has_item, 0, sizeof f.has_item);
  backup_release(f);
  return false;
}

bool backup_has_item(const BackupFile& f, int item) { return item >= 0 && item < kBackupItemCount && f.has_item[item]; }

void backup_reread(BackupFile& f) {
  // On a seekable input stream POSIX fflush discards what was read ahead, so the next read fetches
  // from the file again.
  if (f.file) fflush(f.file);
}

bool backup_seek_section(BackupFile& f, const BackupEntry& e) {
  if (f.file && fseeko(f.file, static_cast<off_t>(e.offset), SEEK_SET) == 0) return true;
  log_line("-- Failed reading backup file at offset %llu", static_cast<unsigned long long>(e.offset));
  return false;
}

// Reads from wherever the stream stands; k only serves the message. Blocks must therefore be read
// in order after backup_seek_section: k = 3 reports the offset e.offset + 1536.
bool backup_read_block(BackupFile& f, const BackupEntry& e, uint32_t k, uint8_t block[kBlockSize]) {
  if (f.file && fread(block, 1, kBlockSize, f.file) == static_cast<size_t>(kBlockSize)) return true;
  log_line("-- Failed reading backup file at offset %llu",
           static_cast<unsigned long long>(e.offset + uint64_t{k} * kBlockSize));
  return false;
}

// Leaves the table and has_item as they are; a repeated call does nothing because file is null by
// then.
void backup_release(BackupFile& f) {
  if (f.file) fclose(f.file);
  f.file = nullptr;
}
