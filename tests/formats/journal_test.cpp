// The journal index and line records: the rules that end the index, one table over
// hand-built blocks, the reader against a simulated device (which blocks it asks for), and
// the line texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/capture.h"
#include "devices.h"
#include "formats/journal.h"
#include "ops/journal.h"

namespace {

// Packs the day into bits 0 to 4, the month into bits 5 to 8 and the year into the seven bits
// above, so that later dates are larger numbers: 5 March of year 14 is 5 + 96 + 7168 = 0x1C65.
// Nothing is masked, so a day above 31 would spill into the month.
uint16_t date(unsigned day, unsigned month, unsigned year) {
  return static_cast<uint16_t>(day | month << 5 | year << 9);
}

struct Rec {
  uint16_t tag, z, date;
  uint32_t first, count;
};

// A block holds 32 records of 16 bytes, so recs may have at most 32 entries. Slots not filled stay
// 0xFF as in erased storage, and their tag of 0xFFFF ends the index.
std::vector<uint8_t> index_block(const std::vector<Rec>& recs) {
  std::vector<uint8_t> b(512, 0xFF);
  for (size_t k = 0; k < recs.size(); ++k) {
    uint8_t* r = &b[k * 16];
    const Rec& x = recs[k];
    // Written byte by byte, low byte first, because the record is packed: first starts at offset
    // 6, where a compiler that aligns it to four bytes puts it at 8 in Rec.
    const uint8_t bytes[16] = {uint8_t(x.tag),         uint8_t(x.tag >> 8),   uint8_t(x.z),
                               uint8_t(x.z >> 8),      uint8_t(x.date),       uint8_t(x.date >> 8),
                               uint8_t(x.first),       uint8_t(x.first >> 8), uint8_t(x.first >> 16),
                               uint8_t(x.first >> 24), uint8_t(x.count),      uint8_t(x.count >> 8),
                               uint8_t(x.count >> 16), uint8_t(x.count >> 24), 0x00, 0x00};
    memcpy(r, bytes, 16);
  }
  return b;
}

// n records with Z numbers from z0 up, report z on day z of 2014 (28 days a month).
std::vector<Rec> run_of(int n, uint16_t z0 = 1) {
  std::vector<Rec> out;
  for (int k = 0; k < n; ++k) {
    const unsigned z = z0 + k;
    out.push_back({kJournalIndexTag, uint16_t(z), date(1 + (z - 1) % 28, 1 + (z - 1) / 28, 14), 10 * z, 10});
  }
  return out;
}

struct TakeCase {
  const char* name;
  std::vector<Rec> recs;
  int taken;       // records in the table afterwards
  bool continues;  // the next block is to be read
};

class TakeBlock : public ::testing::TestWithParam<TakeCase> {};

// The table is static and keeps its contents from case to case, so the count is set back to 0
// before each block.
TEST_P(TakeBlock, TakesRecordsUpToTheFirstThatEndsTheIndex) {
  const TakeCase& c = GetParam();
  static JournalIndex index;
  index.count = 0;
  std::vector<uint8_t> block = index_block(c.recs);
  EXPECT_EQ(journal_take_block(block.data(), &index), c.continues);
  // Must stop the test on a mismatch, since the loop below relies on that many records being in
  // the table.
  ASSERT_EQ(index.count, c.taken);
  for (int k = 0; k < c.taken; ++k) {
    EXPECT_EQ(index.rec[k].z, c.recs[k].z) << k;
    EXPECT_EQ(index.rec[k].date, c.recs[k].date) << k;
    EXPECT_EQ(index.rec[k].first_line, c.recs[k].first) << k;
    EXPECT_EQ(index.rec[k].line_count, c.recs[k].count) << k;
  }
}

// Replaces one record in a copy of the list. A position past the end first grows the list with
// all-zero records, whose tag is not the index tag.
std::vector<Rec> with(std::vector<Rec> recs, size_t at, Rec r) {
  if (recs.size() <= at) recs.resize(at + 1);
  recs[at] = r;
  return recs;
}

const uint16_t kTag = kJournalIndexTag;
// Only a block whose 32 records are all taken asks for the next one. A record is taken if it has
// the index tag, a higher Z number than the one before and a date that is not earlier. In the
// equal-Z case the record at position 3 repeats Z 3, so three are taken and the good ones behind
// it are ignored. Dates must be compared unsigned: 1 January of year 64 is 0x8021, which as a
// signed number would sort before 0x7F9F, the last day of year 63.
INSTANTIATE_TEST_SUITE_P(
    Journal, TakeBlock,
    ::testing::Values(
        TakeCase{"foreign_first_tag", with(run_of(3), 0, {0x5AE8, 1, date(1, 1, 14), 0, 1}), 0, false},
        TakeCase{"erased_block", {}, 0, false},
        TakeCase{"thirty_two_records", run_of(32), 32, true},
        TakeCase{"foreign_tag_later", with(run_of(6), 4, {0xE95A, 5, date(5, 1, 14), 0, 1}), 4, false},
        TakeCase{"equal_z_ends_even_before_valid_ones", with(run_of(8), 3, {kTag, 3, date(4, 1, 14), 0, 1}), 3,
                 false},
        TakeCase{"lower_z", with(run_of(8), 3, {kTag, 1, date(4, 1, 14), 0, 1}), 3, false},
        TakeCase{"earlier_date", with(run_of(8), 2, {kTag, 3, date(28, 12, 13), 0, 1}), 2, false},
        TakeCase{"same_date_higher_z",
                 {{kTag, 12, date(5, 3, 14), 100, 20}, {kTag, 13, date(5, 3, 14), 120, 5}},
                 2, false},
        // The year fills the top bits: years from 64 on set bit 15, and must still sort later.
        TakeCase{"year_with_bit_15",
                 {{kTag, 1, date(31, 12, 63), 0, 1}, {kTag, 2, date(1, 1, 64), 1, 1}, {kTag, 3, date(1, 1, 99), 2, 1}},
                 3, false},
        TakeCase{"whole_32_bit_fields",
                 {{kTag, 0xFFFF, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu}}, 1, false}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.name); });

TEST(JournalIndexTable, AFullTableTakesNoMore) {
  static JournalIndex index;
  index.count = kJournalIndexMax - 2;
  // The new records are checked against the last one in the table, so that one is zeroed to let Z
  // number 1 follow it. Two of the 32 records then fit, and the full table also ends the reading.
  index.rec[index.count - 1] = {0, 0, 0, 0};
  std::vector<uint8_t> block = index_block(run_of(32));
  EXPECT_FALSE(journal_take_block(block.data(), &index));
  EXPECT_EQ(index.count, kJournalIndexMax);
}

// The simulated device is shared beyond a single test, so its index blocks, recorded requests and
// faults are cleared before each test, and faults and blocks again afterwards.
class JournalReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(formats_devices().started);
    capture().install();
    capture().clear();
    erase_index();
    blank().clear_requests(0);
    blank().clear_faults(0);
  }
  void TearDown() override {
    blank().clear_faults(0);
    erase_index();
  }
  kavrosim::Simulator& blank() { return formats_devices().blank; }
  void erase_index() {
    for (int b = 0; b < kJournalIndexBlocks; ++b)
      blank().set_block(0, kJournalIndexBlock + b, std::vector<uint8_t>(512, 0xFF));
  }
  // The index blocks asked for, each once however many halves it took.
  std::vector<uint32_t> blocks_read() {
    std::vector<uint32_t> out;
    for (const auto& r : blank().requests(0)) {
      // Only requests with command 0x43 count. The block number follows in four bytes, low byte
      // first.
      if (r.bytes.size() < 7 || r.bytes[1] != 0x43) continue;
      uint32_t b = r.bytes[2] | r.bytes[3] << 8 | r.bytes[4] << 16 | uint32_t(r.bytes[5]) << 24;
      // Drops only repeats that follow each other directly, so a return to an earlier block would
      // still show up in the list.
      if (out.empty() || out.back() != b) out.push_back(b);
    }
    return out;
  }
  JournalIndex index_{};
};

TEST_F(JournalReader, StopsAtTheBlockThatEndsTheIndex) {
  struct Case {
    std::vector<std::vector<Rec>> blocks;
    int taken;
    std::vector<uint32_t> read;
  } cases[] = {
      {{}, 0, {0x240000}},
      {{run_of(32), {{0x0000, 33, date(6, 2, 14), 0, 1}}}, 32, {0x240000, 0x240001}},
      {{run_of(32), run_of(32, 33), run_of(3, 65)}, 67, {0x240000, 0x240001, 0x240002}},
      // A Z number that does not rise across the block boundary ends the index there.
      {{run_of(32), run_of(32, 32)}, 32, {0x240000, 0x240001}},
  };
  for (const Case& c : cases) {
    erase_index();
    // Blocks a case does not list stay erased, so the empty case still reads the first block to
    // find that the index ends there.
    for (size_t b = 0; b < c.blocks.size(); ++b) blank().set_block(0, kJournalIndexBlock + b, index_block(c.blocks[b]));
    blank().clear_requests(0);
    // A leftover count that the read has to discard, or the new records would be added behind 99
    // old ones.
    index_.count = 99;
    EXPECT_TRUE(journal_read_index(formats_devices().blank_ip, &index_));
    EXPECT_EQ(index_.count, c.taken);
    EXPECT_EQ(blocks_read(), c.read);
  }
}

TEST_F(JournalReader, ReadsAllNinetySixBlocksOfAFullIndex) {
  for (int b = 0; b < kJournalIndexBlocks; ++b) {
    std::vector<Rec> recs;
    // Z numbers run on across the blocks, from 1 to 96 * 32 = 3072, and the year goes up every
    // twelve blocks, from 14 to 21, so no record ends the index early.
    for (int k = 0; k < 32; ++k)
      recs.push_back({kJournalIndexTag, uint16_t(1 + 32 * b + k), date(1, 1, 14 + b / 12), uint32_t(b * 32 + k), 1});
    blank().set_block(0, kJournalIndexBlock + b, index_block(recs));
  }
  static JournalIndex full;
  EXPECT_TRUE(journal_read_index(formats_devices().blank_ip, &full));
  EXPECT_EQ(full.count, kJournalIndexMax);
  EXPECT_EQ(full.rec[kJournalIndexMax - 1].z, kJournalIndexMax);
  std::vector<uint32_t> read = blocks_read();
  ASSERT_EQ(read.size(), 96u);
  // Block 95 of the index, directly below 0x240060, where the journal's lines begin.
  EXPECT_EQ(read.back(), 0x24005Fu);
}

TEST_F(JournalReader, AnUnreadableBlockFailsTheRead) {
  blank().set_block(0, kJournalIndexBlock, index_block(run_of(32)));
  blank().set_block(0, kJournalIndexBlock + 1, index_block(run_of(32, 33)));
  kavrosim::Fault refuse;
  refuse.command = 0x43;
  refuse.kind = kavrosim::FaultKind::status_zero;
  // Each block takes two reads, so three skipped ones are both halves of the first block and the
  // low half of the second.
  refuse.skip = 3;  // the high half of block 0x240001
  blank().add_fault(0, refuse);
  EXPECT_FALSE(journal_read_index(formats_devices().blank_ip, &index_));
  EXPECT_TRUE(capture().logged("-- Failed reading H-block 0x240001"));
  // Nothing after the failed block is asked for.
  EXPECT_EQ(blocks_read(), (std::vector<uint32_t>{0x240000, 0x240001}));
}

TEST(JournalLines, BlockAndTextOfALine) {
  EXPECT_EQ(journal_line_block(0), 0x240060u);
  EXPECT_EQ(journal_line_block(100), 0x24006Cu);
  EXPECT_EQ(journal_line_block(124), 0x24006Fu);
  EXPECT_EQ(journal_line_block(125), 0x24006Fu);
  EXPECT_EQ(journal_line_block(0x1FFFFFFFEull), 0x240060u + 0x3FFFFFFFu);

  uint8_t block[512];
  memset(block, 'x', sizeof block);
  const std::string full(52, 'F');
  memcpy(block + 3 * 64 + 12, full.data(), 52);  // line 8k+3: no NUL up to the record's end
  memset(block + 5 * 64 + 12, 0, 52);
  memcpy(block + 5 * 64 + 12, "Z REPORT", 8);    // line 8k+5: ends at its NUL
  memset(block + 6 * 64 + 12, 0, 52);            // line 8k+6: empty
  char text[kLineTextMax + 1];
  EXPECT_EQ(journal_line_text(block, 11, text), 52);
  EXPECT_EQ(std::string(text), full);
  EXPECT_EQ(journal_line_text(block, 13, text), 8);
  EXPECT_EQ(std::string(text), "Z REPORT");
  EXPECT_EQ(journal_line_text(block, 6, text), 0);
  EXPECT_EQ(std::string(text), "");
}

TEST(JournalDates, FieldsOfADate) {
  const uint16_t d = date(5, 3, 14);
  EXPECT_EQ(journal_day(d), 5u);
  EXPECT_EQ(journal_month(d), 3u);
  EXPECT_EQ(journal_year(d), 14u);
  // The fields are cut out without a range check: all bits set gives the largest value of each, so
  // a caller can get month 15.
  EXPECT_EQ(journal_year(0xFFFF), 127u);
  EXPECT_EQ(journal_month(0xFFFF), 15u);
  EXPECT_EQ(journal_day(0xFFFF), 31u);
}

}  // namespace
