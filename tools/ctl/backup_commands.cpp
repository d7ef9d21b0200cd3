// backup, backup --all, restore and reset: the Backup, Restore and Statistics reset pages'
// runs over the chosen item keys, and the backup of every terminal a scan finds, several at
// once over the one socket.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "commands.h"
#include "formats/backup.h"
#include "formats/catalogue.h"
#include "link/endpoint.h"
#include "ops/backup.h"
#include "ops/lan.h"
#include "ops/reset.h"
#include "ops/restore.h"
#include "platform/term/term.h"
#include "services/boxes.h"
#include "services/log.h"
#include "services/wait.h"

namespace {

tm today() {
  const time_t now = time(nullptr);
  tm day{};
  localtime_r(&now, &day);
  return day;
}

// The headers have no checkbox on the pages: they follow the deliverers' statistics, so a
// list may name them only beside those.
bool headers_follow_the_rule(const Invocation& inv) {
  if (!inv.items.chosen[kHeadersItem] || inv.items.chosen[kDeliverersStatsItem]) return true;
  usage_error("--items headers: the database headers go with stats-deliverers, not on their own");
  return false;
}

void choose(const Invocation& inv, bool chosen[kBackupItemCount]) {
  for (int item = 0; item < kHeadersItem; ++item) chosen[item] = inv.items.chosen[item];
}

// Every folder of path that is missing, as mkdir -p makes them; false after the line.
bool make_folders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      log_line("-- Cannot create folder [%s] (%s)", part.c_str(), strerror(errno));
      return false;
    }
  }
  return true;
}

// One terminal of backup --all, on a thread of its own.
struct Job {
  uint32_t address = 0;
  std::string ip;
  Outcome outcome = Outcome::failed;
  std::string text;  // the file written, or why not
};

void back_up_one(const Invocation& inv, const tm& day, Job& job) {
  const std::string prefix = job.ip + ": ";
  ConsoleReport report(prefix.c_str(), false);
  ReportTo to(report);
  if (term_stops() > 0) {
    job.outcome = Outcome::cancelled;
    job.text = "Stopped before it began";
    return;
  }
  char name[kBackupPathMax];
  if (!backup_proposed_name(job.address, day, name, sizeof name)) {
    job.text = last_error(report, "Error retrieving database details");
    return;
  }
  const std::string folder = inv.all_dir + "/" + job.ip;
  const bool folder_made = !file_exists(folder);
  if (!make_folders(folder)) {
    error_box_and_line(nullptr, "Failed creating backup file [%s/%s]", folder.c_str(), name);
    job.text = last_error(report, "Failed creating the folder");
    return;
  }
  const std::string path = folder + "/" + name;
  BackupRequest request;
  request.device = job.address;
  request.path = path.c_str();
  choose(inv, request.chosen);
  const BackupResult result = backup_run(request, report);
  job.outcome = result.outcome;
  if (result.outcome == Outcome::done) job.text = result.written;
  else if (result.outcome == Outcome::declined)
    job.text = "The file " + path + " already exists; not replaced (--yes replaces it)";
  else job.text = last_error(report, "Backup failed");
  // A failed backup leaves nothing, as on the page: nor the folder made for it.
  if (folder_made && result.outcome != Outcome::done) rmdir(folder.c_str());
}

}  // namespace

int run_backup(Invocation& inv, ConsoleReport& report) {
  if (inv.all) return run_backup_all(inv, report);
  if (!headers_follow_the_rule(inv) || !need_device(inv)) return 2;
  ReportTo to(report);
  std::string path = inv.output;
  if (!inv.has_output) {
    char name[kBackupPathMax];
    if (!backup_proposed_name(inv.device, today(), name, sizeof name)) return 1;
    log_line("Backup file name, updated");
    path = name;
  }
  BackupRequest request;
  request.device = inv.device;
  request.path = path.c_str();
  choose(inv, request.chosen);
  const BackupResult result = backup_run(request, report);
  if (result.outcome == Outcome::done) result_line("%s", result.written);
  return exit_status(result.outcome);
}

int run_backup_all(Invocation& inv, ConsoleReport& report) {
  if (!headers_follow_the_rule(inv)) return 2;
  ReportTo to(report);
  std::vector<uint32_t> found = inv.terminals;
  if (found.empty()) {
    auto table = std::make_unique<DeviceTable>();
    if (lan_scan_run(table.get(), report) != Outcome::done) return exit_status(Outcome::failed);
    for (uint32_t i = 0; i < table->count; ++i) found.push_back(device_record_address(table->rec[i]));
  }
  // Terminals that answered with the same address are one terminal to its requests.
  std::vector<Job> jobs;
  for (uint32_t address : found) {
    bool known = false;
    for (const Job& j : jobs) known = known || j.address == address;
    if (known) continue;
    jobs.emplace_back();
    jobs.back().address = address;
    jobs.back().ip = dotted(address);
  }
  if (jobs.empty()) {
    error_box_and_line(nullptr, "No terminal answered the scan; nothing was backed up");
    return 1;
  }

  const tm day = today();
  const size_t threads = std::min(jobs.size(), static_cast<size_t>(inv.jobs));
  std::atomic<size_t> next{0}, finished{0};
  auto worker = [&] {
    for (size_t k; (k = next.fetch_add(1)) < jobs.size();) {
      back_up_one(inv, day, jobs[k]);
      finished.fetch_add(1);
    }
  };
  endpoint_share(true);
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  // The shared waits look at nothing but the abort flag: this thread turns the stop signals
  // into it meanwhile.
  while (finished.load() < jobs.size()) {
    term_wait_readable(-1, 50);
    pump_pending_messages();
  }
  for (std::thread& t : pool) t.join();
  endpoint_share(false);

  bool all_done = true;
  for (const Job& j : jobs) {
    all_done = all_done && j.outcome == Outcome::done;
    result_line("%s %s %s", j.ip.c_str(), j.outcome == Outcome::done ? "ok" : "failed", j.text.c_str());
  }
  return all_done ? 0 : exit_status(Outcome::failed);
}

int run_restore(Invocation& inv, ConsoleReport& report) {
  if (!headers_follow_the_rule(inv) || !need_device(inv)) return 2;
  ReportTo to(report);
  const std::string& path = inv.args[0];
  // The Restore page reads the file when it is chosen, before anything else.
  {
    auto file = std::make_unique<BackupFile>();
    const bool scanned = backup_scan(*file, path.c_str());
    backup_release(*file);
    if (!scanned) {
      error_box_and_line(nullptr, "Failed reading backup file. File is either missing or corrupted");
      return 1;
    }
    if (inv.has_items) {
      std::string missing;
      for (int item = 0; item < kHeadersItem; ++item)
        if (inv.items.chosen[item] && !backup_has_item(*file, item))
          missing += std::string(missing.empty() ? "" : ", ") + kBackupItems[item].name;
      if (!missing.empty()) log_line("Not in %s, passed over: %s", path.c_str(), missing.c_str());
    }
  }
  if (!question_box(nullptr, "Restore %s onto the terminal at %s? What it holds of the chosen items is overwritten.",
                    path.c_str(), inv.device_text.c_str()))
    return exit_status(Outcome::declined);
  RestoreRequest request;
  request.device = inv.device;
  request.path = path.c_str();
  choose(inv, request.chosen);
  return exit_status(restore_run(request, report).outcome);
}

int run_reset(Invocation& inv, ConsoleReport& report) {
  ResetRequest request;
  // "all", and "stats" that names every kind, are the page's All; single kinds its Select.
  request.all = inv.items.everything || inv.items.stats_group;
  std::string names;
  for (int item = 0; item < kBackupItemCount; ++item) {
    if (!inv.items.chosen[item] || request.all) continue;
    if (item < kFirstStatisticsItem || item >= kFirstStatisticsItem + kStatisticsItems)
      return usage_error("reset --items %s: reset takes all, stats or statistics keys", item_key(item).c_str());
    if (kBackupItems[item].record == 0)  // the page has no box for the daily sales under Select
      return usage_error("reset --items %s: the daily sales are reset only with all", item_key(item).c_str());
    request.chosen[item - kFirstStatisticsItem] = true;
    names += std::string(names.empty() ? "" : ", ") + kBackupItems[item].name;
  }
  if (request.all)
    for (bool& c : request.chosen) c = true;
  if (!need_device(inv)) return 2;
  request.device = inv.device;
  ReportTo to(report);
  const bool yes = request.all
                       ? question_box(nullptr,
                                      "Reset all statistics of the terminal at %s? Its RAM and electronic journal "
                                      "are cleared too. It cannot be undone.",
                                      inv.device_text.c_str())
                       : question_box(nullptr, "Reset %s of the terminal at %s? It cannot be undone.", names.c_str(),
                                      inv.device_text.c_str());
  if (!yes) return exit_status(Outcome::declined);
  return exit_status(reset_run(request, report).outcome);
}
