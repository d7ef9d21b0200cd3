// The database catalogue layout, the backup item list and the section rules.
// Nothing here keeps a catalogue: every call decodes the caller's buffer afresh.
#include "formats/catalogue.h"

#include <cstdarg>
#include <cstdio>

#include "services/le.h"
#include "services/log.h"

// Decodes the device's catalogue reply and works out from it which block runs each backup item
// covers. catalogue_parse fills a Catalogue; item_sections then looks the item up in this table,
// lets the rule for its kind append runs to the caller's SectionList, and checks those runs
// against the last block number. item_fits does the same ahead of any device read. Failures travel
// back as false plus a Refusal. Row positions matter, because the header's item constants index
// this table, and the record column indexes Catalogue::db, so Tenders is 10 and Operators 11
// despite their order here.
const BackupItem kBackupItems[kBackupItemCount] = {
    {"Database: Items", ItemKind::database, 8},
    {"Database: Groups", ItemKind::database, 9},
    {"Database: Operators", ItemKind::database, 11},
    {"Database: Tenders", ItemKind::database, 10},
    {"Database: Departments", ItemKind::database, 12},
    {"Database: Taxes", ItemKind::database, 14},
    {"Database: Offers", ItemKind::database, 13},
    {"Database: Promotions", ItemKind::database, 15},
    {"Database: Ingredients", ItemKind::database, 17},
    {"Database: Recipes", ItemKind::database, 18},
    {"Database: Recipe options", ItemKind::database, 19},
    {"Database: Promo groups", ItemKind::database, 20},
    {"Database: Clients", ItemKind::database, 21},
    {"Database: Deliverers", ItemKind::database, 22},
    {"Stats: Items", ItemKind::statistics, 1},
    {"Stats: Groups", ItemKind::statistics, 2},
    {"Stats: Operators", ItemKind::statistics, 4},
    {"Stats: Tenders", ItemKind::statistics, 3},
    {"Stats: Departments", ItemKind::statistics, 5},
    {"Stats: Daily sales", ItemKind::statistics, 0},
    {"Stats: Clients", ItemKind::statistics, 6},
    {"Stats: Deliverers", ItemKind::statistics, 7},
    {"Settings: Configuration", ItemKind::configuration, -1},
    {"Settings: Devices", ItemKind::database, 16},
    {"Settings: Tables", ItemKind::table_arrangement, -1},
    {"Database headers", ItemKind::headers, -1},
};

namespace {

// Indexed by database info record, not by backup item, so the order must match the records in the
// reply.
const char* const kDatabaseNames[kDatabaseRecords] = {
    "DLY STATS", "ITM STATS", "GRP STATS", "PMT STATS", "OPR STATS", "DPT STATS",
    "CLI STATS", "DEL STATS", "ITM DB",    "GRP DB",    "PMT DB",    "OPR DB",
    "DPT DB",    "OFR DB",    "TAX DB",    "PRM DB",    "DEV DB",    "ING DB",
    "RCP DB",    "OPT DB",    "PRG DB",    "CLI DB",    "DEL DB",
};

// Statistics records 0..7 and the database whose records their runs belong to.
const int kRelatedRecord[8] = {-1, 8, 9, 10, 11, 12, 21, 22};

// The format attribute needs this separate declaration, since GCC does not accept it in this
// position on a definition. It makes the compiler check the arguments against fmt.
bool refuse(Refusal* why, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Returns false in every case so that a rule can refuse and return in one statement. Text beyond
// the Refusal buffer is cut, still NUL-terminated.
bool refuse(Refusal* why, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(why->text, sizeof why->text, fmt, ap);
  va_end(ap);
  return false;
}

// Dropping empty runs here keeps the promise that no section has 0 blocks. There is no capacity
// check: the largest user, a statistics item, adds one map run and at most 65,535 others, which is
// exactly kMaxItemSections.
void add(SectionList* out, uint32_t first, uint32_t count) {
  if (count == 0) return;
  out->s[out->count].first = first;
  out->s[out->count].count = count;
  out->count++;
}

bool no_blockrecs(int record, Refusal* why) {
  return refuse(why, "-- Records per block of [%s] is 0", kDatabaseNames[record]);
}

bool database_sections(const Catalogue& cat, int r, SectionList* out, Refusal* why) {
  const DatabaseInfo& db = cat.db[r];
  // Only a database in use needs the divisor; an empty one may report 0 records per block and
  // still have its usage map copied.
  if (db.usedrecs != 0 && db.blockrecs == 0) return no_blockrecs(r, why);
  add(out, cat.mapbase + kMapBlocksPerRecord * static_cast<uint32_t>(r), db.mapblocks);
  // Rounds up to whole blocks: 25 records at 8 per block give (25 + 7) / 8 = 4.
  if (db.usedrecs != 0) add(out, db.base, (db.usedrecs + db.blockrecs - 1u) / db.blockrecs);
  return true;
}

bool statistics_sections(const Catalogue& cat, int r, SectionList* out, Refusal* why) {
  if (cat.statrecs == 0) return true;
  const DatabaseInfo& st = cat.db[r];
  // Record 0 has no related database; its table entry is -1 and must not be used as an index, so
  // it counts as a single run.
  uint32_t n = r == 0 ? 1u : cat.db[kRelatedRecord[r]].usedrecs;
  if (n == 0) return true;
  if (st.blockrecs == 0) return no_blockrecs(r, why);
  // The statistics map takes one block per related record, hence n blocks in one run.
  add(out, st.statmapbase, n);
  uint32_t run = (cat.statrecs + st.blockrecs - 1u) / st.blockrecs;
  // Each related record owns 2048 statistics slots, of which only the first statrecs are copied.
  // With 16 slots per block and statrecs 100, record 3 starts at base + 6144 / 16 = base + 384 and
  // its run is 7 blocks.
  for (uint32_t i = 0; i < n; ++i) add(out, st.base + (i * kStatRecordsPerRecord) / st.blockrecs, run);
  return true;
}

bool table_sections(const Catalogue& cat, const uint8_t* head, SectionList* out, Refusal* why) {
  // The null test must come first, as item_fits and callers without a table head pass null.
  if (!head || le32(head) != kWfsFileId) return refuse(why, "-- Invalid WFS file id");
  // 64-bit so that a size near 4 GiB cannot wrap the rounding to zero blocks.
  add(out, cat.tblbase, blocks_for(le32(head + 4)) + 1);
  return true;
}

bool past_last_block(int item, uint32_t first, uint64_t count, Refusal* why) {
  refuse(why, "-- Area of [%s] runs past block 0xFFFFFFFF (base:%lu, %llu blocks)", kBackupItems[item].name,
         static_cast<unsigned long>(first), static_cast<unsigned long long>(count));
  // This flag is what lets item_fits tell an overrun from other refusals.
  why->past_last_block = true;
  return false;
}

bool sections_fit(int item, const SectionList& list, Refusal* why) {
  for (int k = 0; k < list.count; ++k)
    if (!run_fits(list.s[k].first, list.s[k].count)) return past_last_block(item, list.s[k].first, list.s[k].count, why);
  return true;
}

// The item's runs as the catalogue's rules give them, before the block numbers are checked.
bool rule_sections(int item, const Catalogue& cat, const uint8_t* table_head, SectionList* out, Refusal* why) {
  // Cleared before any check, and the rules refuse before adding anything, so a refused item
  // leaves an empty list.
  out->count = 0;
  if (item < 0 || item >= kBackupItemCount) return refuse(why, "-- Invalid backup item %d", item);
  const BackupItem& it = kBackupItems[item];
  switch (it.kind) {
    case ItemKind::database:
      return database_sections(cat, it.record, out, why);
    case ItemKind::statistics:
      return statistics_sections(cat, it.record, out, why);
    case ItemKind::configuration:
      // Without this check the unsigned subtraction below would wrap to a huge count. Equal bases
      // pass and yield no section.
      if (cat.mapbase < cat.cfgbase)
        return refuse(why, "-- Configuration area ends before it starts (cfgbase %lu, mapbase %lu)",
                      static_cast<unsigned long>(cat.cfgbase), static_cast<unsigned long>(cat.mapbase));
      add(out, cat.cfgbase, cat.mapbase - cat.cfgbase);
      return true;
    case ItemKind::table_arrangement:
      return table_sections(cat, table_head, out, why);
    case ItemKind::headers:
      add(out, cat.hdrbase, 1);
      return true;
  }
  return false;
}

}  // namespace

void log_bad_database_info_id() {
  log_line("WARNING! FIRMWARE version not compatible with KAVRO TOOL version (Bad database info ID)");
}

bool catalogue_parse(const uint8_t* reply, size_t length, Catalogue* out) {
  // The identifier is tested before the full length, so a short reply of another kind is reported
  // as incompatible rather than too short.
  if (length < 1 || reply[kCatId] != kDatabaseInfoId) {
    log_bad_database_info_id();
    log_line("-- Request database info failed");
    return false;
  }
  // 454 is 40 + 23 * 18, the end of the last record, so no read below passes the reply. Longer
  // replies are accepted, and out stays untouched on refusal.
  if (length < static_cast<size_t>(kDatabaseInfoSize)) {
    log_line("-- Database info too short (%u of %d bytes)", static_cast<unsigned>(length),
             kDatabaseInfoSize);
    log_line("-- Request database info failed");
    return false;
  }
  out->id = reply[kCatId];
  out->vermajor = reply[kCatVerMajor];
  out->verminor = reply[kCatVerMinor];
  out->entries = reply[kCatEntries];
  out->cfgbase = le32(reply + kCatCfgBase);
  out->mapbase = le32(reply + kCatMapBase);
  out->hdrbase = le32(reply + kCatHdrBase);
  out->tblbase = le32(reply + kCatTblBase);
  out->statrecs = le16(reply + kCatStatRecs);
  for (int e = 0; e < kDatabaseRecords; ++e) {
    const uint8_t* p = reply + kDatabaseRecordsOffset + kDatabaseRecordSize * e;
    DatabaseInfo& db = out->db[e];
    db.base = le32(p + kDbBase);
    db.usedrecs = le16(p + kDbUsedRecs);
    db.maxrecs = le16(p + kDbMaxRecs);
    db.blockrecs = p[kDbBlockRecs];
    db.recsize = le16(p + kDbRecSize);
    db.mapblocks = p[kDbMapBlocks];
    db.statmapbase = le32(p + kDbStatMapBase);
  }
  return true;
}

const char* database_name(int record) {
  return record >= 0 && record < kDatabaseRecords ? kDatabaseNames[record] : "";
}

int related_record(int stats_record) {
  return stats_record >= 0 && stats_record < 8 ? kRelatedRecord[stats_record] : -1;
}

// The caller supplies scratch because a SectionList takes over 512 KB. Read why only after false:
// a rule's refusal may fill it although the result is true.
bool item_fits(int item, const Catalogue& cat, SectionList* scratch, Refusal* why) {
  if (item < 0 || item >= kBackupItemCount) return true;
  if (kBackupItems[item].kind == ItemKind::table_arrangement) {
    // The smallest arrangement is two blocks, the file's first and one of data, so only a base on
    // the very last block fails.
    if (cat.tblbase != kLastBlock) return true;
    return past_last_block(item, cat.tblbase, 2, why);
  }
  if (item_sections(item, cat, nullptr, scratch, why)) return true;
  return !why->past_last_block;
}

bool item_sections(int item, const Catalogue& cat, const uint8_t* table_head, SectionList* out, Refusal* why) {
  // A Refusal may be reused from item to item; a stale flag would make item_fits misread a later
  // refusal.
  why->past_last_block = false;
  if (!rule_sections(item, cat, table_head, out, why)) return false;
  if (sections_fit(item, *out, why)) return true;
  // The rule had already added runs, so they are discarded to keep a refused list empty.
  out->count = 0;
  return false;
}
