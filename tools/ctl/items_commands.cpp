// items, export-items and import: the item keys and what a backup file holds, and the Items
// database out to CSV and in from it, as the Database imports page does.
#include <cstdio>
#include <ctime>
#include <memory>

#include "commands.h"
#include "formats/backup.h"
#include "formats/catalogue.h"
#include "formats/importtable.h"
#include "ops/export_items.h"
#include "ops/import.h"
#include "services/boxes.h"

int run_items(Invocation& inv, ConsoleReport& report) {
  if (inv.args.empty()) {
    for (int item = 0; item < kBackupItemCount; ++item)
      result_line("%s\t%s", item_key(item).c_str(), kBackupItems[item].name);
    return 0;
  }
  ReportTo to(report);
  auto file = std::make_unique<BackupFile>();
  const bool scanned = backup_scan(*file, inv.args[0].c_str());
  // Released before the result is looked at, so the failure path needs no release of its own. The
  // loop below still reads file->table and counts on the release leaving it in place.
  backup_release(*file);
  if (!scanned) {
    error_box_and_line(nullptr, "Failed reading backup file. File is either missing or corrupted");
    return 1;
  }
  for (int item = 0; item < kBackupItemCount; ++item) {
    if (!backup_has_item(*file, item)) continue;
    unsigned long sections = 0, blocks = 0;
    // An item may be spread over several table entries: two of 3 and 5 blocks print as 2 sections
    // and 8 blocks. The division drops a part block.
    for (const BackupEntry& e : file->table) {
      if (e.item != static_cast<uint32_t>(item)) continue;
      ++sections;
      blocks += e.length / kBlockSize;
    }
    result_line("%s\t%s\t%lu\t%lu", item_key(item).c_str(), kBackupItems[item].name, sections, blocks);
  }
  return 0;
}

int run_export_items(Invocation& inv, ConsoleReport& report) {
  ExportItemsRequest request;
  // A backup file, when one is named, is the source and no terminal is needed; need_device runs
  // only without one.
  if (!inv.args.empty()) request.backup = inv.args[0].c_str();
  else if (!need_device(inv)) return 2;
  else request.device = inv.device;
  std::string path = inv.output;
  if (!inv.has_output) {
    // The name the page proposes.
    const time_t now = time(nullptr);
    tm day{};
    localtime_r(&now, &day);
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0: tm_year 124, tm_mon 2 and tm_mday 5 give
    // Kavro_items_20240305.csv.
    snprintf(name, sizeof name, "Kavro_items_%04d%02d%02d.csv", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    path = name;
  }
  const bool to_stdout = path == "-";
  if (to_stdout) {
    request.out = stdout;
    // A stream read by another program: the mark that tells spreadsheets UTF-8 would be a
    // stray first character to it.
    request.byte_order_mark = false;
  } else {
    request.path = path.c_str();
  }
  const ExportItemsResult result = export_items_run(request, report);
  // With "-o -" the CSV itself is on stdout, and a path line after it would end up in the data.
  if (result.outcome == Outcome::done && !to_stdout) result_line("%s", full_path(path).c_str());
  return exit_status(result.outcome);
}

int run_import(Invocation& inv, ConsoleReport& report) {
  if (!need_device(inv)) return 2;
  ReportTo to(report);
  // Both steps are handed this one descriptor, the parse first and then the upload. A parse that
  // is not done returns before the upload is started.
  ImportDescriptor& d = items_import();
  ImportParseRequest parse;
  parse.path = inv.args[0].c_str();
  parse.separator = inv.separator;
  const ImportParseResult parsed = import_parse_run(d, parse, report);
  if (parsed.outcome != Outcome::done) return exit_status(parsed.outcome);
  ImportUploadRequest upload;
  upload.device = inv.device;
  upload.clear_statistics = !inv.keep_stats;
  const ImportUploadResult uploaded = import_upload_run(d, upload, report);
  if (uploaded.outcome == Outcome::done) result_line("%ld", static_cast<long>(parsed.records));
  return exit_status(uploaded.outcome);
}
