// The Database imports page: a CSV file parsed into Items records and shown in the preview,
// then the upload of the last parse into the device's items database, its usage map and,
// when asked, the cleared statistics of the imported records.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "formats/catalogue.h"
#include "formats/csv.h"
#include "formats/importtable.h"
#include "link/commands.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/import_ids.h"
#include "resources/templates.h"
#include "services/log.h"
#include "services/boxes.h"
#include "services/wait.h"
#include "services/text.h"
#include "faces/window/window_face.h"
#include "faces/window/pickers.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

using namespace ImportId;

constexpr int kWorkingControls[] = {file_name, choose_file, database, preview, upload};
constexpr int kItemsRecord = 8;       // ITM DB in the catalogue
constexpr int kItemStatsRecord = 1;   // ITM STATS
constexpr int kPathSize = 1024;

PageState g_page;
PageRun g_run;
char g_line[kCsvLineSize];
char g_row[kPreviewRowSize];
char g_path[kPathSize];
uint8_t g_catalogue[kCatalogueBufferSize];
Catalogue g_cat;
const uint8_t g_zero_block[kImportBlockSize] = {};

void import_controls_enable(bool enable) {
  for (int id : kWorkingControls) ctl_enable(g_page.dialog, id, enable);
}

void disable_page(Dialog*) { import_controls_enable(false); }
void reenable_page(Dialog*) { import_controls_enable(true); }

// An error box owned by the page, then the same text in the log.
void report(const char* text) {
  error_box(g_page.dialog, "%s", text);
  log_line("%s", text);
}

void import_preview_columns(ImportDescriptor* d) {
  Dialog* dlg = g_page.dialog;
  list_clear(dlg, preview);
  if (list_column_count(dlg, preview) > 0) return;  // the table never changes once shown
  const char* titles[kMaxImportColumns];
  int widths[kMaxImportColumns];
  int n = 0;
  for (const ImportColumn* c = d->columns; c->name[0] && n < kMaxImportColumns; ++c) {
    if (c->source == kSourceInternal) continue;
    titles[n] = c->name;
    widths[n] = c->preview_width;
    ++n;
  }
  list_set_columns(dlg, preview, titles, widths, n, 0);
}

// No NUL byte in the file's first 64 KiB; leaves the file at its start.
bool looks_like_text(FILE* file) {
  static char head[64 * 1024];
  size_t n = fread(head, 1, sizeof head, file);
  rewind(file);
  return memchr(head, 0, n) == nullptr;
}

bool import_parse_file(ImportDescriptor* d, const char* path, int choice) {
  Dialog* dlg = g_page.dialog;
  list_clear(dlg, preview);
  if (!import_staging_reset(d)) {
    report("ERROR: could not allocate memory for database imports");
    return false;
  }
  FILE* file = fopen(path, "rb");
  if (!file) {
    error_box(dlg, "ERROR: could not open import file [%s]", path);
    log_line("ERROR: could not open import file [%s]", path);
    return false;
  }
  // The line reader passes over NUL bytes, so a picture or an archive would be read for
  // as long as it is before failing; no text file of any code page holds one.
  if (!looks_like_text(file)) {
    fclose(file);
    error_box(dlg, "ERROR: import file [%s] is not a text file", path);
    log_line("ERROR: import file [%s] is not a text file", path);
    return false;
  }
  if (!read_text_line(file, d->header_line, sizeof d->header_line)) {
    fclose(file);
    error_box(dlg, "ERROR: failed reading import file [%s]", path);
    log_line("ERROR: failed reading import file [%s]", path);
    return false;
  }
  // Spreadsheets that save "CSV UTF-8" put a byte-order mark before the first name.
  csv_strip_bom(d->header_line);
  const char separator = csv_separator(choice, d->header_line);
  if (import_recognise_columns(d, d->header_line, separator) == 0) {
    fclose(file);
    report("ERROR: Could not recognize any columns in import file..");
    return false;
  }

  d->record_count = 0;
  while (read_text_line(file, g_line, sizeof g_line)) {
    if (csv_line_skipped(g_line)) continue;
    // Whole records per device block, the rest of each block left zero.
    uint8_t* record = d->staging + import_record_offset(d, d->record_count);
    import_build_record(d, g_line, separator, record, g_row, sizeof g_row);
    list_add_row(dlg, preview, g_row, 0);
    import_mark_record(d->record_count);
    ++d->record_count;
    if (d->record_count > d->max_records) {
      fclose(file);
      d->record_count = 0;
      report("ERROR: Too many records in import file. Aborted");
      return false;
    }
  }
  fclose(file);
  log_line("-- [%s]: %u records parsed from file [%s]", d->name, static_cast<unsigned>(d->record_count), path);
  set_text(dlg, record_counter, "(%lu records parsed)", static_cast<unsigned long>(d->record_count));
  return true;
}

void on_choose_file(Dialog* dlg) {
  const char* picked = pick_open_file(dlg, "*.csv", "Select CSV file..");
  if (!picked) return;
  snprintf(g_path, sizeof g_path, "%s", picked);
  ImportDescriptor& d = items_import();
  if (!import_parse_file(&d, g_path, combo_selected(dlg, separator))) return;
  if (d.record_count != 0) {
    set_text(dlg, file_name, "%s", path_file_name(g_path));
    info_box(dlg, "Import file parsed, check preview and then press the UPDATE button to proceed with record upload");
  } else {
    report("Could not parse any records from import file..");
  }
}

bool write_blocks(uint32_t target, uint32_t first, uint32_t count, const uint8_t* data) {
  for (uint32_t k = 0; k < count; ++k)
    if (!write_block(target, first + k, data + static_cast<size_t>(k) * kImportBlockSize)) return false;
  return true;
}

// The records may not reach past the items database's own area: no more records than it
// holds and no more blocks than those records take in the device's own packing.
bool fits_items_database(const ImportDescriptor& d, const DatabaseInfo& items, uint32_t blocks) {
  if (d.record_count > items.maxrecs || items.blockrecs == 0) return false;
  return blocks <= (items.maxrecs + items.blockrecs - 1u) / items.blockrecs;
}

// A failed upload step: its box over the page, the same text in the log, the page given back.
void upload_failed(Dialog* dlg, const char* text) { run_fail(g_run, dlg, reenable_page, text, text, dlg); }

void import_upload() {
  Dialog* dlg = g_page.dialog;
  ImportDescriptor& d = items_import();
  if (d.record_count == 0) {
    report("No records parsed; nothing to do");
    return;
  }
  if (!device_ip()) return;
  const uint32_t target = device_address();
  if (!run_begin(g_run, dlg, disable_page, "Updating databases. Please wait..")) return;
  if (!run_read_catalogue(g_run, dlg, target, g_catalogue, nullptr, reenable_page, dlg)) return;
  d.clear_statistics = ctl_checked(dlg, clear_stats) ? 1 : 0;
  if (!catalogue_parse(g_catalogue, sizeof g_catalogue, &g_cat)) {
    upload_failed(dlg, "Error retrieving database usage");
    return;
  }
  const DatabaseInfo& items = g_cat.db[kItemsRecord];
  if (items.recsize != d.record_size) {
    upload_failed(dlg, "Record size is not the same in device; Cannot update");
    return;
  }
  const uint32_t count = static_cast<uint32_t>(d.record_count);
  const uint32_t blocks = (count + d.records_per_block - 1) / d.records_per_block;
  if (!fits_items_database(d, items, blocks)) {
    char text[kBoxTextMax + 1];
    snprintf(text, sizeof text, "Too many records for the items database in device (%u records, room for %u); Cannot update",
             count, unsigned{items.maxrecs});
    upload_failed(dlg, text);
    return;
  }
  log_line("Updating %u items (%u blocks)", count, blocks);
  if (!write_blocks(target, items.base, blocks, d.staging)) {
    upload_failed(dlg, "Failed writting database to device. A database reset is required.");
    return;
  }
  const uint32_t map_blocks = ((count + 7) / 8 + kImportBlockSize - 1) / kImportBlockSize;
  if (!write_blocks(target, g_cat.mapbase + kMapBlocksPerRecord * kItemsRecord, map_blocks, import_bitmap())) {
    upload_failed(dlg, "Failed writting database to device. A database reset is required.");
    return;
  }
  if (d.clear_statistics) {
    log_line("Clearing imported items statistics..");
    const uint32_t first = g_cat.db[kItemStatsRecord].statmapbase;
    for (uint32_t i = 0; i < count; ++i) {
      pump_pending_messages();
      if (!write_block(target, first + i, g_zero_block)) {
        upload_failed(dlg, "Failed clearing import items statistics");
        return;
      }
    }
  }
  if (!mount_databases(target)) {
    upload_failed(dlg, "Error mounting new databases");
    return;
  }
  run_end(g_run, dlg, reenable_page);
  info_box(dlg, "Database successfully imported to device.");
}

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  ImportDescriptor& d = items_import();
  combo_add(dlg, database, d.name);
  combo_select(dlg, database, 0);
  if (Font* font = page_font())
    for (int id : {file_caption, database_caption, record_counter}) ctl_set_font(dlg, id, font);
  combo_add(dlg, separator, "Auto detect");
  combo_add(dlg, separator, "Comma (,)");
  combo_add(dlg, separator, "Semicolon (;)");
  combo_select(dlg, separator, 0);
  ctl_check(dlg, clear_stats, true);
  import_preview_columns(&d);
}

void import_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      init_page(dlg);
      break;
    case EventType::command:
      if (ev.code != kCmdClicked) break;
      if (ev.id == choose_file) on_choose_file(dlg);
      else if (ev.id == upload) import_upload();
      break;
    default:
      break;
  }
}

}  // namespace

void import_page(int code) { page_contract(g_page, OP_IMPORT, import_proc, code); }
