// The backup file: the writer byte for byte against a simulated terminal, the scan's
// acceptance and refusal of crafted files, restores onto a blank terminal, and a whole
// backup of the demo terminal restored onto a blank one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/capture.h"
#include "devices.h"
#include "formats/backup.h"
#include "formats/catalogue.h"
#include "ops/backup.h"
#include "ops/items.h"
#include "ops/restore.h"
#include "link/commands.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The process id keeps test processes running at the same time from writing over each other's
// files.
std::string temp_path(const char* name) {
  return ::testing::TempDir() + "kavro_formats_" + std::to_string(getpid()) + "_" + name;
}

// The two magic numbers as a backup file stores them, written out here rather than taken
// from the program: 35 75 84 40 opens the file, 01 D5 9B F2 opens every section.
constexpr uint32_t kFileMagic = 0x40847535u;
constexpr uint32_t kSectionMagic = 0xF29BD501u;

// The 8 bytes that open a backup file: the magic number and an item count. The scan is expected to
// ignore the count, so the cases below give it values that do not match their sections.
Bytes file_header(uint32_t item_count) {
  Bytes out;
  put32(out, kFileMagic);
  put32(out, item_count);
  return out;
}

// Appends a section whose blocks are pattern blocks of the given copy.
void add_section(Bytes& out, uint32_t item, uint32_t first, uint32_t blocks, uint8_t copy = 0,
                 uint32_t held = UINT32_MAX, uint32_t magic = kSectionMagic,
                 uint32_t length = UINT32_MAX) {
  // A section header is four 32-bit words, 16 bytes: magic, item, first block and length in bytes.
  // UINT32_MAX in length or held means "work it out from blocks"; other values let a case write a
  // header that disagrees with the data behind it.
  put32(out, magic);
  put32(out, item);
  put32(out, first);
  put32(out, length != UINT32_MAX ? length : blocks * 512);
  if (held == UINT32_MAX) held = blocks;
  for (uint32_t k = 0; k < held; ++k) {
    // first + k is 32-bit and wraps, so a section starting at 0xFFFFFFFF gets the pattern of block
    // 0 as its second block.
    Bytes b = pattern_block(first + k, copy);
    out.insert(out.end(), b.begin(), b.end());
  }
}

// Block numbers of the write_block halves the device received, in order (low halves only;
// a half sent again, when its answer was late or lost, counts once).
std::vector<uint32_t> written_blocks(const kavrosim::Simulator& sim) {
  // A write request starts E7 44, carries the block number in bytes 2 to 5, lowest byte first, and
  // the half in byte 6, where 0 is the low half. Bytes 2C 01 00 00 give block 300.
  std::vector<uint32_t> out;
  const Bytes* last = nullptr;
  for (const kavrosim::Request& r : sim.requests(0)) {
    const Bytes& b = r.bytes;
    // Compared before last is moved on, or each request would equal itself. last also follows high
    // halves, so a block that is really written twice in a row still counts twice: its high half
    // stands between the two low ones.
    const bool again = last && *last == b;
    if (b.size() >= 7 && b[0] == 0xE7 && b[1] == 0x44) last = &b;
    if (again || b.size() < 7 || b[0] != 0xE7 || b[1] != 0x44 || b[6] != 0) continue;
    // The top byte is widened to unsigned first, because shifting an int of 128 or more by 24
    // would not fit in a signed int.
    out.push_back(b[2] | (b[3] << 8) | (b[4] << 16) | (static_cast<uint32_t>(b[5]) << 24));
  }
  return out;
}

// The simulators are shared by the tests, so recorded requests and faults are cleared before each
// one, and faults again afterwards. Blocks stored on the blank terminal are not cleared: a test
// that depends on them sets them itself.
class BackupFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(formats_devices().started);
    capture().install();
    capture().clear();
    formats_devices().blank.clear_requests(0);
    formats_devices().blank.clear_faults(0);
    formats_devices().demo->clear_faults(0);
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT, so the scanned file is released whichever way the
    // test ended.
    backup_release(in);
    formats_devices().blank.clear_faults(0);
    formats_devices().demo->clear_faults(0);
  }
  kavrosim::Simulator& blank() { return formats_devices().blank; }
  std::unique_ptr<BackupWriter> w = std::make_unique<BackupWriter>();
  ::BackupFile in;
  uint32_t blank_ip() { return formats_devices().blank_ip; }
};

TEST_F(BackupFile, ConfigurationBackupByteForByte) {
  blank().set_block(0, 100, pattern_block(100, 1));
  blank().set_block(0, 101, pattern_block(101, 1));
  const std::string path = temp_path("config.kvb");
  ASSERT_TRUE(backup_create(*w, path.c_str(), 1));
  ASSERT_TRUE(backup_copy_section(*w, blank_ip(), 22, 100, 102 - 100, nullptr));
  backup_close(*w);
  EXPECT_FALSE(w->failed);

  // The expected header written out by hand: file magic, item count 1, section magic, item 0x16 =
  // 22, first block 0x64 = 100, length 0x0400 = 1024 for two blocks of 512. With the data that
  // makes 8 + 16 + 1024 = 1048 bytes.
  Bytes want = {0x35, 0x75, 0x84, 0x40, 0x01, 0x00, 0x00, 0x00, 0x01, 0xD5, 0x9B, 0xF2,
                0x16, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
  for (uint32_t b = 100; b <= 101; ++b) {
    Bytes block = pattern_block(b, 1);
    want.insert(want.end(), block.begin(), block.end());
  }
  Bytes got = read_file(path);
  EXPECT_EQ(got.size(), 1048u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(capture().log,
            std::vector<std::string>{"Copying [Settings: Configuration] base:100, 2 blocks.."});
  remove(path.c_str());
}

// A count of 0 is a success that leaves no trace: no section header, no log line and no request to
// the device. The scan refuses a section of length 0, so writing one would spoil the whole backup.
TEST_F(BackupFile, SectionOfNoBlocksWritesAndLogsNothing) {
  const std::string path = temp_path("empty_section.kvb");
  ASSERT_TRUE(backup_create(*w, path.c_str(), 0));
  EXPECT_TRUE(backup_copy_section(*w, blank_ip(), 3, 500, 0, nullptr));
  backup_close(*w);
  EXPECT_EQ(read_file(path), file_header(0));
  EXPECT_TRUE(capture().log.empty());
  EXPECT_TRUE(blank().requests(0).empty());
  remove(path.c_str());
}

TEST_F(BackupFile, FailedDeviceReadDeletesTheFile) {
  // Blocks whose halves all differ: a reply that repeats the one before is asked for again,
  // which would move the refused request.
  for (uint32_t b = 200; b < 203; ++b) {
    Bytes block = pattern_block(b, 1);
    // Flipping bits in the upper 256 bytes makes the two halves of each block differ even where
    // the pattern repeats.
    for (int k = 256; k < 512; ++k) block[k] ^= 0x5A;
    blank().set_block(0, b, block);
  }
  kavrosim::Fault refuse;
  refuse.command = 0x43;
  refuse.kind = kavrosim::FaultKind::status_zero;
  // Each block is read in two halves, so the three reads let through are 200 low, 200 high and 201
  // low. The fourth, the high half of 201, is refused, which is the H-block 0x00C9 in the log.
  refuse.skip = 3;  // blocks 200 and the low half of 201 come through
  blank().add_fault(0, refuse);
  const std::string path = temp_path("failed.kvb");
  ASSERT_TRUE(backup_create(*w, path.c_str(), 1));
  EXPECT_FALSE(backup_copy_section(*w, blank_ip(), 0, 200, 3, nullptr));
  EXPECT_TRUE(w->failed);
  EXPECT_TRUE(capture().logged("-- Failed reading H-block 0x00C9"));
  EXPECT_TRUE(access(path.c_str(), F_OK) == 0);  // still there until closed
  // The failed copy only sets the flag; it is the close that deletes the file, so a caller has to
  // close after a failure as well.
  backup_close(*w);
  EXPECT_FALSE(access(path.c_str(), F_OK) == 0);

  // A new file clears the flag, and a file closed without failure stays.
  ASSERT_TRUE(backup_create(*w, path.c_str(), 1));
  EXPECT_FALSE(w->failed);
  backup_close(*w);
  EXPECT_EQ(read_file(path), file_header(1));
  remove(path.c_str());
}

// A failed create must be logged and must leave the writer in a state that backup_close accepts.
TEST_F(BackupFile, UncreatableFileFails) {
  EXPECT_FALSE(backup_create(*w, "/nonexistent-dir/x.kvb", 1));
  EXPECT_FALSE(capture().log.empty());
  backup_close(*w);  // nothing open: nothing to do
}

// What the scan makes of crafted files: the table it builds, or refusal of the whole file.
struct ScanCase {
  // Serves as the test's name and as part of its file name, so it must be unique and made of
  // letters, digits and underscores.
  const char* name;
  // A plain function pointer: the lambdas in the table can be stored here only because they
  // capture nothing.
  Bytes (*build)();
  bool ok;
  std::vector<std::vector<uint32_t>> entries;  // item, offset, first, length
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScanCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }


// The table is a static inside a function, so it is built on the first call and does not depend on
// the order in which globals are initialised when the suite is registered.
const std::vector<ScanCase>& scan_cases() {
  static const std::vector<ScanCase> all = {
      {"header_only_is_an_empty_table", [] { return file_header(25); }, true, {}},
      {"item_count_is_ignored",
       [] {
         // Offsets point at a section's data, not its header: the first is 8 + 16 = 24, and the
         // second is 24 + 512 + 16 = 552.
         Bytes f = file_header(7);
         add_section(f, 0, 40, 1);
         add_section(f, 25, 90, 2);
         return f;
       },
       true, {{0, 24, 40, 512}, {25, 552, 90, 1024}}},
      {"item_26_refuses_the_whole_file",
       [] {
         // 25 is the highest item the scan takes. The good section in front shows that one bad
         // section discards those already read.
         Bytes f = file_header(1);
         add_section(f, 0, 40, 1);
         add_section(f, 26, 90, 1);
         return f;
       },
       false, {}},
      {"length_1000_refuses_the_whole_file",
       [] {
         Bytes f = file_header(1);
         add_section(f, 0, 40, 1);
         // Two full blocks really follow, so the file is long enough for the 1000 bytes claimed;
         // what is wrong is that 1000 is not a multiple of 512.
         add_section(f, 1, 90, 2, 0, 2, kSectionMagic, 1000);
         return f;
       },
       false, {}},
      {"length_0_is_refused",
       [] {
         Bytes f = file_header(1);
         add_section(f, 1, 90, 0);
         return f;
       },
       false, {}},
      {"wrong_file_magic",
       [] {
         Bytes f;
         put32(f, 0x40847536u);
         put32(f, 0);
         return f;
       },
       false, {}},
      {"wrong_section_magic",
       [] {
         Bytes f = file_header(1);
         add_section(f, 0, 40, 1, 0, UINT32_MAX, 0xF29BD502u);
         return f;
       },
       false, {}},
      {"file_shorter_than_its_header", [] { return Bytes{0x35, 0x75, 0x84, 0x40, 0, 0, 0}; },
       false, {}},
      {"file_ends_inside_a_section_header",
       [] {
         Bytes f = file_header(1);
         add_section(f, 0, 40, 1);
         put32(f, kSectionMagic);
         put32(f, 1);
         return f;
       },
       false, {}},
      {"blocks_up_to_the_last_number",
       [] {
         Bytes f = file_header(1);
         // Blocks 0xFFFFFFFE and 0xFFFFFFFF both exist, so this must pass, although first + count
         // wraps to 0 in 32 bits. A limit check done in 32 bits would get this case wrong.
         add_section(f, 3, 0xFFFFFFFEu, 2);
         return f;
       },
       true, {{3, 24, 0xFFFFFFFEu, 1024}}},
      {"blocks_past_the_last_number_are_refused",
       [] {
         Bytes f = file_header(1);
         add_section(f, 0, 40, 1);
         // One further on, the second block would need number 2^32, which a 32-bit block number
         // cannot hold.
         add_section(f, 3, 0xFFFFFFFFu, 2);
         return f;
       },
       false, {}},
      {"last_section_cut_short_is_refused",
       [] {
         Bytes f = file_header(1);
         add_section(f, 0, 40, 1);
         // The header claims four blocks and only two follow.
         add_section(f, 5, 60, 4, 0, 2);
         return f;
       },
       false, {}},
      {"last_section_one_byte_short_is_refused",
       [] {
         Bytes f = file_header(1);
         add_section(f, 0, 40, 2);
         // The length is right for the header, but the file is 1047 bytes instead of 1048, so the
         // end has to be checked to the byte.
         f.pop_back();
         return f;
       },
       false, {}},
  };
  return all;
}

class ScanTest : public BackupFile, public ::testing::WithParamInterface<ScanCase> {};

// Compares the table in file order with the expected entries. Item 13 is used by none of the
// cases, so finding it afterwards would mean the earlier scan's table was left in place, for
// accepted files as much as for refused ones.
TEST_P(ScanTest, BuildsTheTableOrRefuses) {
  const ScanCase& c = GetParam();
  const std::string path = temp_path(c.name);
  write_file(path, c.build());
  // A good scan first, so that a refusal must also empty the previous table.
  Bytes good = file_header(1);
  add_section(good, 13, 1, 1);
  const std::string good_path = temp_path("good.kvb");
  write_file(good_path, good);
  ASSERT_TRUE(backup_scan(in, good_path.c_str()));
  ASSERT_TRUE(backup_has_item(in, 13));

  EXPECT_EQ(backup_scan(in, path.c_str()), c.ok);
  std::vector<std::vector<uint32_t>> got;
  for (int k = 0; k < static_cast<int>(in.table.size()); ++k) {
    const BackupEntry& e = in.table[k];
    got.push_back({e.item, static_cast<uint32_t>(e.offset), e.first, e.length});
  }
  EXPECT_EQ(got, c.entries);
  EXPECT_FALSE(backup_has_item(in, 13));
  if (!c.ok) {
    EXPECT_FALSE(capture().log.empty());
    for (int i = 0; i < kBackupItemCount; ++i) EXPECT_FALSE(backup_has_item(in, i));
    // Nothing reaches the device from a refused file.
    for (int i = 0; i < kBackupItemCount; ++i) EXPECT_TRUE(restore_file_item(in, blank_ip(), i, nullptr));
    EXPECT_TRUE(written_blocks(blank()).empty());
  }
  remove(path.c_str());
  remove(good_path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, ScanTest, ::testing::ValuesIn(scan_cases()),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(BackupFile, MissingFileIsRefused) {
  EXPECT_FALSE(backup_scan(in, temp_path("does_not_exist.kvb").c_str()));
  EXPECT_EQ(static_cast<int>(in.table.size()), 0);
}

// The header claims 25 items and the file has none. Not even a read may reach the device, so the
// whole request list is checked and not just the writes.
TEST_F(BackupFile, HeaderOnlyFileRestoresNothing) {
  const std::string path = temp_path("header_only.kvb");
  write_file(path, file_header(25));
  ASSERT_TRUE(backup_scan(in, path.c_str()));
  for (int i = 0; i < kBackupItemCount; ++i) EXPECT_TRUE(restore_file_item(in, blank_ip(), i, nullptr));
  EXPECT_TRUE(blank().requests(0).empty());
  EXPECT_TRUE(capture().log.empty());
  remove(path.c_str());
}

// Item 4 has three sections with one of item 9 among them. Restoring item 4 must pass over the
// other, keep the file's order without sorting by block, and not merge the two sections for block
// 20.
TEST_F(BackupFile, SectionsOfOneItemRestoreInFileOrder) {
  Bytes f = file_header(2);
  add_section(f, 4, 20, 1, 1);
  add_section(f, 9, 30, 1, 1);
  add_section(f, 4, 10, 2, 2);
  add_section(f, 4, 20, 1, 3);  // the same block again: the later copy must win
  const std::string path = temp_path("order.kvb");
  write_file(path, f);
  ASSERT_TRUE(backup_scan(in, path.c_str()));
  EXPECT_TRUE(backup_has_item(in, 4));
  EXPECT_TRUE(backup_has_item(in, 9));
  EXPECT_FALSE(backup_has_item(in, 5));

  ASSERT_TRUE(restore_file_item(in, blank_ip(), 4, nullptr));
  // Block 30 of item 9 is absent, and 20 stands twice: its last write carries copy 3, which is
  // what the device must end up with.
  EXPECT_EQ(written_blocks(blank()), (std::vector<uint32_t>{20, 10, 11, 20}));
  EXPECT_EQ(blank().block(0, 20), pattern_block(20, 3));
  EXPECT_EQ(blank().block(0, 10), pattern_block(10, 2));
  EXPECT_EQ(blank().block(0, 11), pattern_block(11, 2));
  EXPECT_EQ(capture().log, (std::vector<std::string>{
                               "Copying [Database: Departments] base: 20, 1 blocks..",
                               "Copying [Database: Departments] base: 10, 2 blocks..",
                               "Copying [Database: Departments] base: 20, 1 blocks.."}));
  remove(path.c_str());
}

TEST_F(BackupFile, FailedDeviceWriteStopsTheRestore) {
  Bytes f = file_header(1);
  add_section(f, 12, 300, 3, 4);
  add_section(f, 12, 400, 1, 4);
  const std::string path = temp_path("write_fails.kvb");
  write_file(path, f);
  ASSERT_TRUE(backup_scan(in, path.c_str()));
  kavrosim::Fault refuse;
  refuse.command = 0x44;
  refuse.kind = kavrosim::FaultKind::status_zero;
  // The two writes let through are the halves of block 300. The refused low half of 301 (0x012D)
  // was still received, so 301 appears among the written blocks, while the section at 400 must not
  // be started.
  refuse.skip = 2;  // block 300 goes through, block 301 is refused
  blank().add_fault(0, refuse);
  EXPECT_FALSE(restore_file_item(in, blank_ip(), 12, nullptr));
  EXPECT_TRUE(capture().logged("-- Failed writting L-block 0x012D"));
  EXPECT_EQ(written_blocks(blank()), (std::vector<uint32_t>{300, 301}));
  EXPECT_EQ(blank().block(0, 300), pattern_block(300, 4));
  remove(path.c_str());
}

TEST_F(BackupFile, FileCutAfterTheScanFailsTheRestore) {
  Bytes f = file_header(1);
  add_section(f, 6, 50, 3, 5);
  const std::string path = temp_path("cut_later.kvb");
  write_file(path, f);
  ASSERT_TRUE(backup_scan(in, path.c_str()));
  // Leaves the file header, the section header, one whole block and 100 bytes of the next. Block
  // 50 is written before the shortage is met; block 51 must not be sent from partial data.
  ASSERT_EQ(truncate(path.c_str(), 8 + 16 + 512 + 100), 0);
  EXPECT_FALSE(restore_file_item(in, blank_ip(), 6, nullptr));
  EXPECT_EQ(written_blocks(blank()), std::vector<uint32_t>{50});
  remove(path.c_str());
}

// More sections than the table's old fixed size: a full statistics backup of a big device.
TEST_F(BackupFile, ManySectionsScanAndRestore) {
  constexpr uint32_t kSections = 20100;
  Bytes f = file_header(1);
  f.reserve(8 + kSections * (16 + 512));
  // Every second block number is used, so no section continues the one before it and each must
  // keep its own table entry.
  for (uint32_t k = 0; k < kSections; ++k) add_section(f, 14, 100000 + 2 * k, 1, 6);
  const std::string path = temp_path("many.kvb");
  write_file(path, f);
  ASSERT_TRUE(backup_scan(in, path.c_str()));
  ASSERT_EQ(static_cast<int>(in.table.size()), static_cast<int>(kSections));
  EXPECT_EQ(in.table[kSections - 1].first, 100000 + 2 * (kSections - 1));
  ASSERT_TRUE(restore_file_item(in, blank_ip(), 14, nullptr));
  std::vector<uint32_t> written = written_blocks(blank());
  ASSERT_EQ(written.size(), kSections);
  // Checks every 97th section to save time. The last index reached is 20079, so the final section,
  // 20099, is checked separately below.
  for (uint32_t k = 0; k < kSections; k += 97) {
    EXPECT_EQ(written[k], 100000 + 2 * k);
    EXPECT_EQ(blank().block(0, 100000 + 2 * k), pattern_block(100000 + 2 * k, 6)) << k;
  }
  EXPECT_EQ(blank().block(0, 100000 + 2 * (kSections - 1)),
            pattern_block(100000 + 2 * (kSections - 1), 6));
  remove(path.c_str());
}

// Every item of the demo terminal, backed up and restored onto a blank terminal.
TEST_F(BackupFile, DemoDeviceRoundTrip) {
  FormatsDevices& d = formats_devices();
  uint8_t catalogue[kCatalogueBufferSize];
  ASSERT_TRUE(get_database_info(d.demo_ip, catalogue));
  const std::string path = temp_path("demo.kvb");
  ASSERT_TRUE(backup_create(*w, path.c_str(), 25));
  static SectionList list;
  std::vector<Section> all;
  for (int i = 0; i < kBackupItemCount; ++i) {
    ASSERT_TRUE(device_item_sections(d.demo_ip, i, catalogue, sizeof catalogue, &list));
    for (int k = 0; k < list.count; ++k) {
      ASSERT_TRUE(backup_copy_section(*w, d.demo_ip, i, list.s[k].first, list.s[k].count, nullptr));
      // list is filled anew for each item, so its sections are copied out before the next round.
      all.push_back(list.s[k]);
    }
  }
  backup_close(*w);
  ASSERT_FALSE(w->failed);

  // The target must differ first, or equal blocks afterwards would prove nothing; an earlier
  // run of this test may have left the demo's blocks there.
  int differing = 0;
  for (const Section& s : all) {
    for (uint32_t k = 0; k < s.count; ++k) {
      // Overwrites each block the restore should touch with a pattern of copy 9, so a block the
      // restore leaves out will not match by chance from an earlier run.
      d.blank.set_block(0, s.first + k, pattern_block(s.first + k, 9));
      differing += d.blank.block(0, s.first + k) != d.demo->block(0, s.first + k);
    }
  }
  EXPECT_GT(differing, 0);

  ASSERT_TRUE(backup_scan(in, path.c_str()));
  // One table entry per remembered section. An empty section would break this, because the writer
  // leaves no header for it.
  ASSERT_EQ(static_cast<int>(in.table.size()), static_cast<int>(all.size()));
  for (int i = 0; i < kBackupItemCount; ++i) ASSERT_TRUE(restore_file_item(in, d.blank_ip, i, nullptr));

  uint64_t blocks = 0;
  for (const Section& s : all) {
    for (uint32_t k = 0; k < s.count; ++k) {
      // An ASSERT, so that one wrong restore stops at its first bad block instead of reporting
      // thousands.
      ASSERT_EQ(d.blank.block(0, s.first + k), d.demo->block(0, s.first + k))
          << "block " << s.first + k;
      blocks++;
    }
  }
  // The size must come out exactly: 8 bytes, 16 per section and 512 per block. Two sections with
  // five blocks in all would give 8 + 32 + 2560 = 2600.
  EXPECT_EQ(read_file(path).size(), 8 + 16 * all.size() + 512 * blocks);
  remove(path.c_str());
}

}  // namespace
