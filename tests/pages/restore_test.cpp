// The Restore page against simulated devices: what a chosen file enables, refused files,
// the order of a run and its closing device steps, failures, Cancel, and the round trip
// from a demo device through the Backup page onto a blank one.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
#include "resources/restore_ids.h"
#include "faces/window/busy_box.h"
#include "shell/shell.h"
#include "ops/items.h"

namespace {

// Builds small backup files by hand, feeds them to the Restore page through a scripted file
// picker, and compares what the page shows, logs and sends with what the file held. A test picks a
// file with choose_items or choose, may add device faults or a log hook, then calls start, which
// empties the event capture and the scratch device's request record so that the checks see one
// run. written and closing_commands read that record back. The last fixture uses a real backup in
// place of the hand-made files and adds a second, blank simulator.
constexpr int kRestorePage = 4, kBackupPage = 3;
constexpr int kPath = RestoreId::path, kChoose = RestoreId::choose_file, kStart = RestoreId::start;
constexpr int kAllDatabases = RestoreId::all_databases, kChooseDatabases = RestoreId::choose_databases;
constexpr int kAllStatistics = RestoreId::all_statistics, kChooseStatistics = RestoreId::choose_statistics;
constexpr int kConfiguration = RestoreId::configuration, kDevices = RestoreId::devices, kTables = RestoreId::tables;
constexpr const auto& kDatabaseBoxes = RestoreId::database_boxes;
constexpr const auto& kStatisticsBoxes = RestoreId::statistics_boxes;
constexpr int kWriteBlock = 0x44, kMount = 0x4F, kEraseJournal = 0x51, kClearRam = 0x53;
constexpr int kScratch = 2;  // 127.0.0.3 takes the hand-made files
constexpr uint32_t kScratchBase = 0x300000;
const std::string kWarning = ". WARNING! you must make a full restore or reset the databases on the target device.";

// Appends x low byte first, so the section length 512 becomes 00 02 00 00. Shifting byte by byte
// keeps the file layout independent of the host's byte order.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
// The top byte is widened before its shift because a value of 0x80 or more moved up 24 places does
// not fit a signed int; the three lower bytes fit as they are.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The block a hand-made file carries for item i: a small run of its own, one block each.
uint32_t scratch_block(int item) { return kScratchBase + 16u * uint32_t(item); }
// The fill byte differs per item, 0x40 for item 0 and 0x59 for item 25, so data written to the
// wrong item's block shows up in the comparison.
std::vector<uint8_t> scratch_data(int item) { return std::vector<uint8_t>(512, uint8_t(0x40 + item)); }

// A backup file with one one-block section per item, in the order given.
std::vector<uint8_t> file_of(const std::vector<int>& items) {
  // The layout is an 8-byte header, magic and section count, then 528 bytes per section: magic,
  // item, first block and byte length at four bytes each, followed by 512 data bytes. Three items
  // make 8 + 3 * 528 = 1592 bytes, and an empty list leaves just the header. The corruption tests
  // compute their offsets from this layout, so a change here must be carried over to them.
  std::vector<uint8_t> f;
  put32(f, kBackupFileMagic);
  put32(f, uint32_t(items.size()));
  for (int i : items) {
    put32(f, kBackupSectionMagic);
    put32(f, uint32_t(i));
    put32(f, scratch_block(i));
    put32(f, 512);
    std::vector<uint8_t> d = scratch_data(i);
    f.insert(f.end(), d.begin(), d.end());
  }
  return f;
}

// Replaces whatever the path held. The stream closes when the function returns, so the page reads
// a complete file afterwards.
void save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class RestorePage : public PageTest {
 protected:
  // The page is reopened by the round-trip test after it switches simulators; the helpers below
  // act on whichever dialog this points to.
  Dialog* page = nullptr;
  std::string dir, path;

  void SetUp() override {
    PageTest::SetUp();
    // mkdtemp writes the final name into its argument, so this has to be a writable array and is
    // copied into dir after the call.
    char tmpl[] = "/tmp/kavro-restore-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/shop.kvb";
    set_device_ip("127.0.0.3");
    page = open_page(kRestorePage);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    // A hook set by a test that ended early would otherwise still be in place while the fixture is
    // taken down and for the next test.
    capture().on_log = nullptr;
    std::filesystem::remove_all(dir);
    PageTest::TearDown();
  }

  // The answer is queued before the click because the picker takes it while the click is being
  // handled. A failed ASSERT in this and the other helpers leaves just the helper; the calling
  // test carries on.
  void choose(const std::string& file) {
    capture().answers.push_back(file);
    ASSERT_TRUE(ui_user_click(page, kChoose));
  }
  void choose_items(const std::vector<int>& items) {
    save(path, file_of(items));
    choose(path);
    // Catches a mistake in file_of itself: without it, a hand-made file that the page refuses
    // would look like a fault in the run that follows.
    EXPECT_FALSE(capture().logged("Failed reading backup file. File is either missing or corrupted"));
  }
  // Faults added earlier stay armed, as just the records are emptied. The callers check the
  // results straight after this returns, so they rely on the click coming back when the run is
  // over.
  void start() {
    capture().clear();
    sim().clear_requests(kScratch);
    ASSERT_TRUE(ui_user_click(page, kStart));
  }
  // A click toggles the box, so it is sent just when the state differs. The final check catches a
  // click that had no effect.
  void set_box(int id, bool on) {
    if (ctl_checked(page, id) != on) {
      ASSERT_TRUE(ui_user_click(page, id));
    }
    ASSERT_EQ(ctl_checked(page, id), on);
  }
  // Statistics box j stands for item 14 + j, so item 21 is box 7. Boxes disabled because the file
  // lacks their item are passed over, and an empty set unchecks whatever the file offers.
  void choose_statistics(std::set<int> items) {
    ASSERT_TRUE(ui_user_click(page, kChooseStatistics));
    for (int j = 0; j < 8; ++j)
      if (ctl_enabled(page, kStatisticsBoxes[j])) set_box(kStatisticsBoxes[j], items.count(14 + j) > 0);
  }
  // The block numbers written to the scratch device, in order, once per block (a half
  // sent again after a lost reply counts once).
  std::vector<uint32_t> written() {
    std::vector<uint32_t> out;
    // Bytes 2 to 5 of a write request hold the block number and byte 6 tells its two halves apart.
    // Counting half 0 gives one entry per block, and the comparison with the last entry folds an
    // immediate repeat; the size test keeps these reads inside the request.
    for (const auto& r : requests(kScratch, kWriteBlock))
      if (r.size() >= 7 && r[6] == 0 && (out.empty() || out.back() != le32(&r[2]))) out.push_back(le32(&r[2]));
    return out;
  }
  // The closing device commands, in the order the device got them.
  std::vector<int> closing_commands(int device) {
    std::vector<int> out;
    // Byte 1 is the command code. Requests too short to have one are skipped, and a command the
    // device refused is listed as well, since this looks at what was received and not at the
    // answer.
    for (const auto& r : sim().requests(device))
      if (r.bytes.size() >= 2 && (r.bytes[1] == kClearRam || r.bytes[1] == kMount || r.bytes[1] == kEraseJournal))
        out.push_back(r.bytes[1]);
    return out;
  }
};

// Choosing databases by hand first is what makes the later return to All visible; with a fresh
// page the check would pass without any reset.
TEST_F(RestorePage, ChoosingAFileOffersOnlyTheItemsItHolds) {
  // Only "Settings: Configuration": its checkbox alone of the settings, no database or statistics.
  ASSERT_TRUE(ui_user_click(page, kChooseDatabases));
  choose_items({22});
  EXPECT_EQ(capture().pick_labels.back(), "kvb files");
  EXPECT_NE(capture().event_index("pick: Select BACKUP file..: " + path), -1);
  char shown[256];
  ctl_get_text(page, kPath, shown, sizeof shown);
  EXPECT_EQ(shown, path);
  EXPECT_TRUE(ctl_checked(page, kAllDatabases)) << "choosing a file resets both groups to All";
  EXPECT_FALSE(ctl_checked(page, kChooseDatabases));
  EXPECT_TRUE(ctl_enabled(page, kConfiguration) && ctl_checked(page, kConfiguration));
  for (int id : {kDevices, kTables}) EXPECT_FALSE(ctl_enabled(page, id) || ctl_checked(page, id)) << id;
  // Both groups are switched to choosing by hand because All disables the boxes anyway. Just in
  // this mode does a disabled box show that the file lacks the item.
  ASSERT_TRUE(ui_user_click(page, kChooseDatabases));
  ASSERT_TRUE(ui_user_click(page, kChooseStatistics));
  for (int id : kDatabaseBoxes) EXPECT_FALSE(ctl_enabled(page, id)) << id;
  for (int id : kStatisticsBoxes) EXPECT_FALSE(ctl_enabled(page, id)) << id;

  // "Stats: Clients" without "Database: Clients": only the statistics checkbox comes alive.
  choose_items({20, 24});
  EXPECT_TRUE(ctl_enabled(page, kTables) && ctl_checked(page, kTables));
  EXPECT_FALSE(ctl_enabled(page, kConfiguration) || ctl_checked(page, kConfiguration));
  ASSERT_TRUE(ui_user_click(page, kChooseStatistics));
  // Item 20 is the sixth after 14, so box 6 must be the single enabled one.
  for (int j = 0; j < 8; ++j) EXPECT_EQ(ctl_enabled(page, kStatisticsBoxes[j]), j == 6) << j;
  ASSERT_TRUE(ui_user_click(page, kChooseDatabases));
  for (int id : kDatabaseBoxes) EXPECT_FALSE(ctl_enabled(page, id)) << id;
  ASSERT_TRUE(ui_user_click(page, kAllStatistics));
  EXPECT_FALSE(ctl_enabled(page, kStatisticsBoxes[6])) << "All disables the group again";
}

TEST_F(RestorePage, ACorruptOrTruncatedFileIsRefusedWhenChosen) {
  choose_items({0});
  std::vector<uint8_t> good = file_of({0, 1});
  // The second section still announces 512 bytes, but just 412 of them remain.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 100);
  std::vector<uint8_t> bad_item = good;
  // Offset 540 is the low byte of the second section's item number: 8 for the file header, 528 for
  // the first section and 4 for the second section's magic. 26 lies one past the headers item, 25.
  bad_item[8 + 16 + 512 + 4] = 26;
  std::vector<uint8_t> bad_magic = good;
  bad_magic[0] ^= 1;
  for (const auto& bytes : {truncated, bad_item, bad_magic}) {
    // The bad file gets a path of its own, so the field can be seen to keep the earlier one.
    const std::string other = dir + "/other.kvb";
    save(other, bytes);
    capture().clear();
    choose(other);
    EXPECT_EQ(capture().boxes,
              std::vector<std::string>{"error: Failed reading backup file. File is either missing or corrupted"});
    EXPECT_TRUE(capture().logged("Failed reading backup file. File is either missing or corrupted"));
    char shown[256];
    ctl_get_text(page, kPath, shown, sizeof shown);
    EXPECT_EQ(shown, path) << "the field keeps the file chosen before";
  }
}

// The file is intact when chosen and loses its end before Start, so the check made at choosing
// cannot catch it. Sections 0 and 1 are still whole: a run that wrote each section as it read it
// would have changed two blocks before meeting the gap. The empty write list shows that the entire
// file is checked first.
TEST_F(RestorePage, AFileCutShortAfterChoosingWritesNothing) {
  choose_items({0, 1, 2});
  std::vector<uint8_t> bytes = file_of({0, 1, 2});
  bytes.resize(bytes.size() - 512);  // the last section loses its block
  save(path, bytes);
  start();
  const std::string message = "Failed creating restore file [" + path + "]";
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: " + message});
  EXPECT_TRUE(capture().logged(message));
  EXPECT_TRUE(written().empty()) << "a truncated file never gets half-way onto the device";
  // With nothing written there is no new database to mount, so not even the mount is sent.
  EXPECT_TRUE(closing_commands(kScratch).empty());
  EXPECT_TRUE(ctl_enabled(page, kStart));
}

TEST_F(RestorePage, HeadersAndClosingStepsFollowTheSelection) {
  struct Case {
    const char* name;
    std::vector<int> file;
    // Switches the statistics to choosing by hand and unchecks them all, although the file holds
    // item 21.
    bool choose_without_deliverers;
    std::vector<int> restored;       // in order
    std::vector<int> closing;        // device commands after the items
  } cases[] = {
      {"all selected", {0, 21, 25}, false, {25, 0, 21}, {kClearRam, kMount, kEraseJournal}},
      {"deliverers unchecked", {0, 21, 25}, true, {0}, {kMount}},
      // Nothing of the deliverers' statistics written back: RAM and journal are left alone.
      {"no deliverers in the file", {0, 25}, false, {0}, {kMount}},
      {"no statistics at all", {0, 3}, false, {0, 3}, {kMount}},
      {"only the file header", {}, false, {}, {kMount}},
  };
  for (const Case& c : cases) {
    // Choosing the file puts both groups back to All, so the unchecking done for one case does not
    // reach the next.
    choose_items(c.file);
    if (c.choose_without_deliverers) choose_statistics({});
    start();
    EXPECT_EQ(backup_items_logged(), c.restored) << c.name;
    std::vector<uint32_t> want;
    for (int i : c.restored) want.push_back(scratch_block(i));
    EXPECT_EQ(written(), want) << c.name;
    for (int i : c.restored) EXPECT_EQ(sim().block(kScratch, scratch_block(i)), scratch_data(i)) << c.name;
    EXPECT_EQ(closing_commands(kScratch), c.closing) << c.name;
    // Three closing commands mean that the RAM clear and the journal erase were due; in the other
    // cases neither may be announced in the log.
    EXPECT_EQ(capture().logged("Clearing RAM.."), c.closing.size() == 3) << c.name;
    EXPECT_EQ(capture().logged("Syncing E/J.."), c.closing.size() == 3) << c.name;
    int box = capture().event_index("info: Restore completed successfully");
    EXPECT_NE(box, -1) << c.name;
    // On success the message box comes first and the log line directly after it. The check before
    // this one matters because a missing box gives -1, and -1 + 1 would be a valid position.
    EXPECT_EQ(capture().event_index("log: Restore completed successfully"), box + 1) << c.name;
  }
}

// Item 3 logs itself as Database: Tenders, and the hook presses Cancel on that line, while its
// block is still being sent. The first six writes pass, so the lost one is item 3's first half. It
// is sent again, the item completes, and items 4 to 6 do not start.
TEST_F(RestorePage, CancelDuringItem3SkipsTheRestButStillMounts) {
  choose_items({0, 1, 2, 3, 4, 5, 6});
  // One lost reply inside item 3 makes it outlast two ticks of the busy timer.
  link_settings().time_scale = 0.2;
  kavrosim::Fault lost;
  lost.command = kWriteBlock;
  lost.count = 1;
  lost.skip = 6;  // items 0 to 2 take two halves each
  sim().add_fault(kScratch, lost);
  capture().on_log = [](const std::string& line) {
    if (line == "Database: Tenders") ui_user_click(busy_dialog(), BusyId::cancel);
  };
  start();
  // The short time scale is put back before the checks, so a failed ASSERT cannot leave the slow
  // one to later tests.
  link_settings().time_scale = 0.05;
  EXPECT_EQ(backup_items_logged(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(written(), (std::vector<uint32_t>{scratch_block(0), scratch_block(1), scratch_block(2), scratch_block(3)}));
  EXPECT_EQ(closing_commands(kScratch), (std::vector<int>{kMount}));
  int log = capture().event_index("log: Restore operation canceled");
  ASSERT_NE(log, -1);
  // Here the log line precedes the box, the reverse of the order on success.
  EXPECT_EQ(capture().event_index("error: Restore operation canceled" + kWarning), log + 1);
  EXPECT_FALSE(dialog_visible(busy_dialog()));
}

// After Cancel the item in hand finishes (the Cancel line names it), no later item follows
// and nothing more is cleared: the RAM and the journal go only after a restore that has
// really written the deliverers' statistics back, and never after Cancel. The mount stays.
struct CancelCase {
  const char* name;
  std::vector<int> file;
  const char* at;  // the item line on which Cancel is pressed
  std::vector<int> logged;
};

// In the first case Cancel falls on item 1, so 2 and 21 are dropped. In the second it falls on the
// last item: all the items are written, the deliverers' statistics among them, and still the RAM
// and journal steps must not follow.
TEST_F(RestorePage, CancelStopsAfterTheItemInHandAndClearsNothing) {
  const CancelCase cases[] = {
      {"during the databases of a full restore", {0, 1, 2, 21, 25}, "Database: Groups", {25, 0, 1}},
      {"during the deliverers' statistics", {0, 21, 25}, "Stats: Deliverers", {25, 0, 21}},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    choose_items(c.file);
    // The hook captures nothing and reads this static instead. It is assigned separately in each
    // round because a static's initializer would run just once.
    static std::string at;
    at = c.at;
    capture().on_log = [](const std::string& line) {
      if (line == at) ui_user_click(busy_dialog(), BusyId::cancel);
    };
    start();
    capture().on_log = nullptr;
    EXPECT_EQ(backup_items_logged(), c.logged);
    EXPECT_TRUE(capture().logged(std::string("Cancel pressed: stopping after ") + c.at));
    EXPECT_EQ(closing_commands(kScratch), (std::vector<int>{kMount}));
    EXPECT_FALSE(capture().logged("Clearing RAM.."));
    EXPECT_FALSE(capture().logged("Syncing E/J.."));
    EXPECT_TRUE(capture().logged("Restore operation canceled"));
  }
}

// Item 0 passes with its two halves and item 1 is refused at its first. Item 1 is logged before
// its block is sent, so it appears in the list, while item 2 does not. The mount is still sent
// because item 0 has already changed the device.
TEST_F(RestorePage, AFailedBlockWriteStopsTheItemsButTheDatabasesAreMounted) {
  choose_items({0, 1, 2});
  kavrosim::Fault refuse;
  refuse.command = kWriteBlock;
  refuse.kind = kavrosim::FaultKind::status_zero;
  refuse.skip = 2;  // item 1's first half
  sim().add_fault(kScratch, refuse);
  start();
  EXPECT_EQ(backup_items_logged(), (std::vector<int>{0, 1}));
  EXPECT_EQ(closing_commands(kScratch), (std::vector<int>{kMount}));
  int box = capture().event_index("error: Error while restoring [Database: Groups]" + kWarning);
  ASSERT_NE(box, -1);
  EXPECT_EQ(capture().event_index("log: Error while restoring [Database: Groups]"), box + 1);
  EXPECT_TRUE(ctl_enabled(page, kStart));
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));
}

// With no skip the very first write is refused, and that belongs to the headers. Unlike a failure
// at a later item, this one ends the run without the mount.
TEST_F(RestorePage, AFailedHeadersRestoreStopsBeforeAnythingElse) {
  choose_items({0, 21, 25});
  kavrosim::Fault refuse;
  refuse.command = kWriteBlock;
  refuse.kind = kavrosim::FaultKind::status_zero;
  sim().add_fault(kScratch, refuse);
  start();
  EXPECT_EQ(backup_items_logged(), std::vector<int>{25});
  EXPECT_TRUE(closing_commands(kScratch).empty()) << "no RAM clear, no mount";
  EXPECT_NE(capture().event_index("error: Error while restoring [Database headers]" + kWarning), -1);
}

TEST_F(RestorePage, AFailingClosingStepIsReportedAndTheOthersStillRun) {
  struct Case {
    int command;
    // The box and log texts are kept apart because the RAM message ends in two dots in the box and
    // has none in the log.
    const char *box, *log;
  } cases[] = {
      {kClearRam, "Error clearing RAM..", "Error clearing RAM"},
      {kMount, "Error mounting new databases", "Error mounting new databases"},
      {kEraseJournal, "Error clearing e/j", "Error clearing e/j"},
  };
  for (const Case& c : cases) {
    choose_items({0, 21});  // the deliverers' statistics bring the RAM clear and the journal erase
    kavrosim::Fault refuse;
    refuse.command = c.command;
    refuse.kind = kavrosim::FaultKind::status_zero;
    sim().add_fault(kScratch, refuse);
    // The steps after the failed one still wait on the device: nothing may be started then.
    static bool tool_list_enabled_after_failure;
    // Reset in each round, since the static would carry a failure over from the case before.
    tool_list_enabled_after_failure = false;
    capture().on_log = [](const std::string& row) {
      if (row == "Syncing E/J.." || row.rfind("Error clearing e/j", 0) == 0)
        tool_list_enabled_after_failure |= ctl_enabled(main_window(), MainId::tool_list);
    };
    start();
    capture().on_log = nullptr;
    // The refusal of this case's command would otherwise still be armed when the next case expects
    // its own step to be the failing one.
    sim().clear_faults(kScratch);
    EXPECT_FALSE(tool_list_enabled_after_failure) << c.log;
    EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list)) << "enabled again at the end";
    // The refused command is in the list too, so all three must appear in the usual order
    // whichever one failed.
    EXPECT_EQ(closing_commands(kScratch), (std::vector<int>{kClearRam, kMount, kEraseJournal})) << c.log;
    // The loop ran to its end, so the report names the position after it.
    EXPECT_EQ(capture().boxes, (std::vector<std::string>{std::string("error: ") + c.box,
                                                         "error: Error while restoring [Database headers]" + kWarning}))
        << c.log;
    EXPECT_TRUE(capture().logged(c.log));
  }
}

// The test that matters most: everything a demo device holds comes back, block for block.
class BackupAndRestore : public RestorePage {
 protected:
  std::unique_ptr<kavrosim::Simulator> blank;
  void TearDown() override {
    // The pointer is empty when the test stops before the second simulator is started.
    if (blank) blank->stop();
    RestorePage::TearDown();
  }
};

TEST_F(BackupAndRestore, AFullBackupRestoredOntoABlankDeviceGivesBackEveryBlock) {
  // Every block of every area, as the catalogue describes them.
  std::vector<uint8_t> cat = sim().catalogue(0);
  // The buffer is brought to the full catalogue size, and that size is what device_item_sections
  // is told it may use.
  cat.resize(kCatalogueBufferSize);
  static SectionList sections;
  std::set<uint32_t> areas;
  for (int i = 0; i < kBackupItemCount; ++i) {
    ASSERT_TRUE(device_item_sections(ipv4("127.0.0.1"), i, cat.data(), cat.size(), &sections));
    for (int s = 0; s < sections.count; ++s)
      for (uint32_t k = 0; k < sections.s[s].count; ++k) areas.insert(sections.s[s].first + k);
  }
  // Guards the block loops below: with few or no areas found they would pass without comparing
  // much.
  ASSERT_GT(areas.size(), 300u);

  set_device_ip("127.0.0.1");
  Dialog* backup = open_page(kBackupPage);
  ASSERT_TRUE(ui_user_type(backup, kPath, path.c_str()));
  capture().clear();
  ASSERT_TRUE(ui_user_click(backup, BackupId::start));
  ASSERT_TRUE(capture().logged("Backup completed successfully"));

  kavrosim::Options options;
  options.blank = true;
  options.broadcast = false;
  uint16_t local_port = 0, device_port = 0;
  blank = start_sim_on_free_pair(options, 39904, &local_port, &device_port);
  ASSERT_TRUE(blank);
  // The areas were worked out from the source's catalogue, so they are valid for the blank device
  // just if both catalogues agree. The next check makes sure that every block found there later
  // came from this restore.
  ASSERT_EQ(blank->catalogue(0), sim().catalogue(0)) << "the same catalogue";
  ASSERT_TRUE(blank->used_blocks(0).empty());
  // From here the program talks to the blank simulator, while sim() still stands for the source
  // and is used for the comparisons.
  use_simulator(local_port, device_port, 0.05);

  page = open_page(kRestorePage);
  choose(path);
  capture().clear();
  ASSERT_TRUE(ui_user_click(page, kStart));
  ASSERT_EQ(capture().boxes, std::vector<std::string>{"info: Restore completed successfully"});

  // Headers first, then items 0 to 24 in rising order.
  std::vector<int> order = {kHeadersItem};
  for (int i = 0; i < kHeadersItem; ++i) order.push_back(i);
  EXPECT_EQ(backup_items_logged(), order);
  // ASSERT stops at the first block that differs instead of printing hundreds of them.
  for (uint32_t b : areas) ASSERT_EQ(blank->block(0, b), sim().block(0, b)) << "block " << b;
  // Checked against the device's own record too, so a rule that forgot an area cannot hide.
  std::set<uint32_t> carried = blocks_a_full_backup_carries(sim(), 0);
  ASSERT_GT(carried.size(), 300u);
  for (uint32_t b : carried) ASSERT_EQ(blank->block(0, b), sim().block(0, b)) << "device block " << b;
  std::vector<uint32_t> used = blank->used_blocks(0);
  EXPECT_EQ(std::set<uint32_t>(used.begin(), used.end()), areas) << "nothing outside the areas is written";

  std::vector<int> commands;
  bool writes_after_closing = false;
  for (const auto& r : blank->requests(0)) {
    const int code = r.bytes.size() >= 2 ? r.bytes[1] : -1;
    if (code == kClearRam || code == kMount || code == kEraseJournal) commands.push_back(code);
    // Any block write after the first closing command would mean that the device was mounted or
    // cleared before its data was complete.
    if (code == kWriteBlock && !commands.empty()) writes_after_closing = true;
  }
  EXPECT_EQ(commands, (std::vector<int>{kClearRam, kMount, kEraseJournal}));
  EXPECT_FALSE(writes_after_closing);
  EXPECT_TRUE(requests(0, kWriteBlock).empty()) << "the source device is only read";
}

}  // namespace
