// The journal operations: the index blocks read and taken in order, the line blocks of a
// range written out as text, and the erase.
#include "ops/journal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "link/commands.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"
#include "services/progress.h"

namespace {

enum class Written { all, read_failed, write_failed, cancelled };

// The line blocks that lines first to end - 1 lie in.
uint64_t line_blocks(uint64_t first, uint64_t end) {
  if (end <= first) return 0;
  return uint64_t{journal_line_block(end - 1)} - journal_line_block(first) + 1;
}

// Writes lines first to end - 1 with CR LF, reading each line block once. Cancel is looked
// at before each block is read: a range can run to billions of lines.
Written write_lines(uint32_t target, FILE* out, uint64_t first, uint64_t end, BlockProgress& progress) {
  uint8_t block[kBlockSize];
  int64_t in_block = -1;  // the line block that block holds
  char text[kLineTextMax + 3];
  for (uint64_t n = first; n < end; ++n) {
    const uint32_t b = journal_line_block(n);
    if (in_block != b) {
      if (busy_cancelled()) return Written::cancelled;
      // A failed read may leave the low half behind: the block holds nothing to use then.
      if (!read_block(target, b, block)) return Written::read_failed;
      in_block = b;
      block_progress_step(progress);
    }
    int len = journal_line_text(block, n, text);
    text[len++] = '\r';
    text[len++] = '\n';
    if (fwrite(text, 1, len, out) != static_cast<size_t>(len)) return Written::write_failed;
  }
  return Written::all;
}

bool file_exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

}  // namespace

bool journal_read_index(uint32_t target, JournalIndex* index) {
  index->count = 0;
  uint8_t block[kBlockSize];
  for (int b = 0; b < kJournalIndexBlocks; ++b) {
    if (!read_block(target, kJournalIndexBlock + static_cast<uint32_t>(b), block)) return false;
    if (!journal_take_block(block, index)) return true;
  }
  return true;
}

Outcome journal_index_run(uint32_t device, JournalIndex* index, Reporter& reporter) {
  ReportTo to(reporter);
  busy_text(0, "Please wait..");
  busy_text(1, "Reading E/J info");
  const bool read = journal_read_index(device, index);
  busy_hide();
  if (read) return Outcome::done;
  error_box(nullptr, "Failed reading E/J information..");
  return Outcome::failed;
}

Outcome journal_download_run(const JournalDownloadRequest& request, Reporter& reporter) {
  ReportTo to(reporter);
  const char* name = request.path;
  if (file_exists(name) && !question_box(nullptr, "The file %s already exists. Replace it?", name))
    return Outcome::declined;
  FILE* out = fopen(name, "wb");
  if (!out) {
    error_box(nullptr, "Error: File '%s' could not be created..", name);
    return Outcome::failed;
  }
  const uint64_t first = request.first.first_line;
  const uint64_t end = uint64_t{request.last.first_line} + request.last.line_count;

  log_line("Downloading E/J..");
  log_line("From line %lu to line %lu", static_cast<unsigned long>(first), static_cast<unsigned long>(end));
  busy_text(0, "Please wait..");
  busy_text(1, "Retrieving E-journal..");
  BlockProgress progress;
  block_progress_start(progress, line_blocks(first, end));
  Written result = write_lines(request.device, out, first, end, progress);
  // A full disk may show only when the buffered rest is flushed.
  if (fclose(out) != 0 && result == Written::all) result = Written::write_failed;
  busy_hide();
  block_progress_end(progress, result == Written::all);
  if (result == Written::all) {
    char written[PATH_MAX];
    log_line("E/J written to %s", realpath(name, written) ? written : name);
    return Outcome::done;
  }
  if (result == Written::cancelled) {
    remove(name);
    log_line("E/J download cancelled: the partial file was removed, nothing was kept");
    return Outcome::cancelled;
  }
  if (result == Written::read_failed) error_box(nullptr, "Could not read data from E-Journal");
  else error_box(nullptr, "Error: File '%s' could not be written..", name);
  remove(name);
  return Outcome::failed;
}

Outcome journal_erase_run(uint32_t device, Reporter& reporter) {
  ReportTo to(reporter);
  const bool erased = erase_journal(device);
  busy_hide();
  if (erased) {
    info_box(nullptr, "E/J erase completed OK. Please restart the device");
    return Outcome::done;
  }
  error_box(nullptr, "E/J erase failed");
  return Outcome::failed;
}
