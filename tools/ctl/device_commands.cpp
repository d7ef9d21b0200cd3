// scan, journal, erase-journal, webapp, firmware, icons, set-lan and clock: the LAN,
// E-Journal, Software updates, Upload icons and Hardware tests pages' runs.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "commands.h"
#include "formats/ipv4.h"
#include "formats/journal.h"
#include "ops/clock.h"
#include "ops/firmware.h"
#include "ops/icons.h"
#include "ops/journal.h"
#include "ops/lan.h"
#include "ops/webapp.h"
#include "services/boxes.h"
#include "services/log.h"

namespace {

// Writes two upper-case hex digits for each byte, in the record's order. Each snprintf also writes
// a terminator, which the next one overwrites; the last lands in the extra byte of hex, so the
// buffer must stay 2 * kProductIdSize + 1 long.
std::string product_id(const DeviceRecord& r) {
  char hex[2 * kProductIdSize + 1];
  for (int b = 0; b < kProductIdSize; ++b) snprintf(hex + 2 * b, 3, "%02X", r.bytes[kProductIdOffset + b]);
  return hex;
}

}  // namespace

int run_scan(Invocation&, ConsoleReport& report) {
  auto table = std::make_unique<DeviceTable>();
  // Ctrl-C ends the scan after the sweep under way: the terminals found so far are listed,
  // and the status says it was stopped.
  const Outcome scanned = lan_scan_run(table.get(), report);
  if (scanned == Outcome::failed) return exit_status(scanned);
  for (uint32_t i = 0; i < table->count; ++i)
    result_line("%s %s%s", dotted(device_record_address(table->rec[i])).c_str(), product_id(table->rec[i]).c_str(),
                lan_row_duplicate(*table, i) ? " DUP" : "");
  return exit_status(scanned);
}

int run_journal(Invocation& inv, ConsoleReport& report) {
  // Status 2 is the usage error's: need_device has told the reason on stderr. When it returns true
  // it has filled in inv.device for the calls below.
  if (!need_device(inv)) return 2;
  ReportTo to(report);
  auto index = std::make_unique<JournalIndex>();
  const Outcome read = journal_index_run(inv.device, index.get(), report);
  if (read != Outcome::done) return exit_status(read);
  // An empty index still lists, as no lines and status 0; only a download takes an empty journal
  // for an error.
  if (inv.list) {
    for (int k = 0; k < index->count; ++k) {
      const JournalRecord& r = index->rec[k];
      result_line("%u\t20%02u-%02u-%02u\t%lu\t%lu", unsigned{r.z}, journal_year(r.date), journal_month(r.date),
                  journal_day(r.date), static_cast<unsigned long>(r.first_line),
                  static_cast<unsigned long>(r.line_count));
    }
    return 0;
  }
  if (index->count == 0) {
    error_box_and_line(nullptr, "The journal holds no Z report: nothing to download");
    return 1;
  }
  // The Z numbers rise through the index, so the range is the reports from the first at or
  // above --from to the last at or below --to.
  int first = -1, last = -1;
  // With Z 5, 6, 7 and 9 in the index, --from 6 --to 8 gives first = 1 and last = 2, so Z 6 and 7
  // are downloaded. A negative bound is one not given and lets every report through.
  for (int k = 0; k < index->count; ++k) {
    const long z = index->rec[k].z;
    if (first < 0 && (inv.from_z < 0 || z >= inv.from_z)) first = k;
    if (inv.to_z < 0 || z <= inv.to_z) last = k;
  }
  // --from above the highest Z leaves first at -1, and --to below the lowest leaves last at -1. A
  // range that falls in a gap crosses over: 8 to 8 among Z 5, 6, 7 and 9 gives first = 3 and last
  // = 2.
  if (first < 0 || last < first) {
    error_box_and_line(nullptr, "No Z report from %ld to %ld in the journal (it holds Z %u to Z %u)",
                       inv.from_z < 0 ? 0L : inv.from_z, inv.to_z < 0 ? 65535L : inv.to_z,
                       unsigned{index->rec[0].z}, unsigned{index->rec[index->count - 1].z});
    return 1;
  }
  JournalDownloadRequest request;
  request.device = inv.device;
  request.first = index->rec[first];
  request.last = index->rec[last];
  std::string path = inv.output;
  if (!inv.has_output) {
    // The name the page gives the range.
    char name[64];
    snprintf(name, sizeof name, "%02u-%02u-20%02u---%02u-%02u-20%02u.txt", journal_day(request.first.date),
             journal_month(request.first.date), journal_year(request.first.date), journal_day(request.last.date),
             journal_month(request.last.date), journal_year(request.last.date));
    path = name;
  }
  // request.path points into path, so path must not change or go out of scope until the run
  // returns.
  request.path = path.c_str();  // the operation asks before it replaces a file
  const Outcome downloaded = journal_download_run(request, report);
  if (downloaded == Outcome::done) result_line("%s", full_path(path).c_str());
  return exit_status(downloaded);
}

int run_erase_journal(Invocation& inv, ConsoleReport& report) {
  if (!need_device(inv)) return 2;
  ReportTo to(report);
  // Asked before the erase is started; No ends as declined, which exit_status turns into 1, or 130
  // when a stop signal has come.
  if (!question_box(nullptr, "Erase the electronic journal of the terminal at %s? It cannot be undone.",
                    inv.device_text.c_str()))
    return exit_status(Outcome::declined);
  return exit_status(journal_erase_run(inv.device, report));
}

int run_webapp(Invocation& inv, ConsoleReport& report) {
  if (!need_device(inv)) return 2;
  WebappRequest request;
  request.device = inv.device;
  request.folder = inv.args[0].c_str();
  const WebappResult result = inv.verify ? webapp_verify_run(request, report) : webapp_update_run(request, report);
  return exit_status(result.outcome);
}

int run_firmware(Invocation& inv, ConsoleReport& report) {
  if (!need_device(inv)) return 2;
  FirmwareRequest request;
  request.device = inv.device;
  request.path = inv.args[0].c_str();
  request.force = inv.force;
  return exit_status(firmware_update_run(request, report).outcome);
}

int run_icons(Invocation& inv, ConsoleReport& report) {
  IconsRequest request;
  // Paths are compared as typed, and before the terminal is looked at, so a file named twice is a
  // usage error even when no terminal is given.
  for (const std::string& path : inv.args) {
    for (const std::string& before : request.paths)
      if (before == path) return usage_error("icons: File [%s] already in list..", path.c_str());
    request.paths.push_back(path);
  }
  if (!need_device(inv)) return 2;
  request.device = inv.device;
  return exit_status(icons_upload_run(request, report).outcome);
}

int run_set_lan(Invocation& inv, ConsoleReport& report) {
  LanUpdateRequest request;
  struct Field {
    uint32_t* out;
    const char* invalid;  // the LAN page's message
  };
  const Field fields[3] = {{&request.address, "Invalid IP address specified"},
                           {&request.mask, "Invalid MASK specified"},
                           {&request.gateway, "Invalid gateway IP address specified"}};
  // The fields stand in the order of the arguments, and ipv4_parse writes each value straight into
  // the request. All three are checked before the scan, so a mistyped one costs no waiting.
  for (int f = 0; f < 3; ++f)
    if (!ipv4_parse(inv.args[f].c_str(), fields[f].out))
      return usage_error("set-lan %s: %s", inv.args[f].c_str(), fields[f].invalid);
  if (!need_device(inv)) return 2;
  ReportTo to(report);
  auto table = std::make_unique<DeviceTable>();
  // The request names the terminal by product ID, which is taken from its scan record. A stopped
  // scan is not used, unlike in run_scan: its table could lack a second terminal at the same
  // address. A stop signal still gives 130, since exit_status looks at term_stops.
  if (lan_scan_run(table.get(), report) != Outcome::done) return exit_status(Outcome::failed);
  int found = -1, answers = 0;
  for (uint32_t i = 0; i < table->count; ++i) {
    if (device_record_address(table->rec[i]) != inv.device) continue;
    if (!inv.product_id.empty() && strcasecmp(product_id(table->rec[i]).c_str(), inv.product_id.c_str()) != 0)
      continue;
    found = static_cast<int>(i);
    ++answers;
  }
  if (answers == 0) {
    error_box_and_line(nullptr, "No terminal at %s%s answered the scan", inv.device_text.c_str(),
                       inv.product_id.empty() ? "" : " with that product ID");
    return 1;
  }
  // found names the right record only when answers is exactly 1. Two records at one address give
  // answers = 2 and are refused here, unless --product-id has left a single one.
  if (answers > 1) {
    error_box_and_line(nullptr, "%d terminals answered the scan from %s: --product-id names the one to change",
                       answers, inv.device_text.c_str());
    return 1;
  }
  memcpy(request.product_id, table->rec[found].bytes + kProductIdOffset, kProductIdSize);
  return exit_status(lan_update_run(request, report));
}

int run_clock(Invocation& inv, ConsoleReport& report) {
  if (!need_device(inv)) return 2;
  ReportTo to(report);
  // The setting comes first and the clock is read afterwards, so the line printed is the
  // terminal's own reading and not the PC's time. A setting that is not done ends the command
  // before the reading.
  if (inv.set) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    const Outcome set = clock_set_run(inv.device, local, report);
    if (set != Outcome::done) return exit_status(set);
  }
  const ClockReading clock = clock_read(inv.device, report);
  if (!clock.read) {
    error_box_and_line(nullptr, "Failed reading the device clock");
    return exit_status(Outcome::failed);
  }
  // The record holds day, month, year, hour, minute and second as plain numbers: 5, 3, 24, 14, 7,
  // 9 prints 2024-03-05 14:07:09.
  const uint8_t* c = clock.record;
  result_line("20%02u-%02u-%02u %02u:%02u:%02u", unsigned{c[2]}, unsigned{c[1]}, unsigned{c[0]}, unsigned{c[3]},
              unsigned{c[4]}, unsigned{c[5]});
  return 0;
}
