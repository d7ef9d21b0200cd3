// The backup run: the file beside the chosen one, the catalogue, every chosen item's sections
// read block by block, and the file given the chosen name (or kept as a partial backup).
#include "ops/backup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <sys/stat.h>

#include "link/commands.h"
#include "ops/items.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"
#include "services/text.h"
#include "services/version.h"
#include "services/wait.h"

namespace {

// Room for a name and what the run puts after it (".kvb", ".tmp", " (partial 99).kvb").
constexpr size_t kNamed = kBackupPathMax + 32;

// The run's working state, on the heap: its section list alone is 512 KiB. The big buffers
// are left as they come: each is filled before it is read, and clearing them would touch
// every page of a fresh allocation before the first request goes out.
struct Run {
  explicit Run(const BackupRequest& r) : req(r) {
    sections.count = 0;
    chosen[0] = temp[0] = 0;
  }
  const BackupRequest& req;
  BackupWriter w;
  uint8_t catalogue[kCatalogueBufferSize] = {};
  SectionList sections;
  BlockProgress progress;
  char chosen[kBackupPathMax];  // the chosen name, with ".kvb" when it had no extension
  char temp[kNamed];    // the file the run writes, beside the chosen one
};

bool selected(const BackupRequest& req, int item) {
  if (item < kHeadersItem) return req.chosen[item];
  for (int i = kFirstStatisticsItem; i < kFirstStatisticsItem + kStatisticsItems; ++i)
    if (req.chosen[i]) return true;
  return false;
}

// The file header counts the items with a checkbox of their own, so never the headers.
uint32_t item_count(const BackupRequest& req) {
  uint32_t n = 0;
  for (int i = 0; i < kHeadersItem; ++i) n += selected(req, i) ? 1 : 0;
  return n;
}

// The headers are visited whenever some statistics are chosen, but only a backup that
// holds the deliverers' statistics carries them.
bool item_copied(const BackupRequest& req, int item) {
  return selected(req, item) && (item != kHeadersItem || req.chosen[kDeliverersStatsItem]);
}

uint64_t section_blocks(const SectionList& list) {
  uint64_t n = 0;
  for (int s = 0; s < list.count; ++s) n += list.s[s].count;
  return n;
}

// The blocks the run will copy, from the catalogue before the first transfer. The table
// arrangement tells its length only in its first block, read when its turn comes; until
// then it counts as that one block. A rule that refuses the catalogue says so when its
// item's turn comes, in the run's order, not here.
uint64_t blocks_to_copy(Run& run) {
  Catalogue cat;
  if (!catalogue_parse(run.catalogue, sizeof run.catalogue, &cat)) return 0;
  uint64_t total = 0;
  Refusal why;
  for (int item = 0; item <= kHeadersItem; ++item) {
    if (!item_copied(run.req, item)) continue;
    if (kBackupItems[item].kind == ItemKind::table_arrangement) total += 1;
    else if (item_sections(item, cat, nullptr, &run.sections, &why)) total += section_blocks(run.sections);
  }
  return total;
}

// Appends the item's sections; false once the file has failed.
bool backup_item(Run& run, int item) {
  if (!item_copied(run.req, item)) return true;
  if (!device_item_sections(run.req.device, item, run.catalogue, sizeof run.catalogue, &run.sections)) {
    run.w.failed = true;
    return false;
  }
  if (kBackupItems[item].kind == ItemKind::table_arrangement && section_blocks(run.sections) > 1)
    block_progress_add(run.progress, section_blocks(run.sections) - 1);
  for (int s = 0; s < run.sections.count; ++s)
    if (!backup_copy_section(run.w, run.req.device, item, run.sections.s[s].first, run.sections.s[s].count,
                             &run.progress))
      return false;
  return true;
}

bool file_exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

// A free name beside the chosen one, which the picker's "*.kvb" does not offer.
bool pick_temp_name(const char* chosen, char* out, size_t size) {
  for (int k = 0; k < 100; ++k) {
    const int n = k == 0 ? snprintf(out, size, "%s.tmp", chosen) : snprintf(out, size, "%s.%d.tmp", chosen, k);
    if (n < 0 || static_cast<size_t>(n) >= size) break;
    if (!file_exists(out)) return true;
  }
  log_line("-- No free name for a temporary file beside [%s]", chosen);
  return false;
}

// The name as typed, with ".kvb" when its file name has no extension, so that the Restore
// page's picker lists the file.
bool with_extension(const char* typed, char* out, size_t size) {
  const char* name = path_file_name(typed);
  const bool has_extension = name && strchr(name, '.') && name[0] != '.';
  const int n = snprintf(out, size, "%s%s", typed, has_extension ? "" : ".kvb");
  return n >= 0 && static_cast<size_t>(n) < size;
}

// Where a cancelled run's file goes: "NAME (partial).kvb" beside the chosen name, or
// "NAME (partial 2).kvb" and on when an earlier one is there.
bool pick_partial_name(const char* chosen, char* out, size_t size) {
  const size_t len = strlen(chosen);
  const int stem = static_cast<int>(len >= 4 && strcasecmp(chosen + len - 4, ".kvb") == 0 ? len - 4 : len);
  for (int k = 1; k < 100; ++k) {
    const int n = k == 1 ? snprintf(out, size, "%.*s (partial).kvb", stem, chosen)
                         : snprintf(out, size, "%.*s (partial %d).kvb", stem, chosen, k);
    if (n < 0 || static_cast<size_t>(n) >= size) return false;
    if (!file_exists(out)) return true;
  }
  return false;
}

bool move_file(const char* from, const char* to) {
  if (rename(from, to) == 0) return true;
  log_line("-- Cannot rename [%s] to [%s] (%s)", from, to, strerror(errno));
  return false;
}

// The full path of a file just written, for the log and the result.
void full_path(const char* name, char* out) {
  if (realpath(name, out)) return;
  const size_t n = strnlen(name, PATH_MAX - 1);
  memcpy(out, name, n);
  out[n] = 0;
}

// A run that ends before it has read anything keeps nothing: a file of a header alone
// would look like a backup.
void discard(Run& run) {
  backup_close(run.w);
  remove(run.temp);
}

// A cancelled run keeps what it wrote, always under a name that says it is partial (the
// chosen name may hold an older, whole backup, or be taken by the next run). Null when
// nothing is kept.
const char* keep_partial(Run& run, char* kept, size_t size) {
  if (pick_partial_name(run.chosen, kept, size) && move_file(run.temp, kept)) return kept;
  // Left where it is rather than lost.
  return file_exists(run.temp) ? run.temp : nullptr;
}

// Every copied item's runs within the block numbers, as far as the catalogue tells; false
// after the refusal's line, naming the item.
bool areas_fit(Run& run, int* refused) {
  Catalogue cat;
  if (!catalogue_parse(run.catalogue, sizeof run.catalogue, &cat)) return true;  // told at the item's turn
  Refusal why;
  for (int item = 0; item <= kHeadersItem; ++item) {
    if (!item_copied(run.req, item) || item_fits(item, cat, &run.sections, &why)) continue;
    log_line("%s", why.text);
    *refused = item;
    return false;
  }
  return true;
}

}  // namespace

bool backup_proposed_name(uint32_t device, const tm& day, char* out, size_t size) {
  uint8_t catalogue[kCatalogueBufferSize];
  if (!get_database_info(device, catalogue)) {
    error_box_and_line(nullptr, "Error retrieving database details");
    return false;
  }
  snprintf(out, size, "Kavro_Hosp_%01uv%02uH_KToolVer_%s_backup_%04u%02u%02u.kvb", unsigned{catalogue[kCatVerMajor]},
           unsigned{catalogue[kCatVerMinor]}, kToolVersionTag, static_cast<unsigned>(day.tm_year + 1900),
           static_cast<unsigned>(day.tm_mon + 1), static_cast<unsigned>(day.tm_mday));
  return true;
}

bool backup_copy_section(BackupWriter& w, uint32_t target, int item, uint32_t first, uint32_t count,
                         BlockProgress* progress) {
  if (count == 0) return true;
  if (!backup_begin_section(w, item, first, count)) return false;
  uint8_t block[kBlockSize];
  for (uint32_t k = 0; k < count; ++k) {
    if (!read_block(target, first + k, block)) {
      w.failed = true;
      return false;
    }
    if (!backup_add_block(w, block)) return false;
    if (progress) block_progress_step(*progress);
  }
  return true;
}

BackupResult backup_run(const BackupRequest& request, Reporter& reporter) {
  ReportTo to(reporter);
  BackupResult result;
  auto run = std::make_unique<Run>(request);
  const char* file = run->chosen;
  if (!with_extension(request.path, run->chosen, sizeof run->chosen)) {
    log_line("-- Backup file path too long");
    error_box_and_line(nullptr, "Failed creating backup file [%s]", request.path);
    return result;
  }
  if (file_exists(file) && !question_box(nullptr, "The file %s already exists. Replace it?", file)) {
    result.outcome = Outcome::declined;
    return result;
  }
  if (!pick_temp_name(file, run->temp, sizeof run->temp) || !backup_create(run->w, run->temp, item_count(request))) {
    error_box_and_line(nullptr, "Failed creating backup file [%s]", file);
    backup_close(run->w);  // deletes a file whose header could not be written
    return result;
  }

  busy_text(0, "Backing up. Please wait...");
  block_progress_start(run->progress, 0);
  if (!read_run_catalogue(request.device, run->catalogue)) {
    error_box_and_line(nullptr, "Error retrieving database usage");
    discard(*run);
    busy_hide();
    block_progress_end(run->progress, false);
    return result;
  }
  int refused = 0;
  if (!areas_fit(*run, &refused)) {
    discard(*run);
    busy_hide();
    block_progress_end(run->progress, false);
    error_box_and_line(nullptr, "Error while backing up [%s]", kBackupItems[refused].name);
    return result;
  }
  block_progress_add(run->progress, blocks_to_copy(*run));

  int item;
  for (item = 0; item <= kHeadersItem; ++item) {
    if (!selected(request, item)) continue;
    pump_pending_messages();
    if (busy_cancelled()) break;
    // The item is in hand before its line is out: a Cancel pressed from here on names it.
    busy_set_item(kBackupItems[item].name);
    log_line("%s", kBackupItems[item].name);
    if (!backup_item(*run, item)) break;
  }
  busy_set_item(nullptr);

  backup_close(run->w);  // a failed run's file is removed here
  // Cancel pressed during the last item stopped nothing: that backup holds everything.
  const bool cancelled = busy_cancelled() && item <= kHeadersItem;
  char kept_buf[kNamed];
  const char* kept = nullptr;
  if (!run->w.failed) {
    if (cancelled) kept = keep_partial(*run, kept_buf, sizeof kept_buf);
    else if (!move_file(run->temp, file)) {
      run->w.failed = true;
      remove(run->temp);
    }
  }
  busy_hide();
  block_progress_end(run->progress, !cancelled && !run->w.failed);

  if (cancelled) {
    result.outcome = Outcome::cancelled;
    log_line("Backup operation canceled");
    error_box(nullptr, "Backup operation canceled");
    if (kept) {
      full_path(kept, result.written);
      log_line("Partial backup kept as %s", result.written);
    }
  } else if (run->w.failed) {
    // A failure found only when the file is closed comes after the last item.
    error_box_and_line(nullptr, "Error while backing up [%s]", kBackupItems[item <= kHeadersItem ? item : kHeadersItem].name);
  } else {
    result.outcome = Outcome::done;
    info_box_and_line(nullptr, "Backup completed successfully");
    full_path(file, result.written);
    log_line("Backup written to %s", result.written);
  }
  return result;
}
