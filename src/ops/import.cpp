// The import runs: a CSV file read line by line into staged device records, and the upload
// of those records as whole blocks into the Items database's area and usage map.
#include "ops/import.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "formats/blocks.h"
#include "formats/catalogue.h"
#include "formats/csv.h"
#include "link/commands.h"
#include "ops/items.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"
#include "services/text.h"
#include "services/wait.h"

namespace {

// A parse's buffers, on the heap: the text check alone reads 64 KiB.
struct Parse {
  char head[64 * 1024];
  char line[kCsvLineSize];
  char more[2 + kCsvLineSize];  // a line that continues a quoted field, after a quote and a blank
  char row[kPreviewRowSize];
  NumberNotes notes;
  // The first field that looks like a decimal comma, and how many there are.
  int commas = 0;
  int comma_record = 0;
  NumberNotes comma;
};

// A field text as a message shows it: UTF-8, with "..." where it was cut.
struct NoteText {
  char text[3 * kNoteTextSize + 4];
  NoteText(const char* field, bool cut) {
    size_t n = preview_utf8(field, text, sizeof text - 3);
    if (cut) memcpy(text + n, "...", 4);
  }
};

const char* fault_text(BcdTextFault fault) {
  switch (fault) {
    case BcdTextFault::too_many_digits: return "more than 14 digits";
    case BcdTextFault::exponent: return "an exponent";
    case BcdTextFault::second_sign: return "a second sign";
    case BcdTextFault::none: break;
  }
  return "";
}

// A line of the file as the services' line reader gives it, which drops every control
// character; with keep_tabs its tabs stay (the separator) and only the others go, the '\r'
// of a CRLF line end among them.
bool read_line(FILE* file, char* buf, size_t size, bool keep_tabs) {
  if (!keep_tabs) return read_text_line(file, buf, size);
  size_t stored = 0;
  for (;;) {
    const int c = fgetc(file);
    if (c == EOF || c == '\n') {
      if (size) buf[stored] = 0;
      return c == '\n' || stored > 0;
    }
    if (c < 32 && c != '\t') continue;
    if (size && stored < size - 1) buf[stored++] = static_cast<char>(c);
  }
}

// The next record's text: a line of the file, and the lines after it while a quoted field
// runs on, each line break read as one blank. What passes the line size is dropped, as the
// end of a long line is. False at the end of the file.
bool read_record(FILE* file, char separator, Parse& p) {
  const bool keep_tabs = separator == '\t';
  if (!read_line(file, p.line, sizeof p.line, keep_tabs)) return false;
  size_t len = strlen(p.line);
  bool open = csv_quote_open(p.line, separator);
  while (open) {
    // After a quote opened at a field's start the quotes stand as they do inside the record,
    // so the continuation alone tells whether the field goes on.
    p.more[0] = '"';
    p.more[1] = ' ';
    if (!read_line(file, p.more + 2, sizeof p.more - 2, keep_tabs)) break;
    open = csv_quote_open(p.more, separator);
    const size_t n = strlen(p.more + 1);
    const size_t take = n < sizeof p.line - 1 - len ? n : sizeof p.line - 1 - len;
    memcpy(p.line + len, p.more + 1, take);
    len += take;
    p.line[len] = 0;
  }
  return true;
}

constexpr uint8_t kZeroBlock[kBlockSize] = {};

// No NUL byte in the file's first 64 KiB; leaves the file at its start.
bool looks_like_text(FILE* file, Parse& p) {
  const size_t n = fread(p.head, 1, sizeof p.head, file);
  rewind(file);
  return memchr(p.head, 0, n) == nullptr;
}

bool write_blocks(uint32_t target, uint32_t first, uint32_t count, const uint8_t* data) {
  for (uint32_t k = 0; k < count; ++k)
    if (!write_block(target, first + k, data + static_cast<size_t>(k) * kBlockSize)) return false;
  return true;
}

// The records may not reach past the items database's own area: no more records than it
// holds and no more blocks than those records take in the device's own packing.
bool fits_items_database(const ImportDescriptor& d, const DatabaseInfo& items, uint32_t blocks) {
  if (d.record_count > items.maxrecs || items.blockrecs == 0) return false;
  return blocks <= (items.maxrecs + items.blockrecs - 1u) / items.blockrecs;
}

// A failed upload step: its box and line, and the run is over.
ImportUploadResult upload_failed(const char* text) {
  error_box_and_line(nullptr, "%s", text);
  busy_hide();
  return {};
}

}  // namespace

ImportParseResult import_parse_run(ImportDescriptor& d, const ImportParseRequest& request, Reporter& reporter) {
  ReportTo to(reporter);
  ImportParseResult result;
  const char* path = request.path;
  if (!import_staging_reset(&d)) {
    error_box_and_line(nullptr, "ERROR: could not allocate memory for database imports");
    return result;
  }
  FILE* file = fopen(path, "rb");
  if (!file) {
    error_box_and_line(nullptr, "ERROR: could not open import file [%s]", path);
    return result;
  }
  auto p = std::make_unique<Parse>();
  // The line reader passes over NUL bytes, so a picture or an archive would be read for
  // as long as it is before failing; no text file of any code page holds one.
  if (!looks_like_text(file, *p)) {
    fclose(file);
    error_box_and_line(nullptr, "ERROR: import file [%s] is not a text file", path);
    return result;
  }
  if (!read_line(file, d.header_line, sizeof d.header_line, request.separator == kCsvSeparatorTab)) {
    fclose(file);
    error_box_and_line(nullptr, "ERROR: failed reading import file [%s]", path);
    return result;
  }
  // Spreadsheets that save "CSV UTF-8" put a byte-order mark before the first name.
  csv_strip_bom(d.header_line);
  const char separator = csv_separator(request.separator, d.header_line);
  if (import_recognise_columns(&d, d.header_line, separator) == 0) {
    fclose(file);
    error_box_and_line(nullptr, "ERROR: Could not recognize any columns in import file..");
    return result;
  }

  d.record_count = 0;
  while (read_record(file, separator, *p)) {
    if (csv_line_skipped(p->line)) continue;
    // Whole records per device block, the rest of each block left zero.
    uint8_t* record = d.staging + import_record_offset(&d, d.record_count);
    p->notes = NumberNotes{};
    import_build_record(&d, p->line, separator, record, p->row, sizeof p->row, &p->notes);
    if (p->notes.refused) {
      // A number the record cannot hold as written would reach the device as another one.
      fclose(file);
      const int number = d.record_count + 1;
      d.record_count = 0;
      const NoteText field(p->notes.refused_text, p->notes.cut_refused);
      error_box_and_line(nullptr,
                         "ERROR: Record %d, column %s: the number [%s] cannot be stored as written (it has %s). "
                         "Aborted",
                         number, column_title(p->notes.refused), field.text, fault_text(p->notes.fault));
      return result;
    }
    if (p->notes.commas > 0 && p->commas == 0) {
      p->comma = p->notes;
      p->comma_record = d.record_count + 1;
    }
    p->commas += p->notes.commas;
    if (request.preview) request.preview->row(p->row);
    import_mark_record(d.record_count);
    ++d.record_count;
    if (d.record_count > d.max_records) {
      fclose(file);
      d.record_count = 0;
      error_box_and_line(nullptr, "ERROR: Too many records in import file. Aborted");
      return result;
    }
  }
  fclose(file);
  log_line("-- [%s]: %u records parsed from file [%s]", d.name, static_cast<unsigned>(d.record_count), path);
  if (request.preview) request.preview->counted(d.record_count);
  result.records = d.record_count;
  if (d.record_count == 0) {
    error_box_and_line(nullptr, "Could not parse any records from import file..");
    return result;
  }
  if (p->commas > 0) {
    const NoteText field(p->comma.comma_text, p->comma.cut_comma);
    info_box_and_line(nullptr,
                      "WARNING! Prices in the import file look like decimal commas (%d fields), but ',' is read as a "
                      "thousands separator: record %d, column %s holds [%s], which will be stored as %s. Write "
                      "decimals with '.' and choose the file again before pressing UPDATE.",
                      p->commas, p->comma_record, column_title(p->comma.comma), field.text, p->comma.comma_stored);
  }
  result.outcome = Outcome::done;
  return result;
}

bool import_records_staged(const ImportDescriptor& d, Reporter& reporter) {
  if (d.record_count != 0) return true;
  ReportTo to(reporter);
  error_box_and_line(nullptr, "No records parsed; nothing to do");
  return false;
}

ImportUploadResult import_upload_run(ImportDescriptor& d, const ImportUploadRequest& request, Reporter& reporter) {
  if (!import_records_staged(d, reporter)) return {};
  ReportTo to(reporter);
  const uint32_t target = request.device;
  busy_text(0, "Updating databases. Please wait..");
  uint8_t catalogue[kCatalogueBufferSize];
  if (!read_run_catalogue(target, catalogue)) {
    error_box_and_line(nullptr, "Error retrieving database usage");
    busy_hide();
    return {};
  }
  d.clear_statistics = request.clear_statistics ? 1 : 0;
  Catalogue cat;
  if (!catalogue_parse(catalogue, sizeof catalogue, &cat)) return upload_failed("Error retrieving database usage");
  const DatabaseInfo& items = cat.db[kItemsDatabaseRecord];
  if (items.recsize != d.record_size) return upload_failed("Record size is not the same in device; Cannot update");
  const uint32_t count = static_cast<uint32_t>(d.record_count);
  const uint32_t blocks = (count + d.records_per_block - 1) / d.records_per_block;
  if (!fits_items_database(d, items, blocks)) {
    error_box_and_line(nullptr,
                       "Too many records for the items database in device (%u records, room for %u); Cannot update",
                       count, unsigned{items.maxrecs});
    busy_hide();
    return {};
  }
  log_line("Updating %u items (%u blocks)", count, blocks);
  if (!write_blocks(target, items.base, blocks, d.staging))
    return upload_failed("Failed writting database to device. A database reset is required.");
  // One usage bit a record.
  if (!write_blocks(target, cat.mapbase + kMapBlocksPerRecord * kItemsDatabaseRecord, blocks_for((count + 7) / 8),
                    import_bitmap()))
    return upload_failed("Failed writting database to device. A database reset is required.");
  if (d.clear_statistics) {
    log_line("Clearing imported items statistics..");
    const uint32_t first = cat.db[kItemStatsRecord].statmapbase;
    for (uint32_t i = 0; i < count; ++i) {
      pump_pending_messages();
      if (!write_block(target, first + i, kZeroBlock)) return upload_failed("Failed clearing import items statistics");
    }
  }
  if (!mount_databases(target)) return upload_failed("Error mounting new databases");
  busy_hide();
  ImportUploadResult result;
  result.outcome = Outcome::done;
  info_box(nullptr, "Database successfully imported to device.");
  return result;
}
