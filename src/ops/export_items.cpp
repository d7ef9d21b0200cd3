// The Items export: the usage map and the record blocks read from the terminal (or from a
// backup file's sections), then every used record written as one line of the import's CSV.
#include "ops/export_items.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "formats/backup.h"
#include "formats/catalogue.h"
#include "formats/items_csv.h"
#include "link/commands.h"
#include "ops/items.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"
#include "services/progress.h"

namespace {

// Exports the used item records as CSV from one of two sources. read_terminal or read_backup fills
// the same Run fields, the usage map, the record blocks and the records per block, so write_csv
// need not know where they came from. export_items_run opens the output first, then reads, writes,
// and gives the file its final name last. Records that an import would change are noted during
// writing and reported at the end.
constexpr int kItemsItem = 0;  // "Database: Items"
constexpr size_t kNamed = kBackupPathMax + 16;

// The run's working state, on the heap: a backup file's buffer and a line alone are 100 KiB.
struct Run {
  // A reference, so the request must outlive the run.
  const ExportItemsRequest& req;
  const ImportColumn* columns;
  int record_size = 0;
  uint32_t per_block = 0;  // records a block
  std::vector<uint8_t> map;
  std::vector<uint8_t> records;
  SectionList sections;
  BackupFile backup;
  BlockProgress progress;
  char temp[kNamed] = {};
  char line[kItemsCsvLineSize];
  // The first record an import of the file does not give back, and the column that differs.
  uint32_t first_lost = 0;
  const ImportColumn* lost = nullptr;
  char lost_value[kColumnTextSize] = {};
  char lost_becomes[kColumnTextSize] = {};

  explicit Run(const ExportItemsRequest& r, const ImportColumn* c) : req(r), columns(c) {}
};

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as
// existing.
bool file_exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

// A free name beside the chosen one.
bool pick_temp_name(const char* chosen, char* out, size_t size) {
  // For items.csv this tries items.csv.tmp, then items.csv.1.tmp up to items.csv.99.tmp. Staying
  // beside the chosen file keeps the later rename within one directory.
  for (int k = 0; k < 100; ++k) {
    const int n = k == 0 ? snprintf(out, size, "%s.tmp", chosen) : snprintf(out, size, "%s.%d.tmp", chosen, k);
    // A cut-off name could belong to some other file, and later numbers would be no shorter, so
    // the search ends.
    if (n < 0 || static_cast<size_t>(n) >= size) break;
    if (!file_exists(out)) return true;
  }
  log_line("-- No free name for a temporary file beside [%s]", chosen);
  return false;
}

// Reads count blocks in a row, with one progress step for each. A count of 0 leaves the buffer
// empty and succeeds; a failure leaves the blocks after it as zeros.
bool read_device_blocks(Run& run, uint32_t first, uint32_t count, std::vector<uint8_t>& to) {
  to.assign(static_cast<size_t>(count) * kBlockSize, 0);
  for (uint32_t k = 0; k < count; ++k) {
    if (!read_block(run.req.device, first + k, to.data() + static_cast<size_t>(k) * kBlockSize)) return false;
    block_progress_step(run.progress);
  }
  return true;
}

// The database's usage map and record blocks from the terminal, by the rule a backup of
// "Database: Items" copies them with. Every failure is told and ends the busy box.
bool read_terminal(Run& run) {
  const uint32_t target = run.req.device;
  busy_text(0, "Exporting items database. Please wait..");
  uint8_t catalogue[kCatalogueBufferSize];
  Catalogue cat;
  if (!read_run_catalogue(target, catalogue) || !catalogue_parse(catalogue, sizeof catalogue, &cat)) {
    error_box_and_line(nullptr, "Error retrieving database usage");
    busy_hide();
    return false;
  }
  const DatabaseInfo& items = cat.db[kItemsDatabaseRecord];
  // Fields are found by adding up the column widths, so a record of another size would be read at
  // the wrong offsets.
  if (items.recsize != run.record_size) {
    error_box_and_line(nullptr, "Record size is not the same in device; Cannot export");
    busy_hide();
    return false;
  }
  Refusal why;
  if (!item_sections(kItemsItem, cat, nullptr, &run.sections, &why)) {
    log_line("%s", why.text);
    error_box_and_line(nullptr, "Failed reading items database from device");
    busy_hide();
    return false;
  }
  // Never more records a block than fit in it, whatever the catalogue says.
  const uint32_t fit = static_cast<uint32_t>(kBlockSize / run.record_size);
  run.per_block = items.blockrecs < fit ? items.blockrecs : fit;
  // Each database has kMapBlocksPerRecord map blocks in a row from mapbase, so the product skips
  // those of the databases before Items.
  const uint32_t map_first = cat.mapbase + kMapBlocksPerRecord * kItemsDatabaseRecord;
  uint32_t map_blocks = 0, record_blocks = 0;
  // The sections are told apart by their first block: the one that starts at map_first is the map,
  // and another is taken as the records.
  for (int s = 0; s < run.sections.count; ++s)
    (run.sections.s[s].first == map_first ? map_blocks : record_blocks) = run.sections.s[s].count;
  log_line("Exporting items database (%u record blocks, %u usage map blocks)", record_blocks, map_blocks);
  busy_text(1, "Reading items database");
  block_progress_start(run.progress, uint64_t{map_blocks} + record_blocks);
  const bool read = read_device_blocks(run, map_first, map_blocks, run.map) &&
                    (record_blocks == 0 || read_device_blocks(run, items.base, record_blocks, run.records));
  if (!read) {
    error_box_and_line(nullptr, "Failed reading items database from device");
    busy_hide();
    block_progress_end(run.progress, false);
    return false;
  }
  return true;
}

// Reads one section by whole blocks; a length that is not a multiple of kBlockSize is rounded
// down.
bool read_backup_section(BackupFile& f, const BackupEntry& e, std::vector<uint8_t>& to) {
  if (!backup_seek_section(f, e)) return false;
  const uint32_t blocks = e.length / kBlockSize;
  to.assign(static_cast<size_t>(blocks) * kBlockSize, 0);
  for (uint32_t k = 0; k < blocks; ++k)
    if (!backup_read_block(f, e, k, to.data() + static_cast<size_t>(k) * kBlockSize)) return false;
  return true;
}

// The same two runs from the file's "Database: Items" sections, in the order a backup writes
// them: the usage map, then the record blocks (none for an empty database). The file says
// nothing of the layout, so the records lie as the import packs them.
bool read_backup(Run& run) {
  const char* path = run.req.backup;
  if (!backup_scan(run.backup, path)) {
    error_box_and_line(nullptr, "Failed reading backup file [%s]", path);
    return false;
  }
  // These point into run.backup.table, so they are last followed before backup_release.
  std::vector<const BackupEntry*> runs;
  for (const BackupEntry& e : run.backup.table)
    if (e.item == kItemsItem) runs.push_back(&e);
  if (runs.empty() || runs.size() > 2) {
    backup_release(run.backup);
    if (runs.empty()) error_box_and_line(nullptr, "The backup file [%s] holds no items database", path);
    else error_box_and_line(nullptr, "The items database in backup file [%s] is not as a backup writes it", path);
    return false;
  }
  run.per_block = static_cast<uint32_t>(kBlockSize / run.record_size);
  log_line("Exporting items database from backup file [%s] (%u record blocks, %u usage map blocks)", path,
           runs.size() > 1 ? runs[1]->length / kBlockSize : 0u, runs[0]->length / kBlockSize);
  backup_reread(run.backup);
  bool read = read_backup_section(run.backup, *runs[0], run.map);
  // A single section is the map alone, so the records stay empty and no data lines follow.
  if (read && runs.size() > 1) read = read_backup_section(run.backup, *runs[1], run.records);
  else if (read) run.records.clear();
  backup_release(run.backup);
  if (!read) error_box_and_line(nullptr, "Failed reading backup file [%s]", path);
  return read;
}

// One bit a record, lowest bit first: record 10 is bit 2 of byte 1. Records past the map's end
// count as unused.
bool marked(const Run& run, uint32_t record) {
  const size_t byte = record / 8;
  return byte < run.map.size() && (run.map[byte] >> (record % 8) & 1);
}

// Records the map marks beyond the blocks read: the database's used records end before them.
uint32_t marked_beyond(const Run& run, uint32_t slots) {
  uint32_t n = 0;
  // The count may start inside a byte: with 12 slots and a two-byte map, it checks records 12 to
  // 15.
  for (uint32_t i = slots; i / 8 < run.map.size(); ++i) n += marked(run, i) ? 1 : 0;
  return n;
}

// Keeps the lost column's value as text, with the default that would replace it, for tell_lost.
// The value's offset is the sum of the widths before it, so lost must be one of run.columns or the
// loop would not stop.
void note_lost(Run& run, uint32_t line_number, const uint8_t* record, const ImportColumn* lost) {
  run.first_lost = line_number;
  run.lost = lost;
  const uint8_t* value = record;
  for (const ImportColumn* c = run.columns; c != lost; ++c) value += column_width(c);
  column_to_text(lost, value, run.lost_value, sizeof run.lost_value);
  uint8_t def[kColumnValueSize] = {};
  column_default(lost, def);
  column_to_text(lost, def, run.lost_becomes, sizeof run.lost_becomes);
}

bool put(FILE* out, const char* text, size_t n) { return fwrite(text, 1, n, out) == n; }

// The header and one line a used record; false when the output failed.
bool write_csv(Run& run, FILE* out, ExportItemsResult& result) {
  // Once a write fails, ok stays false and nothing more is written.
  bool ok = !run.req.byte_order_mark || put(out, "\xEF\xBB\xBF", 3);
  ok = ok && put(out, run.line, items_csv_header(run.columns, run.line, sizeof run.line));
  // Three blocks of 10 records give 30 slots. With no records a block there are no slots, so the
  // divisions by per_block below are not reached.
  const uint32_t slots = static_cast<uint32_t>(run.records.size() / kBlockSize) * run.per_block;
  for (uint32_t i = 0; ok && i < slots; ++i) {
    if (!marked(run, i)) continue;
    // Records do not cross blocks: at 10 a block, record 25 is the sixth in the third block, and
    // leftover bytes at a block's end are skipped.
    const uint8_t* record = run.records.data() + static_cast<size_t>(i / run.per_block) * kBlockSize +
                            static_cast<size_t>(i % run.per_block) * static_cast<size_t>(run.record_size);
    const ImportColumn* lost = nullptr;
    ok = put(out, run.line, items_csv_line(run.columns, record, run.line, sizeof run.line, &lost));
    ++result.records;
    if (!lost) continue;
    // Only the first such record is noted. result.records has already been raised, so the number
    // kept is that of the data line, counted from 1 without the header.
    if (result.not_exact++ == 0) note_lost(run, result.records, record, lost);
  }
  return ok;
}

// An internal column is not in the file at all, so its message also names the default it would
// become; otherwise only the value that does not survive is shown.
void tell_lost(const Run& run, const ExportItemsResult& result) {
  if (result.not_exact == 0) return;
  if (run.lost->source == kSourceInternal)
    log_line("WARNING! An import of this file will not give back %u of its %u records as they are; the first is "
             "record %u, whose %s %s is not in the file and would become %s.",
             result.not_exact, result.records, run.first_lost, column_title(run.lost), run.lost_value,
             run.lost_becomes);
  else
    log_line("WARNING! An import of this file will not give back %u of its %u records as they are; the first is "
             "record %u, whose %s [%s] the file cannot carry as it is.",
             result.not_exact, result.records, run.first_lost, column_title(run.lost), run.lost_value);
}

}  // namespace

ExportItemsResult export_items_run(const ExportItemsRequest& request, Reporter& reporter) {
  ReportTo to(reporter);
  ExportItemsResult result;
  const char* file = request.path;
  if (file && file_exists(file) && !question_box(nullptr, "The file %s already exists. Replace it?", file)) {
    result.outcome = Outcome::declined;
    return result;
  }
  auto run = std::make_unique<Run>(request, items_import().columns);
  // Must be set before either read, as both divide the block size by it.
  run->record_size = import_record_size(run->columns);
  FILE* out = request.out;
  if (file) {
    // Opened before the reading, so a file that cannot be created ends the run before the device
    // is asked for anything.
    out = pick_temp_name(file, run->temp, sizeof run->temp) ? fopen(run->temp, "wb") : nullptr;
    if (!out) {
      if (run->temp[0]) log_line("-- Cannot create [%s] (%s)", run->temp, strerror(errno));
      error_box_and_line(nullptr, "Failed creating export file [%s]", file);
      return result;
    }
  }
  const bool from_device = request.backup == nullptr;
  if (!(from_device ? read_terminal(*run) : read_backup(*run))) {
    if (file) {
      fclose(out);
      remove(run->temp);
    }
    return result;
  }

  // out can still be null here when the request gave neither a path nor a stream.
  bool written = out && write_csv(*run, out, result);
  if (file) {
    // fclose comes first in the test so that it runs even after a failed write, and so that an
    // error in flushing the last buffered bytes counts as a failure.
    written = fclose(out) == 0 && written;
    // The rename puts the complete file in place of an existing one, which until then has not been
    // touched.
    if (written && rename(run->temp, file) != 0) {
      log_line("-- Cannot rename [%s] to [%s] (%s)", run->temp, file, strerror(errno));
      written = false;
    }
    if (!written) remove(run->temp);
  } else {
    // The stream belongs to the caller, so it is flushed but not closed.
    written = out && fflush(out) == 0 && written;
  }
  // Only read_terminal put up a busy box and started the progress, so only that path ends them.
  if (from_device) {
    busy_hide();
    block_progress_end(run->progress, written);
  }
  if (!written) {
    error_box_and_line(nullptr, "Error while writing export file [%s]", file ? file : "standard output");
    // The counts describe a finished export, so those of a failed one are dropped.
    result.records = result.not_exact = 0;
    return result;
  }

  // The same slot count as in write_csv, so the warning starts at the first record that was not
  // looked at there.
  const uint32_t slots = static_cast<uint32_t>(run->records.size() / kBlockSize) * run->per_block;
  if (const uint32_t beyond = marked_beyond(*run, slots))
    log_line("WARNING! The usage map marks records past the %u that the items database holds (%u of them); they "
             "are not exported.",
             slots, beyond);
  tell_lost(*run, result);
  result.outcome = Outcome::done;
  const char* where = file ? file : "standard output";
  if (result.not_exact)
    info_box_and_line(nullptr,
                      "Items database exported to [%s]: %u records. %u of them will not come back as they are from an "
                      "import of this file (see the log).",
                      where, result.records, result.not_exact);
  else
    info_box_and_line(nullptr, "Items database exported to [%s]: %u records.", where, result.records);
  return result;
}
