// The demo terminal's content read back over the wire: a catalogue whose areas do not
// overlap, every area it announces filled with data, a journal and the blank variant.
#include <algorithm>
#include <set>

#include "sim_client.h"

using namespace simtest;

namespace {

// Fetches a simulated terminal's catalogue over UDP, decodes its 23 entries and follows the block
// numbers in them to check what the device holds. DemoContent prepares this for each of its tests:
// it asks for the catalogue, decodes it, and notes which blocks hold data. Those tests then read
// blocks over the wire with read_block or look them up in that set. Entries 0 to 7 describe
// statistics and 8 to 22 databases, a split the loops rely on. The remaining tests start two
// simulators each and compare blank, repeated and full devices.
struct Rec {
  uint32_t base;
  uint16_t used, max;
  uint8_t blockrecs;
  uint16_t recsize;
  uint8_t mapblocks;
  uint32_t statmap;
};

struct Catalogue {
  uint32_t cfgbase, mapbase, hdrbase, tblbase;
  uint16_t statrecs;
  Rec r[23];
};

// Entry e starts at byte 40 + 18 * e, so entry 22 ends at byte 454, and the caller must have
// checked for that many. Numbers are little-endian and partly unaligned, so they are put together
// byte by byte. Bytes 11 and 12 of an entry are not used.
Catalogue decode(const Bytes& c) {
  Catalogue k{};
  k.cfgbase = le32(&c[14]);
  k.mapbase = le32(&c[18]);
  k.hdrbase = le32(&c[22]);
  k.tblbase = le32(&c[26]);
  k.statrecs = le16(&c[34]);
  for (int e = 0; e < 23; e++) {
    const uint8_t* p = &c[40 + 18 * size_t(e)];
    k.r[e] = Rec{le32(p), le16(p + 4), le16(p + 6), p[8], le16(p + 9), p[13], le32(p + 14)};
  }
  return k;
}

// For statistics entry e, the database entry whose records it has totals for: entry 1 belongs to
// 8, entry 6 to 21. With -1 there is no such database and a single run is counted.
constexpr int kRelated[8] = {-1, 8, 9, 10, 11, 12, 21, 22};

struct Area {
  std::string name;
  uint32_t first, count;
};

// Every area the device reserves, with the room each may grow to.
std::vector<Area> areas(const Catalogue& k) {
  // The 230 blocks are 10 for each of the 23 entries, the spacing at which the usage maps are read
  // further down.
  std::vector<Area> a = {{"configuration", k.cfgbase, k.mapbase - k.cfgbase},
                         {"usage maps", k.mapbase, 230},
                         {"headers", k.hdrbase, 1},
                         {"tables file", k.tblbase, 4},
                         {"SD test", 0x1FF0, 8},
                         {"firmware", 0x2000, 977},
                         {"journal", 0x240000, 0x40000}};
  for (int e = 8; e < 23; e++)
    a.push_back({"records " + std::to_string(e), k.r[e].base,
                 (k.r[e].max + k.r[e].blockrecs - 1u) / k.r[e].blockrecs});
  // A statistics entry reserves one statmap block and one run of 2048 records for each record of
  // its database, counted by max rather than used. At 16 records to a block, a run would take 128
  // blocks.
  for (int e = 0; e < 8; e++) {
    uint32_t n = kRelated[e] < 0 ? 1 : k.r[kRelated[e]].max;
    a.push_back({"record stats " + std::to_string(e), k.r[e].statmap, n});
    a.push_back({"stat runs " + std::to_string(e), k.r[e].base, n * 2048 / k.r[e].blockrecs});
  }
  return a;
}

class DemoContent : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    auto reply = ask(0, 0x47);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->bytes[1], 1);
    payload.assign(reply->bytes.begin() + 2, reply->bytes.end());
    ASSERT_GE(payload.size(), 454u);
    cat = decode(payload);
    std::vector<uint32_t> u = sim.used_blocks(0);
    used.insert(u.begin(), u.end());
  }
  // Reads through the wire, not through the accessor.
  Bytes read_block(uint32_t number) {
    Bytes b;
    // A 512-byte block travels as two halves, each a reply of 2 header bytes and 256 data bytes.
    // If either fails the result is empty, so callers check for 512 bytes before indexing.
    for (uint8_t half : {0, 1}) {
      auto r = ask(0, 0x43, block_request(number, half));
      if (!r || r->bytes.size() != 258 || r->bytes[1] == 0) return {};
      b.insert(b.end(), r->bytes.begin() + 2, r->bytes.end());
    }
    return b;
  }
  void expect_written(uint32_t first, uint32_t count, const std::string& what) {
    for (uint32_t b = first; b < first + count; b++)
      EXPECT_TRUE(used.count(b)) << what << ": block " << b << " holds no data";
  }

  Bytes payload;
  Catalogue cat{};
  std::set<uint32_t> used;
};

TEST_F(DemoContent, CatalogueStartsWithItsIdAndMatchesTheAccessor) {
  EXPECT_EQ(payload[0], 0x9E);
  EXPECT_EQ(payload[5], 23);
  EXPECT_EQ(payload, sim.catalogue(0));
  EXPECT_EQ(sim.catalogue(1), payload) << "every device has the same layout";
  for (int e = 0; e < 23; e++) {
    // Other tests divide by blockrecs, so it must not be 0; the next check keeps whole records
    // inside one 512-byte block, as with 3 * 140 = 420 for the items.
    EXPECT_GT(cat.r[e].blockrecs, 0) << e;
    EXPECT_LE(uint32_t(cat.r[e].blockrecs) * cat.r[e].recsize, 512u) << e;
    EXPECT_LE(cat.r[e].used, cat.r[e].max) << e;
  }
  EXPECT_EQ(cat.r[8].recsize, 140) << "the items record the import writes";
  EXPECT_EQ(cat.r[8].blockrecs, 3);
  EXPECT_GE(cat.r[8].max, 10000);
  EXPECT_GT(cat.statrecs, 0);
}

TEST_F(DemoContent, AreasDoNotOverlap) {
  std::vector<Area> a = areas(cat);
  for (size_t i = 0; i < a.size(); i++)
    for (size_t j = i + 1; j < a.size(); j++) {
      // Ranges exclude their end, so areas that touch are apart: blocks 10 to 13 and an area
      // starting at 14 pass.
      bool apart = a[i].first + a[i].count <= a[j].first || a[j].first + a[j].count <= a[i].first;
      EXPECT_TRUE(apart) << a[i].name << " [" << a[i].first << ", +" << a[i].count << ") and "
                         << a[j].name << " [" << a[j].first << ", +" << a[j].count << ")";
    }
}

TEST_F(DemoContent, EveryAnnouncedAreaHoldsData) {
  for (int e = 8; e < 23; e++) {
    const Rec& r = cat.r[e];
    EXPECT_GT(r.used, 0) << e;
    expect_written(r.base, (r.used + r.blockrecs - 1u) / r.blockrecs, "records " + std::to_string(e));
    expect_written(cat.mapbase + 10u * uint32_t(e), r.mapblocks, "map " + std::to_string(e));
    // Each used record is one set bit, so the bits of the entry's whole map have to add up to
    // used.
    int bits = 0;
    for (uint32_t m = 0; m < r.mapblocks; m++)
      for (uint8_t byte : sim.block(0, cat.mapbase + 10u * uint32_t(e) + m))
        bits += __builtin_popcount(byte);
    EXPECT_EQ(bits, r.used) << "usage map of " << e << " marks the used records";
  }
  for (int e = 0; e < 8; e++) {
    const Rec& r = cat.r[e];
    uint32_t n = kRelated[e] < 0 ? 1 : cat.r[kRelated[e]].used;
    expect_written(r.statmap, n, "record stats " + std::to_string(e));
    // Runs start 2048 records apart, but data is expected only for the first statrecs of them, so
    // the gap up to the next run is not checked.
    for (uint32_t i = 0; i < n; i++)
      expect_written(r.base + i * 2048 / r.blockrecs, (cat.statrecs + r.blockrecs - 1u) / r.blockrecs,
                     "stat run " + std::to_string(e));
  }
  expect_written(cat.cfgbase, cat.mapbase - cat.cfgbase, "configuration");
  expect_written(cat.hdrbase, 1, "headers");
  expect_written(0x2000, 1, "firmware");
}

TEST_F(DemoContent, ItemRecordsFollowTheImportLayout) {
  Bytes b = read_block(cat.r[8].base);
  ASSERT_EQ(b.size(), 512u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[0]), "1001");
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[14]), "Espresso");
  EXPECT_EQ(Bytes(b.begin() + 48, b.begin() + 56), (Bytes{0, 0, 0, 0, 0, 0x01, 0x80, 0x02}))
      << "Price-1 1.80 as packed decimal, scale 2";
  EXPECT_EQ(le16(&b[36]), 11) << "flags default";
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[140 + 14]), "Double Espresso");
  EXPECT_EQ(Bytes(b.begin() + 420, b.end()), Bytes(92, 0)) << "3 records, then zeros";
}

TEST_F(DemoContent, TablesFileCarriesTheWfsIdAndFitsItsSection) {
  Bytes b = read_block(cat.tblbase);
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(le32(&b[0]), 0x27893789u);
  uint32_t size = le32(&b[4]);
  EXPECT_GT(size, 0u);
  // The size leaves out the 8 leading bytes, and the extra block covers them: 512 bytes of content
  // need 520 in all, so two blocks, which is 1 + 1 here.
  uint32_t section = (size + 511) / 512 + 1;
  EXPECT_LE(section, 4u) << "inside the room the layout leaves";
  expect_written(cat.tblbase, (size + 8 + 511) / 512, "tables file");
}

TEST_F(DemoContent, JournalIndexListsReportsInOrderWithTheirLines) {
  Bytes index = read_block(0x240000);
  ASSERT_EQ(index.size(), 512u);
  int reports = 0;
  uint16_t last_z = 0, last_date = 0;
  // An index block has room for 32 entries of 16 bytes, and the first one without the marker
  // 0x5AE9 ends the list.
  for (size_t at = 0; at < 512 && le16(&index[at]) == 0x5AE9; at += 16, reports++) {
    uint16_t z = le16(&index[at + 2]), date = le16(&index[at + 4]);
    uint32_t first = le32(&index[at + 6]), count = le32(&index[at + 10]);
    if (reports) {
      EXPECT_GT(z, last_z);
      EXPECT_GE(date, last_date);
    }
    EXPECT_GE(date & 31, 1);
    EXPECT_LE(date >> 5 & 15, 12);
    EXPECT_GT(count, 0u);
    for (uint32_t n = first; n < first + count; n++) {
      Bytes lines = read_block(0x240060 + n / 8);
      ASSERT_EQ(lines.size(), 512u);
      const char* text = reinterpret_cast<const char*>(&lines[(n % 8) * 64 + 12]);
      size_t len = strnlen(text, 52);
      EXPECT_GT(len, 0u) << "line " << n;
      for (size_t i = 0; i < len; i++) EXPECT_TRUE(isprint(uint8_t(text[i]))) << "line " << n;
    }
    last_z = z;
    last_date = date;
  }
  EXPECT_GE(reports, 3);
}

TEST(SimBlank, KeepsTheLayoutButHoldsNoData) {
  kavrosim::Simulator demo, blank;
  kavrosim::Options o;
  uint16_t demo_port = 0, blank_port = 0;
  o.first_ip = "127.0.0.11";
  ASSERT_TRUE(start_on_free_port(demo, o, &demo_port));
  o.blank = true;
  ASSERT_TRUE(start_on_free_port(blank, o, &blank_port));
  EXPECT_EQ(blank.catalogue(0), demo.catalogue(0));
  EXPECT_TRUE(blank.used_blocks(0).empty());
  EXPECT_FALSE(demo.used_blocks(0).empty());
  Client client;
  auto r = client.ask("127.0.0.11", blank_port, 0x3F, [] {
    Bytes p;
    put32(p, 0);
    put32(p, 16);
    return p;
  }());
  ASSERT_TRUE(r);
  EXPECT_EQ(Bytes(r->bytes.begin() + 2, r->bytes.end()), Bytes(16, 0xFF));
}

TEST(SimDemo, IsTheSameEveryRun) {
  kavrosim::Simulator a, b;
  kavrosim::Options o;
  uint16_t pa = 0, pb = 0;
  o.first_ip = "127.0.0.12";
  ASSERT_TRUE(start_on_free_port(a, o, &pa));
  ASSERT_TRUE(start_on_free_port(b, o, &pb));
  // The block lists must match first; otherwise the loop could ask b for blocks that only a holds.
  ASSERT_EQ(a.used_blocks(0), b.used_blocks(0));
  for (uint32_t n : a.used_blocks(0)) ASSERT_EQ(a.block(0, n), b.block(0, n)) << n;
  EXPECT_EQ(a.fs_media(0), b.fs_media(0));
  EXPECT_EQ(a.device_record(0), b.device_record(0));
}

}  // namespace

// The largest terminal: the demo's layout with every area holding its maxrecs records,
// down to the last record block and the last statistics run.
TEST(SimFull, EveryDatabaseAndStatisticsAreaIsFilledToItsMaximum) {
  kavrosim::Simulator demo, full;
  kavrosim::Options o;
  uint16_t demo_port = 0, full_port = 0;
  o.first_ip = "127.0.0.13";
  ASSERT_TRUE(start_on_free_port(demo, o, &demo_port));
  o.full = true;
  ASSERT_TRUE(start_on_free_port(full, o, &full_port));
  const Bytes c = full.catalogue(0), d = demo.catalogue(0);
  ASSERT_GE(c.size(), 454u);
  const std::vector<uint32_t> used = full.used_blocks(0);
  // binary_search needs the list of used blocks in ascending order.
  auto written = [&](uint32_t block) { return std::binary_search(used.begin(), used.end(), block); };
  const uint16_t statrecs = le16(&c[34]);
  for (int e = 0; e < 23; e++) {
    const uint8_t* p = &c[40 + 18 * e];
    const uint32_t base = le32(p), blockrecs = p[8];
    const uint16_t usedrecs = le16(p + 4), maxrecs = le16(p + 6);
    EXPECT_EQ(usedrecs, maxrecs) << "record " << e;
    EXPECT_EQ(base, le32(&d[40 + 18 * e])) << "record " << e << " lies where the demo has it";
    if (e >= 8) {
      // Rounding up gives the number of blocks, and 1 less is the offset of the last one: 10000
      // records at 3 to a block take 3334 blocks, so the offset is 3333.
      EXPECT_TRUE(written(base + (maxrecs + blockrecs - 1) / blockrecs - 1)) << "last block of database " << e;
    } else {
      const uint32_t statmap = le32(p + 14);
      EXPECT_TRUE(written(statmap + maxrecs - 1u)) << "totals of the last record, statistics " << e;
      EXPECT_TRUE(written(base + (maxrecs - 1u) * 2048 / blockrecs + (statrecs + blockrecs - 1) / blockrecs - 1))
          << "last run of statistics " << e;
    }
  }
  EXPECT_GT(used.size(), 10 * demo.used_blocks(0).size());
}
