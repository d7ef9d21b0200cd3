// The import of a CSV file into a terminal's Items database: the file parsed into the import
// descriptor's staged records, then those records written to the device with its usage map
// and, when asked, their cleared statistics, and the databases mounted.
#pragma once
#include <cstdint>

#include "formats/importtable.h"
#include "ops/outcome.h"
#include "services/report.h"

// Where a parse's preview goes: each staged record's row, then the count once the file has
// been read through.
class ImportPreview {
 public:
  virtual ~ImportPreview() = default;
  virtual void row(const char* text) = 0;  // tab-separated, one cell per file column
  virtual void counted(int32_t records) { (void)records; }
};

struct ImportParseRequest {
  const char* path = nullptr;         // the CSV file
  int separator = 0;                  // the choice csv_separator takes (kCsvSeparator...):
                                      // auto or none to detect it, as the page's list does
  ImportPreview* preview = nullptr;   // null: the rows go nowhere
};

struct ImportParseResult {
  Outcome outcome = Outcome::failed;  // done only when some records were staged
  int32_t records = 0;
};

// Stages the file's records in d (its previous parse is dropped), telling every failure in a
// box and a line; a file read through but holding no record is one, and so is a price the
// record cannot hold as written. Prices that look like decimal commas are told in a box and
// a line once the file has been read, and the parse is done all the same.
ImportParseResult import_parse_run(ImportDescriptor& d, const ImportParseRequest& request, Reporter& reporter);

struct ImportUploadRequest {
  uint32_t device = 0;            // network order
  bool clear_statistics = false;  // the imported records' statistics blocks written as zeros
};

struct ImportUploadResult {
  Outcome outcome = Outcome::failed;
};

// False after "No records parsed; nothing to do" was told: d holds nothing to upload.
bool import_records_staged(const ImportDescriptor& d, Reporter& reporter);

// The upload of d's staged records, from the busy box's first line to the closing box. A
// failed step ends the run with its box and line; on success the run's end (busy_hide)
// comes before "Database successfully imported to device.".
ImportUploadResult import_upload_run(ImportDescriptor& d, const ImportUploadRequest& request, Reporter& reporter);
