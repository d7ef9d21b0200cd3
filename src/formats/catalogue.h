// The device's database catalogue (the get_database_info reply), the fixed list of
// the 26 backup items, and item_sections, the one place that turns an item into
// the runs of device blocks a backup copies and a restore writes back.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/blocks.h"

// The get_database_info reply: byte 0 is the identifier of the one catalogue kind this
// tool understands, and the catalogue rules read its first 454 bytes.
constexpr uint8_t kDatabaseInfoId = 0x9E;
constexpr int kDatabaseInfoSize = 454;
constexpr int kCatalogueBufferSize = 510;  // a whole reply payload

// The warning that the device answered with a catalogue of another kind.
void log_bad_database_info_id();
constexpr int kDatabaseRecords = 23;
constexpr int kDatabaseRecordsOffset = 40;
constexpr int kDatabaseRecordSize = 18;

// Field offsets of the catalogue header.
constexpr int kCatId = 0;
constexpr int kCatVerMajor = 1;
constexpr int kCatVerMinor = 2;
constexpr int kCatEntries = 5;
constexpr int kCatCfgBase = 14;
constexpr int kCatMapBase = 18;
constexpr int kCatHdrBase = 22;
constexpr int kCatTblBase = 26;
constexpr int kCatStatRecs = 34;

// Field offsets inside one 18-byte database info record.
constexpr int kDbBase = 0;
constexpr int kDbUsedRecs = 4;
constexpr int kDbMaxRecs = 6;
constexpr int kDbBlockRecs = 8;
constexpr int kDbRecSize = 9;
constexpr int kDbMapBlocks = 13;
constexpr int kDbStatMapBase = 14;

// The database info records the import works on.
constexpr int kItemStatsRecord = 1;      // ITM STATS
constexpr int kItemsDatabaseRecord = 8;  // ITM DB

constexpr uint32_t kWfsFileId = 0x27893789u;
constexpr uint32_t kMapBlocksPerRecord = 10;   // usage map of record e at mapbase + 10 * e
constexpr uint32_t kStatRecordsPerRecord = 2048;

struct DatabaseInfo {
  uint32_t base;
  uint16_t usedrecs;
  uint16_t maxrecs;
  uint8_t blockrecs;
  uint16_t recsize;
  uint8_t mapblocks;
  uint32_t statmapbase;
};

struct Catalogue {
  uint8_t id;
  uint8_t vermajor;
  uint8_t verminor;
  uint8_t entries;
  uint32_t cfgbase;
  uint32_t mapbase;
  uint32_t hdrbase;
  uint32_t tblbase;
  uint16_t statrecs;
  DatabaseInfo db[kDatabaseRecords];
};

// Checks the reply (identifier kDatabaseInfoId, at least kDatabaseInfoSize bytes) and
// decodes its fields.
// A refused reply is logged as get_database_info logs a bad identifier.
bool catalogue_parse(const uint8_t* reply, size_t length, Catalogue* out);

// The own names of the 23 database info records ("DLY STATS" .. "DEL DB").
const char* database_name(int record);

enum class ItemKind { database, statistics, configuration, table_arrangement, headers };

struct BackupItem {
  const char* name;
  ItemKind kind;
  int record;  // database info record the rule works on; -1 for none
};

constexpr int kBackupItemCount = 26;
constexpr int kHeadersItem = 25;
extern const BackupItem kBackupItems[kBackupItemCount];

// Where the kinds stand in that list: 14 databases, then 8 statistics kinds, then the settings.
constexpr int kDatabaseItems = 14;
constexpr int kFirstStatisticsItem = 14;
constexpr int kStatisticsItems = 8;
constexpr int kDeliverersStatsItem = 21;
constexpr int kConfigurationItem = 22;
constexpr int kDevicesItem = 23;
constexpr int kTablesItem = 24;

// The related database of a statistics record (1..7); -1 for DLY STATS and non-statistics.
int related_record(int stats_record);

struct Section {
  uint32_t first;
  uint32_t count;
};

// A statistics item has its record statistics blocks plus one run per record of the
// related database (at most 65,535), so this is the most any item can produce.
constexpr int kMaxItemSections = 1 + 65535;

struct SectionList {
  Section s[kMaxItemSections];
  int count;
};

// Why a rule refused an item: the log line to say. past_last_block: a run of the item would
// pass block 0xFFFFFFFF (and wrap to block 0), which a backup refuses before its first read.
struct Refusal {
  char text[160];
  bool past_last_block = false;
};

// The sections of backup item `item` in copy order, never one of 0 blocks. The table
// arrangement tells its length only in the first block of its WFS file (at tblbase), which
// the caller reads from the device and gives as table_head; it is null for the other items.
// False (why filled in) when the item is unknown or a rule cannot use the catalogue.
// A run that would pass the last block number is refused (past_last_block).
bool item_sections(int item, const Catalogue& cat, const uint8_t* table_head, SectionList* out, Refusal* why);

// What the catalogue alone tells of the item's runs before anything is read: false (why
// filled in, past_last_block set) when one would pass the last block number. The table
// arrangement's length comes from its first block, so here its base must leave room for that
// block and the data after it. An item that a rule refuses for another reason counts as
// fitting: that refusal is told when the item's turn comes.
bool item_fits(int item, const Catalogue& cat, SectionList* scratch, Refusal* why);
