// The catalogue layout and item_sections: one table of cases over hand-built catalogues,
// the table arrangement read from a simulated terminal, and the demo device's catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/capture.h"
#include "devices.h"
#include "formats/catalogue.h"
#include "ops/items.h"
#include "link/commands.h"

namespace {

// Checks which runs of blocks device_item_sections gives for a backup item, working from catalogue
// bytes built by hand. Each case starts from a Cat with its bases set and its records zero, lets a
// setup function change a few fields, and compares the sections, the return value and the log. The
// table arrangement also needs a block from a device, so its tests first store one in a simulated
// terminal that is shared between tests. catalogue_parse is checked apart against fixed bytes, and
// the last test sends a catalogue fetched by the real command through the whole item list. Tests
// that look at the log must install and clear the capture before the call.
constexpr uint32_t kCfgBase = 100;
// The configuration area ends where the maps begin, so it is 130 - 100 = 30 blocks long. The map
// of database record e starts at mapbase + 10 * e, which puts the map of record 8 at 210.
constexpr uint32_t kMapBase = 130;
constexpr uint32_t kHdrBase = 90;
constexpr uint32_t kTblBase = 0x1388;
// No multiple of 16 or 32, so the block count has to be rounded up: 40 records take 3 blocks at 16
// per block and 2 blocks at 32.
constexpr uint16_t kStatRecs = 40;

// Where the device puts the fields, written out here rather than taken from the
// program, so that a wrong offset there cannot hide behind the same one here.
constexpr int kStatRecsAt = 34;

// A catalogue reply as the device sends it; everything not set by a case is 0.
struct Cat {
  std::vector<uint8_t> b = std::vector<uint8_t>(510, 0);
  Cat() {
    b[0] = 0x9E;
    u32(14, kCfgBase);
    u32(18, kMapBase);
    u32(22, kHdrBase);
    u32(26, kTblBase);
    u16(kStatRecsAt, kStatRecs);
  }
  // Least significant byte first: 0x1388 at offset 26 becomes 88 13 00 00. Nothing checks the
  // offset, so at + 3 must stay inside the vector.
  void u32(int at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  void u16(int at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  // Sets only the fields the section rules need here; maxrecs at +6 and recsize at +9 stay 0.
  void rec(int e, uint32_t base, uint16_t usedrecs, uint8_t blockrecs, uint8_t mapblocks = 0,
           uint32_t statmapbase = 0) {
    // Record 22 starts at 40 + 18 * 22 = 436 and ends with byte 453, which is why 454 bytes make a
    // complete catalogue.
    int at = 40 + 18 * e;  // 23 records of 18 bytes from offset 40
    u32(at, base);
    u16(at + 4, usedrecs);
    b[at + 8] = blockrecs;
    b[at + 13] = mapblocks;
    u32(at + 14, statmapbase);
  }
};

// Stores the first block of a table arrangement in the blank terminal: the identifier in bytes 0
// to 3 and the size in bytes 4 to 7, both little-endian, the rest 0. The terminal outlives the
// test, so a test must write its own block before reading and not count on the one left there.
void wfs_block(uint32_t id, uint32_t size) {
  std::vector<uint8_t> block(512, 0);
  for (int k = 0; k < 4; ++k) {
    block[k] = static_cast<uint8_t>(id >> (8 * k));
    block[4 + k] = static_cast<uint8_t>(size >> (8 * k));
  }
  formats_devices().blank.set_block(0, kTblBase, block);
}

// One item, the change made to a fresh catalogue, and the outcome. A case that is refused lists no
// sections, since a failed call must not leave runs in the list.
struct Case {
  const char* name;
  int item;
  // A plain function pointer, so the lambdas in the table cannot capture anything; they manage
  // with the constants of this namespace.
  void (*setup)(Cat&);
  bool ok;
  std::vector<Section> sections;
  const char* log = nullptr;             // a line the case must log
  // Only the length passed on changes, not the vector of 510 bytes, so a case may shorten the
  // reply but must not go beyond that size.
  size_t length = kCatalogueBufferSize;  // bytes of the reply
};
// gtest finds this through the namespace of Case and prints the name for a failing case; without
// it the raw bytes of the struct would be shown.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }


void nothing(Cat&) {}

// Database items give their map first, then the records rounded up to whole blocks: 10 records at
// 3 per block are 4 blocks, 9 are 3. Statistics give one map block per used record of the related
// database, then one run for each of those records. The runs start 2048 / blockrecs blocks apart,
// so 128 at 16 per block and 64 at 32, but each covers only the blocks that statrecs needs. A part
// that comes to 0 blocks is left out.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"database: 10 records at 3 per block", 0,
       [](Cat& c) { c.rec(8, 7000, 10, 3, 2); }, true, {{kMapBase + 80, 2}, {7000, 4}}},
      {"database: 9 records at 3 per block", 0,
       [](Cat& c) { c.rec(8, 7000, 9, 3, 1); }, true, {{kMapBase + 80, 1}, {7000, 3}}},
      {"Tenders take record 10: map at mapbase + 100", 3,
       [](Cat& c) { c.rec(10, 7100, 5, 5, 1); c.rec(11, 9999, 50, 1, 9); }, true,
       {{kMapBase + 100, 1}, {7100, 1}}},
      {"Operators take record 11", 2,
       [](Cat& c) { c.rec(10, 9999, 50, 1, 9); c.rec(11, 7200, 1, 4, 1); }, true,
       {{kMapBase + 110, 1}, {7200, 1}}},
      {"Taxes take record 14, Offers 13", 5,
       [](Cat& c) { c.rec(13, 9999, 50, 1, 9); c.rec(14, 7300, 2, 1, 1); }, true,
       {{kMapBase + 140, 1}, {7300, 2}}},
      {"Settings: Devices is database record 16", 23,
       [](Cat& c) { c.rec(16, 7400, 1, 1, 1); }, true, {{kMapBase + 160, 1}, {7400, 1}}},
      {"database without map blocks or records has no section", 0, nothing, true, {}},
      {"database with records but no map blocks", 1,
       [](Cat& c) { c.rec(9, 7500, 1, 8, 0); }, true, {{7500, 1}}},
      {"ITM STATS: 3 items, 16 per block, 40 in use", 14,
       [](Cat& c) { c.rec(8, 7000, 3, 4); c.rec(1, 20000, 0, 16, 0, 600); }, true,
       {{600, 3}, {20000, 3}, {20128, 3}, {20256, 3}}},
      {"Stats: Operators run over OPR DB (record 4, related 11)", 16,
       [](Cat& c) {
         // Seven records in the neighbouring database: if record 10 were taken as the related one,
         // seven runs would come out instead of two.
         c.rec(10, 1, 7, 1);
         c.rec(11, 1, 2, 1);
         // 40 records at 32 per block take 2 blocks, and the run of the second operator starts
         // 2048 / 32 = 64 blocks later, at 30064.
         c.rec(4, 30000, 0, 32, 0, 700);
         // Stands in the way on purpose: if record 3 were used, the map would start at 800 and the
         // runs at 40000.
         c.rec(3, 40000, 0, 32, 0, 800);
       },
       true, {{700, 2}, {30000, 2}, {30064, 2}}},
      {"Stats: Tenders run over PMT DB (record 3, related 10)", 17,
       [](Cat& c) {
         // One used record, hence one map block and a single run. Record 11 below holds two, so
         // mixing up the related databases would show as an extra run.
         c.rec(10, 1, 1, 1);
         c.rec(11, 1, 2, 1);
         c.rec(3, 40000, 0, 32, 0, 800);
       },
       true, {{800, 1}, {40000, 2}}},
      {"daily sales: one record block and one run", 19,
       [](Cat& c) { c.rec(0, 50000, 0, 16, 0, 900); }, true, {{900, 1}, {50000, 3}}},
      {"statrecs 0 empties the daily sales", 19,
       [](Cat& c) { c.u16(kStatRecsAt, 0); c.rec(0, 50000, 0, 16, 0, 900); }, true, {}},
      {"statrecs 0 empties item statistics", 14,
       [](Cat& c) { c.u16(kStatRecsAt, 0); c.rec(8, 7000, 3, 4); c.rec(1, 20000, 0, 16, 0, 600); },
       true, {}},
      {"statistics of an empty database have no section", 20,
       [](Cat& c) { c.rec(6, 20000, 0, 16, 0, 600); }, true, {}},
      {"configuration 100..130", 22, nothing, true, {{kCfgBase, 30}}},
      {"configuration of no blocks", 22, [](Cat& c) { c.u32(18, kCfgBase); }, true, {}},
      {"headers: one block", 25, nothing, true, {{kHdrBase, 1}}},
      {"short catalogue is refused", 25, nothing, false, {},
       "-- Database info too short (453 of 454 bytes)", 453},
      {"454 bytes are enough", 25, nothing, true, {{kHdrBase, 1}}, nullptr, 454},
      {"foreign identifier is refused", 25, [](Cat& c) { c.b[0] = 0x9F; }, false, {},
       "WARNING! FIRMWARE version not compatible with KAVRO TOOL version (Bad database info ID)"},
      {"blockrecs 0 with records to copy fails", 0,
       [](Cat& c) { c.rec(8, 7000, 10, 0, 2); }, false, {}, "-- Records per block of [ITM DB] is 0"},
      {"blockrecs 0 without records keeps the map", 0,
       [](Cat& c) { c.rec(8, 7000, 0, 0, 2); }, true, {{kMapBase + 80, 2}}},
      {"statistics blockrecs 0 with runs to copy fails", 14,
       [](Cat& c) { c.rec(8, 7000, 3, 4); c.rec(1, 20000, 0, 0, 0, 600); }, false, {},
       "-- Records per block of [ITM STATS] is 0"},
      {"statistics blockrecs 0 and an empty database", 14,
       [](Cat& c) { c.rec(1, 20000, 0, 0, 0, 600); }, true, {}},
      {"mapbase below cfgbase fails", 22, [](Cat& c) { c.u32(18, kCfgBase - 1); }, false,
       {}, "-- Configuration area ends before it starts (cfgbase 100, mapbase 99)"},
  };
  return all;
}

class ItemSectionsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ItemSectionsTest, GivesTheRunsOfBlocks) {
  const Case& c = GetParam();
  Cat cat;
  c.setup(cat);
  capture().install();
  capture().clear();
  // Static because the list has room for at least 65536 sections, too much to put on the stack
  // without care. Its contents therefore survive from one case to the next.
  static SectionList list;
  // Drops the count of the case before, whose runs could otherwise be taken for the result of this
  // one.
  list.count = -1;
  // Address 0 will do because no case here uses item 24, the one that has to read from the
  // terminal.
  EXPECT_EQ(device_item_sections(0, c.item, cat.b.data(), c.length, &list), c.ok);
  // Both lists are turned into pairs, which compare directly and which gtest can print run by run
  // when they differ.
  std::vector<std::pair<uint32_t, uint32_t>> got, want;
  for (int k = 0; k < list.count; ++k) got.emplace_back(list.s[k].first, list.s[k].count);
  for (const Section& s : c.sections) want.emplace_back(s.first, s.count);
  EXPECT_EQ(got, want);
  if (c.log) {
    EXPECT_TRUE(capture().logged(c.log)) << c.log;
  }
  // A failure always says why; a success is silent.
  EXPECT_EQ(capture().log.empty(), c.ok);
}

INSTANTIATE_TEST_SUITE_P(Rules, ItemSectionsTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // gtest accepts only letters, digits and underscores in a test name and
                           // stops on duplicates. Two case names that differ in punctuation alone
                           // would become the same name here. The cast matters because isalnum is
                           // undefined for negative values.
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// A large related database gives one run per record; the largest item still fits the list.
TEST(ItemSections, EveryRecordOfAFullDatabaseHasItsRun) {
  Cat cat;
  cat.rec(8, 1, 65535, 1);
  cat.rec(1, 100000, 0, 16, 0, 600);
  static SectionList list;
  ASSERT_TRUE(device_item_sections(0, 14, cat.b.data(), cat.b.size(), &list));
  // One section for the map and 65535 for the runs. usedrecs has 16 bits, so no related database
  // can ask for more.
  ASSERT_EQ(list.count, 65536);
  EXPECT_EQ(list.s[0].first, 600u);
  EXPECT_EQ(list.s[0].count, 65535u);
  // The last record has index 65534, so its run starts at 100000 + 65534 * 128 = 8488352.
  EXPECT_EQ(list.s[65535].first, 100000u + 65534u * 128u);
  EXPECT_EQ(list.s[65535].count, 3u);
}

// Every item names the record the item list gives it: the record's own base identifies it.
TEST(BackupItems, EachItemCopiesItsOwnRecord) {
  // Indexed by item number. It is not simply 8 + i: items 2 and 3 use records 11 and 10, items 5
  // and 6 use 14 and 13, and record 16 is skipped because it belongs to item 23.
  const int database_record[] = {8, 9, 11, 10, 12, 14, 13, 15, 17, 18, 19, 20, 21, 22};
  // Indexed by item number minus 14; item 19, the daily sales, uses record 0.
  const int stats_record[] = {1, 2, 4, 3, 5, 0, 6, 7};
  Cat cat;
  // Base and map differ for each record, so a section tells which record it came from: 90000 can
  // only be record 8. With mapblocks 0 a database item has no map section, which leaves exactly
  // one.
  for (int e = 0; e < kDatabaseRecords; ++e) cat.rec(e, 10000u * (e + 1), 1, 1, 0, 500u + e);
  static SectionList list;
  for (int i = 0; i < 14; ++i) {
    ASSERT_TRUE(device_item_sections(0, i, cat.b.data(), cat.b.size(), &list)) << i;
    ASSERT_EQ(list.count, 1) << i;
    EXPECT_EQ(list.s[0].first, 10000u * (database_record[i] + 1)) << kBackupItems[i].name;
  }
  for (int j = 0; j < 8; ++j) {
    ASSERT_TRUE(device_item_sections(0, 14 + j, cat.b.data(), cat.b.size(), &list)) << j;
    // Statistics list the map before the runs. The assertion also keeps s[1] from being read when
    // it was not filled.
    ASSERT_GE(list.count, 2);
    EXPECT_EQ(list.s[0].first, 500u + stats_record[j]) << kBackupItems[14 + j].name;
    EXPECT_EQ(list.s[1].first, 10000u * (stats_record[j] + 1)) << kBackupItems[14 + j].name;
  }
  // Spot checks on the names, since a list shifted against the item numbers used above would label
  // a backup with the wrong contents.
  EXPECT_STREQ(kBackupItems[10].name, "Database: Recipe options");
  EXPECT_STREQ(kBackupItems[11].name, "Database: Promo groups");
  EXPECT_STREQ(kBackupItems[19].name, "Stats: Daily sales");
  EXPECT_STREQ(kBackupItems[22].name, "Settings: Configuration");
  EXPECT_STREQ(kBackupItems[24].name, "Settings: Tables");
  EXPECT_STREQ(kBackupItems[25].name, "Database headers");
}

// A 454-byte catalogue written out byte by byte. Every field holds bytes of its own and
// the unused bytes between them hold 0xEE, so a field read at the wrong offset, with the
// wrong width or in the wrong byte order shows as a wrong value.
TEST(Catalogue, FieldsAtTheirOffsets) {
  std::vector<uint8_t> b(454, 0xEE);
  // The offset is a copy that moves up with each byte. There is no bounds check; the last call
  // ends exactly at byte 453.
  auto put = [&b](size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes) b[at++] = v;
  };
  put(0, {0x9E, 2, 5});                 // identifier, firmware 2.5
  put(5, {23});                         // entries
  put(14, {0x44, 0x33, 0x22, 0x11});    // cfgbase
  put(18, {0x01, 0x02, 0x03, 0x04});    // mapbase
  put(22, {0x0A, 0x0B, 0x0C, 0x0D});    // hdrbase
  put(26, {0xF0, 0xE0, 0xD0, 0xC0});    // tblbase
  put(34, {0x28, 0x01});                // statrecs
  // Record 0 at 40 and record 22 at 436, the last 18 bytes in use.
  put(40, {0x11, 0x22, 0x33, 0x44, 0x34, 0x12, 0x78, 0x56, 0x9A, 0xDE, 0xBC});
  // mapblocks at 40 + 13, with statmapbase right behind it. Bytes 51 and 52 keep their 0xEE, so a
  // recsize read too wide would pick them up.
  put(53, {0x42, 0xA9, 0xCB, 0xED, 0x0F});
  put(436, {0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x01, 0x04, 0x03, 0x05, 0x07, 0x06});
  put(449, {0x08, 0x0C, 0x0B, 0x0A, 0x09});
  Catalogue out;
  ASSERT_TRUE(catalogue_parse(b.data(), b.size(), &out));
  EXPECT_EQ(out.id, 0x9E);
  EXPECT_EQ(out.vermajor, 2);
  EXPECT_EQ(out.verminor, 5);
  EXPECT_EQ(out.entries, 23);
  EXPECT_EQ(out.cfgbase, 0x11223344u);
  EXPECT_EQ(out.mapbase, 0x04030201u);
  EXPECT_EQ(out.hdrbase, 0x0D0C0B0Au);
  EXPECT_EQ(out.tblbase, 0xC0D0E0F0u);
  EXPECT_EQ(out.statrecs, 0x0128);
  struct Want {
    int record;
    DatabaseInfo info;  // base, usedrecs, maxrecs, blockrecs, recsize, mapblocks, statmapbase
  };
  const Want wants[] = {{0, {0x44332211u, 0x1234, 0x5678, 0x9A, 0xBCDE, 0x42, 0x0FEDCBA9u}},
                        {22, {0xA1B2C3D4u, 0x0102, 0x0304, 0x05, 0x0607, 0x08, 0x090A0B0Cu}}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.record);
    const DatabaseInfo& got = out.db[w.record];
    EXPECT_EQ(got.base, w.info.base);
    EXPECT_EQ(got.usedrecs, w.info.usedrecs);
    EXPECT_EQ(got.maxrecs, w.info.maxrecs);
    EXPECT_EQ(got.blockrecs, w.info.blockrecs);
    EXPECT_EQ(got.recsize, w.info.recsize);
    EXPECT_EQ(got.mapblocks, w.info.mapblocks);
    EXPECT_EQ(got.statmapbase, w.info.statmapbase);
  }
  // Names go by record number, not by item number: the daily statistics are record 0 although they
  // are item 19.
  EXPECT_STREQ(database_name(22), "DEL DB");
  EXPECT_STREQ(database_name(0), "DLY STATS");
}

// The table arrangement is the one item whose size comes from the device.
struct WfsCase {
  const char* name;
  uint32_t id;
  uint32_t size;
  bool ok;
  // The block that holds the size, plus size / 512 rounded up: 513 bytes give 1 + 2 = 3.
  uint32_t blocks;
};
void PrintTo(const WfsCase& c, std::ostream* os) { *os << c.name; }


class TableArrangementTest : public ::testing::TestWithParam<WfsCase> {};

TEST_P(TableArrangementTest, SizeFromTheFirstBlock) {
  const WfsCase& c = GetParam();
  FormatsDevices& d = formats_devices();
  ASSERT_TRUE(d.started);
  wfs_block(c.id, c.size);
  Cat cat;
  capture().install();
  capture().clear();
  static SectionList list;
  EXPECT_EQ(device_item_sections(d.blank_ip, 24, cat.b.data(), cat.b.size(), &list), c.ok);
  if (c.ok) {
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.s[0].first, kTblBase);
    EXPECT_EQ(list.s[0].count, c.blocks);
  } else {
    // The static list may still hold the count of an earlier case, so the failing call has to set
    // it to 0 itself.
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(capture().logged("-- Invalid WFS file id"));
  }
}

// The largest size gives 1 + 8388608 blocks. Adding 511 to it in 32 bits before dividing would
// wrap to 510 and give a single block.
INSTANTIATE_TEST_SUITE_P(Wfs, TableArrangementTest,
                         ::testing::Values(WfsCase{"size_0", kWfsFileId, 0, true, 1},
                                           WfsCase{"size_512", kWfsFileId, 512, true, 2},
                                           WfsCase{"size_513", kWfsFileId, 513, true, 3},
                                           WfsCase{"size_4GiB", kWfsFileId, 0xFFFFFFFFu, true,
                                                   8388609},
                                           WfsCase{"wrong_id", 0x27893788u, 512, false, 0}),
                         [](const ::testing::TestParamInfo<WfsCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TableArrangement, FailedReadFailsTheItem) {
  FormatsDevices& d = formats_devices();
  ASSERT_TRUE(d.started);
  // Identifier and size are valid, so the refused read is the only reason left for the item to
  // fail.
  wfs_block(kWfsFileId, 100);
  kavrosim::Fault refuse;
  refuse.command = 0x43;
  refuse.kind = kavrosim::FaultKind::status_zero;
  refuse.count = 1;
  d.blank.add_fault(0, refuse);
  Cat cat;
  capture().install();
  capture().clear();
  static SectionList list;
  EXPECT_FALSE(device_item_sections(d.blank_ip, 24, cat.b.data(), cat.b.size(), &list));
  // The terminal is shared, so a fault left in it could hit a later test.
  d.blank.clear_faults(0);
  EXPECT_EQ(list.count, 0);
  EXPECT_TRUE(capture().logged("-- Failed reading L-block 0x1388"));
  EXPECT_FALSE(capture().logged("-- Invalid WFS file id"));
}

// The demo terminal's catalogue goes through the real command and every rule accepts it.
TEST(ItemSections, DemoCatalogueGivesEveryItem) {
  FormatsDevices& d = formats_devices();
  ASSERT_TRUE(d.started);
  uint8_t catalogue[kCatalogueBufferSize];
  ASSERT_TRUE(get_database_info(d.demo_ip, catalogue));
  static SectionList list;
  int items_with_sections = 0;
  for (int i = 0; i < kBackupItemCount; ++i) {
    ASSERT_TRUE(device_item_sections(d.demo_ip, i, catalogue, sizeof catalogue, &list))
        << kBackupItems[i].name;
    // A run of 0 blocks must not be listed; a part with nothing in it is dropped instead.
    for (int k = 0; k < list.count; ++k) EXPECT_NE(list.s[k].count, 0u);
    if (list.count) items_with_sections++;
  }
  // Success alone would not show this, because an item with nothing to copy also succeeds, with an
  // empty list.
  EXPECT_EQ(items_with_sections, kBackupItemCount);
}

}  // namespace
