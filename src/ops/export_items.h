// The export of the Items database, of a terminal or of a backup file, as a CSV file in the
// import's own columns: the records its usage map marks used, in record order, so that an
// import of the file gives the same records back.
#pragma once
#include <cstdint>
#include <cstdio>

#include "ops/outcome.h"
#include "services/report.h"

struct ExportItemsRequest {
  uint32_t device = 0;           // network order: the terminal read when backup is null
  const char* backup = nullptr;  // a backup file whose "Database: Items" is read instead
  const char* path = nullptr;    // the CSV file; null: the CSV goes to out
  FILE* out = nullptr;           // where the CSV goes when path is null (standard output)
  // A UTF-8 byte-order mark first, by which spreadsheet programs tell UTF-8 from the PC's
  // own code page; the import passes over it.
  bool byte_order_mark = true;
};

struct ExportItemsResult {
  Outcome outcome = Outcome::failed;
  uint32_t records = 0;    // data lines written
  uint32_t not_exact = 0;  // records an import of the file will not give back as they are
};

// The run, from the question that an existing file is to be replaced to the box that tells
// how it ended. From a terminal the busy box shows while the blocks are read and goes
// (busy_hide) before the closing line and box; a backup file is read without it. The file
// takes its name only once it is complete, so a failed run leaves an existing one as it was.
ExportItemsResult export_items_run(const ExportItemsRequest& request, Reporter& reporter);
