// The Backup page against simulated devices: the proposed name, the selection and its
// "Database headers" rule, the file it writes, failures, Cancel, and a lossy link.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/sim_world.h"
#include "formats/backup.h"
#include "formats/catalogue.h"
#include "link/link_settings.h"
#include "pages/page_world.h"
#include "platform/ui/ui.h"
#include "resources/backup_ids.h"
#include "resources/kavrotool_ids.h"
#include "services/progress.h"
#include "faces/window/busy_box.h"
#include "shell/shell.h"
#include "ops/items.h"

namespace {

// Runs whole backups through the page against the simulated device, then parses the written file
// with a reader of its own and compares its sections with the device's blocks. A test typically
// sets up a selection, a fault or a changed catalogue, calls start(), and reads the file, the
// boxes, the log and the requests once the click has returned. With no selection made the page
// backs up everything, which several tests rely on. Item numbers tie the parts together: 0 to 13
// are databases, 14 to 21 statistics, 22 to 24 settings, and 25 the database headers, which have
// no checkbox here.
constexpr int kBackupPage = 3;
constexpr int kPath = BackupId::path, kStart = BackupId::start;
constexpr int kAllDatabases = BackupId::all_databases, kChooseDatabases = BackupId::choose_databases;
constexpr int kAllStatistics = BackupId::all_statistics, kChooseStatistics = BackupId::choose_statistics;
constexpr int kConfiguration = BackupId::configuration, kDevices = BackupId::devices, kTables = BackupId::tables;
// References to the id arrays, whose positions follow the item numbers: kDatabaseBoxes[k] is item
// k, kStatisticsBoxes[j] is item 14 + j.
constexpr const auto& kDatabaseBoxes = BackupId::database_boxes;
constexpr const auto& kStatisticsBoxes = BackupId::statistics_boxes;
constexpr int kReadBlock = 0x43;

// One section as found in the file: data holds count blocks of 512 bytes, the first of them the
// device's block number first.
struct FileSection {
  uint32_t item, first, count;
  std::vector<uint8_t> data;
};

// A missing file has exists false; one under 8 bytes exists but keeps magic and item_count at 0
// and has no sections. The raw bytes stay alongside for comparing two whole files.
struct BackupFile {
  bool exists = false;
  size_t size = 0;
  uint32_t magic = 0, item_count = 0;
  std::vector<FileSection> sections;
  std::vector<uint8_t> bytes;
};

// Four bytes must be readable at p. Bytes 00 06 00 00 give 1536, the length of three blocks.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Reads a backup file on its own terms, without the program's reader.
BackupFile read_backup(const std::string& path) {
  BackupFile f;
  std::ifstream in(path, std::ios::binary);
  if (!in) return f;
  f.exists = true;
  f.bytes.assign(std::istreambuf_iterator<char>(in), {});
  f.size = f.bytes.size();
  if (f.size < 8) return f;
  f.magic = le32(&f.bytes[0]);
  f.item_count = le32(&f.bytes[4]);
  // Each section is a 16-byte header, then its data: magic, item, first block and data length,
  // four bytes each. With 1536 bytes of data, the section at 8 has count 3 and the next one stands
  // at 8 + 16 + 1536 = 1560.
  for (size_t pos = 8; pos + 16 <= f.size;) {
    FileSection s;
    s.item = le32(&f.bytes[pos + 4]);
    s.first = le32(&f.bytes[pos + 8]);
    uint32_t length = le32(&f.bytes[pos + 12]);
    EXPECT_EQ(le32(&f.bytes[pos]), kBackupSectionMagic);
    EXPECT_EQ(length % 512, 0u);
    s.count = length / 512;
    // Checked before the copy below, which would otherwise read past the end of bytes. ASSERT
    // macros return without a value and cannot be used in a function that returns one, hence the
    // recorded failure and the break.
    if (pos + 16 + length > f.size) {
      ADD_FAILURE() << "section at " << pos << " runs past the end of the file";
      break;
    }
    s.data.assign(f.bytes.begin() + long(pos + 16), f.bytes.begin() + long(pos + 16 + length));
    f.sections.push_back(std::move(s));
    pos += 16 + length;
  }
  return f;
}

std::set<uint32_t> items_in(const BackupFile& f) {
  std::set<uint32_t> items;
  for (const FileSection& s : f.sections) items.insert(s.item);
  return items;
}

class BackupPage : public PageTest {
 protected:
  Dialog* page = nullptr;
  std::string dir, path;

  void SetUp() override {
    PageTest::SetUp();
    char tmpl[] = "/tmp/kavro-backup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/shop.kvb";
    set_device_ip("127.0.0.1");
    open_page(0);
    page = open_page(kBackupPage);  // a fresh show, so the page is prepared now
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    capture().on_log = nullptr;
    std::filesystem::remove_all(dir);
    PageTest::TearDown();
  }

  void set_path() { ASSERT_TRUE(ui_user_type(page, kPath, path.c_str())); }
  // Typing replaces the name proposed when the page was shown, and comes before clear() so that
  // the capture holds the run alone.
  void start() {
    set_path();
    capture().clear();
    ASSERT_TRUE(ui_user_click(page, kStart));
  }
  void set_box(int id, bool on) {
    if (ctl_checked(page, id) != on) {
      ASSERT_TRUE(ui_user_click(page, id));
    }
    ASSERT_EQ(ctl_checked(page, id), on);
  }
  // "Choose databases" / "Choose statistics" with exactly these items checked.
  void choose_databases(std::set<int> items) {
    ASSERT_TRUE(ui_user_click(page, kChooseDatabases));
    for (int k = 0; k < 14; ++k) set_box(kDatabaseBoxes[k], items.count(k) > 0);
  }
  void choose_statistics(std::set<int> items) {
    ASSERT_TRUE(ui_user_click(page, kChooseStatistics));
    // The set holds item numbers, not box positions: {14, 21} checks boxes 0 and 7 and clears the
    // six between.
    for (int j = 0; j < 8; ++j) set_box(kStatisticsBoxes[j], items.count(14 + j) > 0);
  }
  void settings(bool configuration, bool devices, bool tables) {
    set_box(kConfiguration, configuration);
    set_box(kDevices, devices);
    set_box(kTables, tables);
  }
  uint32_t tblbase() { return le32(&sim().catalogue(0)[kCatTblBase]); }
  // Every section's blocks are the device's blocks at that number.
  void expect_blocks_of_device(const BackupFile& f, int device) {
    for (const FileSection& s : f.sections)
      for (uint32_t k = 0; k < s.count; ++k) {
        // A section with first 100 and count 3 is compared with blocks 100, 101 and 102, at
        // offsets 0, 512 and 1024 of its data. The device is read now, not at the time of the
        // backup, so its blocks must not have changed since.
        std::vector<uint8_t> want = sim().block(device, s.first + k);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), s.data.begin() + long(k) * 512))
            << "item " << s.item << " block " << s.first + k;
      }
  }
};

TEST_F(BackupPage, ProposesTheNameFromFirmwareVersionToolVersionAndToday) {
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  char want[96];
  // tm_year counts from 1900 and tm_mon from 0, so 130 and 8 print as 2030 and 09.
  snprintf(want, sizeof want, "Kavro_Hosp_3v12H_KToolVer_1v14H_backup_%04d%02d%02d.kvb", t.tm_year + 1900,
           t.tm_mon + 1, t.tm_mday);
  char name[256];
  ctl_get_text(page, kPath, name, sizeof name);
  EXPECT_STREQ(name, want);
  // SetUp showed the page and nothing has cleared the capture since, so the line is still there.
  EXPECT_TRUE(capture().logged("Backup file name, updated"));
  EXPECT_EQ(requests(0, 0x47).size(), 1u) << "one catalogue read per show";
}

TEST_F(BackupPage, APrepareThatFailsKeepsTheFieldText) {
  struct Case {
    const char* ip;
    bool silent;
    std::vector<std::string> boxes;
  } cases[] = {
      {"", false, {"error: No device IP specified", "error: Failed to retrieve device ip"}},
      {"127.0.0.1", true, {"error: Error retrieving database details"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ui_user_type(page, kPath, "mine.kvb"));
    if (c.silent) {
      kavrosim::Fault silent;
      silent.command = 0x47;
      sim().add_fault(0, silent);
    }
    // The page has to be left and shown again for it to prepare anew; the capture is cleared in
    // between so that only that show's boxes are compared.
    open_page(0);
    set_device_ip(c.ip);
    capture().clear();
    open_page(kBackupPage);
    EXPECT_EQ(capture().boxes, c.boxes) << c.ip;
    EXPECT_FALSE(capture().logged("Backup file name, updated"));
    char name[64];
    ctl_get_text(page, kPath, name, sizeof name);
    EXPECT_STREQ(name, "mine.kvb");
    sim().clear_faults(0);
  }
}

TEST_F(BackupPage, EverythingSelectedVisitsItems0To25InOrder) {
  start();
  BackupFile f = read_backup(path);
  ASSERT_TRUE(f.exists);
  EXPECT_EQ(f.magic, kBackupFileMagic);
  // Items 0 to 24 are counted; item 25 is visited and written but left out of the number in the
  // header.
  EXPECT_EQ(f.item_count, 25u);
  std::vector<int> all;
  for (int i = 0; i < kBackupItemCount; ++i) all.push_back(i);
  EXPECT_EQ(backup_items_logged(), all);
  // Sections stand in item order, each item's sections in the order item_sections gives.
  static SectionList expected;
  std::vector<std::pair<uint32_t, uint32_t>> want, got;
  std::vector<uint8_t> cat = sim().catalogue(0);
  cat.resize(kCatalogueBufferSize);
  for (int i = 0; i < kBackupItemCount; ++i) {
    ASSERT_TRUE(device_item_sections(ipv4("127.0.0.1"), i, cat.data(), cat.size(), &expected));
    // Pairs of item and first block, kept in order, so a section that is missing, extra or out of
    // place makes the lists differ.
    for (int s = 0; s < expected.count; ++s) want.emplace_back(i, expected.s[s].first);
  }
  for (const FileSection& s : f.sections) got.emplace_back(s.item, s.first);
  EXPECT_EQ(got, want);
  EXPECT_EQ(items_in(f).count(kHeadersItem), 1u);
  EXPECT_EQ(f.sections.back().item, uint32_t(kHeadersItem));
  expect_blocks_of_device(f, 0);
  // Whatever the tool's own rules say, every block the device holds in its areas is in the file.
  std::set<uint32_t> in_file;
  for (const FileSection& s : f.sections)
    for (uint32_t k = 0; k < s.count; ++k) in_file.insert(s.first + k);
  std::set<uint32_t> carried = blocks_a_full_backup_carries(sim(), 0);
  // Without this floor an empty set would let the loop below pass having checked nothing.
  ASSERT_GT(carried.size(), 300u);
  for (uint32_t b : carried) EXPECT_TRUE(in_file.count(b)) << "block " << b << " of the device is not in the backup";
  // The box first, its log line after the user closed it; the page usable again.
  int box = capture().event_index("info: Backup completed successfully");
  ASSERT_NE(box, -1);
  EXPECT_EQ(capture().event_index("log: Backup completed successfully"), box + 1);
  EXPECT_TRUE(ctl_enabled(page, kStart));
  EXPECT_FALSE(ctl_enabled(page, kDatabaseBoxes[0])) << "All keeps the checkboxes disabled";
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));
  EXPECT_FALSE(dialog_visible(busy_dialog()));
}

TEST_F(BackupPage, NothingSelectedWritesOnlyTheHeader) {
  choose_databases({});
  choose_statistics({});
  settings(false, false, false);
  start();
  BackupFile f = read_backup(path);
  ASSERT_TRUE(f.exists);
  // Four bytes of magic and four of item count; with nothing selected not even item 25 is visited.
  EXPECT_EQ(f.size, 8u);
  EXPECT_EQ(f.magic, kBackupFileMagic);
  EXPECT_EQ(f.item_count, 0u);
  EXPECT_TRUE(backup_items_logged().empty());
  EXPECT_TRUE(requests(0, kReadBlock).empty());
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"info: Backup completed successfully"});
}

TEST_F(BackupPage, DatabaseHeadersGoWithTheDeliverersStatistics) {
  struct Case {
    std::set<int> statistics;
    bool headers_written;
  } cases[] = {
      {{14}, false},      // "Items" only: visited and logged, nothing written
      {{14, 21}, true},   // with "Deliverers"
      {{21}, true},
  };
  for (const Case& c : cases) {
    choose_databases({});
    choose_statistics(c.statistics);
    settings(false, false, false);
    start();
    BackupFile f = read_backup(path);
    // A set runs in ascending order, which is the order the items are visited in. For {14, 21} the
    // log shows 14, 21 and 25, the file holds all three, and the count is 2; for {14} the log
    // still shows 25, but the file holds 14 alone with a count of 1.
    std::vector<int> want(c.statistics.begin(), c.statistics.end());
    want.push_back(kHeadersItem);
    EXPECT_EQ(backup_items_logged(), want);
    std::set<uint32_t> written(c.statistics.begin(), c.statistics.end());
    if (c.headers_written) written.insert(kHeadersItem);
    EXPECT_EQ(items_in(f), written);
    EXPECT_EQ(f.item_count, uint32_t(c.statistics.size())) << "item 25 is never counted";
    EXPECT_TRUE(capture().logged("Backup completed successfully"));
  }
}

TEST_F(BackupPage, AllIsCheckedAgainOnTheNextShow) {
  choose_databases({3});
  open_page(0);
  open_page(kBackupPage);
  EXPECT_TRUE(ctl_checked(page, kAllDatabases));
  EXPECT_FALSE(ctl_checked(page, kChooseDatabases));
  for (int k = 0; k < 14; ++k) {
    EXPECT_FALSE(ctl_enabled(page, kDatabaseBoxes[k]));
    // Box 3 stays checked while disabled and has no say: with "All" back in force the run below
    // must still write all fourteen databases.
    EXPECT_EQ(ctl_checked(page, kDatabaseBoxes[k]), k == 3) << "the remembered states are shown";
  }
  choose_statistics({});
  settings(false, false, false);
  start();
  std::set<uint32_t> databases;
  for (uint32_t i : items_in(read_backup(path))) databases.insert(i);
  std::set<uint32_t> all14;
  for (uint32_t i = 0; i < 14; ++i) all14.insert(i);
  EXPECT_EQ(databases, all14);
}

TEST_F(BackupPage, AWrongWfsFileIdFailsOnlyWhenTablesAreChosen) {
  const std::vector<uint8_t> original = sim().block(0, tblbase());
  // Zeros in the block at the table base leave no valid WFS file id there.
  sim().set_block(0, tblbase(), std::vector<uint8_t>(512, 0));
  // The failing run goes first: were a complete backup already under the chosen name, it would
  // survive the failure and the check for no file would not hold.
  for (bool tables : {true, false}) {
    choose_databases({0});
    choose_statistics({});
    settings(false, false, tables);
    start();
    if (tables) {
      EXPECT_TRUE(capture().logged("-- Invalid WFS file id"));
      int box = capture().event_index("error: Error while backing up [Settings: Tables]");
      ASSERT_NE(box, -1);
      EXPECT_EQ(capture().event_index("log: Error while backing up [Settings: Tables]"), box + 1);
      EXPECT_FALSE(std::filesystem::exists(path)) << "a failed backup leaves no file";
    } else {
      EXPECT_EQ(capture().boxes, std::vector<std::string>{"info: Backup completed successfully"});
      EXPECT_EQ(items_in(read_backup(path)), std::set<uint32_t>{0});
    }
  }
  sim().set_block(0, tblbase(), original);
}

TEST_F(BackupPage, ADeviceThatStopsAnsweringLeavesNoFile) {
  kavrosim::Fault stop;
  stop.command = kReadBlock;
  stop.skip = 40;  // well into the databases
  sim().add_fault(0, stop);
  start();
  EXPECT_TRUE(capture().logged("mp_request(127.0.0.1): failed, out of retries"));
  // An ASSERT, since the next line indexes the first box. Only the start of its text is compared,
  // as the failing item depends on how many blocks each database holds.
  ASSERT_EQ(capture().boxes.size(), 1u);
  EXPECT_EQ(capture().boxes[0].rfind("error: Error while backing up [Database: ", 0), 0u) << capture().boxes[0];
  EXPECT_FALSE(std::filesystem::exists(path));
  std::vector<int> visited = backup_items_logged();
  ASSERT_FALSE(visited.empty());
  EXPECT_LT(visited.back(), 14) << "the run stops at the failing item";
  EXPECT_TRUE(ctl_enabled(page, kStart));
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));
}

TEST_F(BackupPage, EmptyPathAndUncreatableFileStopBeforeTheDevice) {
  struct Case {
    std::string path, message;
  } cases[] = {
      {"", "No backup file specified.."},
      {dir + "/missing/shop.kvb", "Failed creating backup file [" + dir + "/missing/shop.kvb]"},
  };
  for (const Case& c : cases) {
    // start() would type the fixture's own path, so the field and the button are worked by hand
    // here.
    ASSERT_TRUE(ui_user_type(page, kPath, c.path.c_str()));
    capture().clear();
    sim().clear_requests(0);
    ASSERT_TRUE(ui_user_click(page, kStart));
    EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: " + c.message});
    EXPECT_TRUE(capture().logged(c.message));
    // Not even the catalogue was asked for: the path is settled first.
    EXPECT_TRUE(sim().requests(0).empty());
  }
}

// A terminal that gives no catalogue gives no backup: no file is left that looks like one.
TEST_F(BackupPage, CatalogueUnreadableAtTheStartLeavesNoFile) {
  // Added after SetUp, so the page itself was prepared as usual and only the catalogue read made
  // by Start goes unanswered.
  kavrosim::Fault silent;
  silent.command = 0x47;
  sim().add_fault(0, silent);
  start();
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: Error retrieving database usage"});
  EXPECT_FALSE(read_backup(path).exists);
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "nothing beside it either";
  EXPECT_TRUE(ctl_enabled(page, kStart));
}

// Cancel during the last item stops nothing: the item in hand completes and with it the
// backup, which keeps the chosen name and says it is complete.
TEST_F(BackupPage, CancelDuringTheLastItemGivesTheWholeBackup) {
  capture().on_log = [](const std::string& line) {
    if (line == "Database headers") ui_user_click(busy_dialog(), BusyId::cancel);
  };
  start();
  EXPECT_TRUE(capture().logged("Cancel pressed: stopping after Database headers"));
  BackupFile f = read_backup(path);
  ASSERT_TRUE(f.exists);
  EXPECT_EQ(f.sections.back().item, uint32_t(kHeadersItem)) << "the item in progress completes";
  expect_blocks_of_device(f, 0);
  EXPECT_TRUE(capture().logged("Backup completed successfully"));
  EXPECT_FALSE(capture().logged("Backup operation canceled"));
}

TEST_F(BackupPage, CancelDuringTheFirstOfSeveralItemsStopsAfterIt) {
  // One lost reply makes the first item last two ticks of the busy timer.
  link_settings().time_scale = 0.2;
  kavrosim::Fault lost;
  lost.command = kReadBlock;
  // One reply only: the retry is answered, so the item completes instead of failing.
  lost.count = 1;
  sim().add_fault(0, lost);
  capture().on_log = [](const std::string& line) {
    if (line == "Database: Items") ui_user_click(busy_dialog(), BusyId::cancel);
  };
  start();
  link_settings().time_scale = 0.05;
  EXPECT_EQ(backup_items_logged(), std::vector<int>{0});
  EXPECT_TRUE(capture().logged("Cancel pressed: stopping after Database: Items"));
  EXPECT_FALSE(read_backup(path).exists) << "a partial backup never takes the chosen name";
  EXPECT_EQ(items_in(read_backup(dir + "/shop (partial).kvb")), std::set<uint32_t>{0});
  EXPECT_TRUE(capture().logged("Backup operation canceled"));
  EXPECT_FALSE(dialog_visible(busy_dialog()));
  int shown_again = 0;
  // Counting starts after the item's line, the moment Cancel was pressed, since showings before it
  // are allowed.
  for (size_t i = capture().event_index("log: Database: Items") + 1; i < capture().events.size(); ++i)
    shown_again += capture().events[i].rfind("busy1: ", 0) == 0;
  EXPECT_EQ(shown_again, 0) << "the box stays hidden as Cancel left it";
}

// An area of the catalogue that would run past block 0xFFFFFFFF (and wrap to block 0) is
// refused before the first block is read, naming the item, and leaves no file.
TEST_F(BackupPage, AnAreaPastTheLastBlockIsRefusedBeforeAnyRead) {
  struct Case {
    const char* name;
    int at;          // byte of the catalogue reply set to value
    uint32_t value;
    const char* item;
  } cases[] = {
      {"the items database based at 0xFFFFFFFE", 40 + 18 * 8, 0xFFFFFFFEu, "Database: Items"},
      {"the table arrangement at 0xFFFFFFFF", 26, 0xFFFFFFFFu, "Settings: Tables"},
  };
  const std::vector<uint8_t> demo = sim().catalogue(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> cat = demo;
    // Stored low byte first: 0xFFFFFFFE becomes FE FF FF FF at bytes 184 to 187, as 40 + 18 * 8 =
    // 184. A base there leaves two block numbers, so a third block would wrap to 0.
    for (int k = 0; k < 4; ++k) cat[c.at + k] = static_cast<uint8_t>(c.value >> (8 * k));
    sim().set_catalogue(0, cat);
    sim().clear_requests(0);
    start();
    // Everything is selected and the tables are item 24, so no read at all means their area was
    // checked before the items ahead of them were copied.
    EXPECT_TRUE(requests(0, kReadBlock).empty()) << "not one block read";
    EXPECT_EQ(capture().boxes.back(), std::string("error: Error while backing up [") + c.item + "]");
    bool said = false;
    for (const std::string& line : capture().log)
      said |= line.rfind(std::string("-- Area of [") + c.item + "] runs past block 0xFFFFFFFF", 0) == 0;
    EXPECT_TRUE(said);
    EXPECT_FALSE(capture().logged("Backup completed successfully"));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  sim().set_catalogue(0, demo);
}

// A name typed without an extension gets ".kvb", so that the Restore page's picker lists it.
TEST_F(BackupPage, ANameWithoutExtensionGetsKvb) {
  path = dir + "/monday";
  start();
  EXPECT_TRUE(capture().logged("Backup written to " + dir + "/monday.kvb"));
  EXPECT_TRUE(read_backup(dir + "/monday.kvb").exists);
  EXPECT_FALSE(read_backup(dir + "/monday").exists);
}

// A lossy link costs retries, never bytes.
TEST_F(BackupPage, ALinkThatDropsTwoPercentOfRepliesGivesTheSameFile) {
  start();
  BackupFile clean = read_backup(path);
  ASSERT_TRUE(capture().logged("Backup completed successfully"));
  // The first file goes, so the second run finds the name free and meets no question about
  // replacing it.
  std::filesystem::remove(path);

  kavrosim::Fault drop;
  drop.command = -1;
  drop.kind = kavrosim::FaultKind::drop_random;
  drop.percent = 2;
  // Pinned, because the check for a retry below needs at least one reply to be lost.
  drop.seed = 7;
  sim().add_fault(0, drop);
  start();
  BackupFile lossy = read_backup(path);
  EXPECT_TRUE(capture().logged("Backup completed successfully"));
  EXPECT_TRUE(capture().logged("mp_request(127.0.0.1): timeout, retying")) << "replies were lost";
  // Compared as a truth value, so that a mismatch prints two sizes rather than both files in full.
  EXPECT_TRUE(lossy.bytes == clean.bytes) << clean.size << " vs " << lossy.size << " bytes";
}

}  // namespace
