// The Statistics reset page against a simulated device: All and Select, the erase of
// each kind's record statistics blocks, the RAM and journal steps, stop rules and Cancel.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "link/link_settings.h"
#include "pages/page_world.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "resources/reset_ids.h"
#include "faces/window/busy_box.h"
#include "shell/shell.h"

namespace {

// Drives the Statistics reset page as a user would and checks each run against three records: the
// requests that reached the simulated device, the log and the message boxes. The fixture gives
// each database info record its own range of blocks, so an erased block number tells which kind it
// belongs to. A test chooses All or Select, may add a fault or a log hook, then calls erase(),
// which empties the records before it presses the button; erased(), device_steps() and
// names_logged() therefore describe the last run only.
constexpr int kResetPage = 5;
constexpr int kAll = ResetId::all_statistics, kSelect = ResetId::select_statistics, kErase = ResetId::erase;
// Reset items 0 to 4, 6 and 7; item 5 (daily sales) has no checkbox.
constexpr int kBoxes[7] = {ResetId::stats_items,   ResetId::stats_groups,      ResetId::stats_operators,
                           ResetId::stats_tenders, ResetId::stats_departments, ResetId::stats_clients,
                           ResetId::stats_deliverers};
constexpr int kEraseBlock = 0x52, kMount = 0x4F, kEraseJournal = 0x51, kClearRam = 0x53;
constexpr int kDevice = 2;  // 127.0.0.3
// The database info record of each reset item, in reset order.
constexpr int kRecords[8] = {1, 2, 4, 3, 5, 0, 6, 7};
// Indexed by reset item like kRecords: item 2 is "Stats: Operators" and uses record 4.
const char* const kNames[8] = {"Stats: Items",       "Stats: Groups",      "Stats: Operators",
                               "Stats: Tenders",     "Stats: Departments", "Stats: Daily sales",
                               "Stats: Clients",     "Stats: Deliverers"};

// The top byte is widened before the shift, since as an int it could run into the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

class ResetPage : public PageTest {
 protected:
  Dialog* page = nullptr;
  std::vector<uint8_t> original;
  bool created_now = false;  // this test's SetUp created the page

  void SetUp() override {
    PageTest::SetUp();
    // Must come before the records are changed below, because TearDown writes this copy back.
    original = sim().catalogue(kDevice);
    // Small distinct areas, so that every erased block tells whose it is.
    for (int r = 0; r < 8; ++r) set_record(r, uint16_t(2 + r), 1000u + 100u * uint32_t(r));
    set_device_ip("127.0.0.3");
    // Has to be asked before open_page, which creates the page if it does not exist yet.
    created_now = shell_page_calls(kResetPage, 1) == 0;
    page = open_page(kResetPage);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    // Clearing the capture does not remove the hook: the Cancel test sets it before erase()
    // clears, and relies on it afterwards. Left in place, it would act on the next test's log.
    capture().on_log = nullptr;
    sim().set_catalogue(kDevice, original);
    PageTest::TearDown();
  }

  // Records start at byte 40 and take 18 bytes each, with low bytes first. Record 1 starts at 58,
  // so its maxrecs is at 64 and 65 and its statmapbase at 72 to 75. The page erases maxrecs blocks
  // from that base: 20 and 500 give blocks 500 to 519.
  void set_record(int r, uint16_t maxrecs, uint32_t statmapbase) {
    std::vector<uint8_t> c = sim().catalogue(kDevice);
    uint8_t* p = &c[40 + 18 * r];
    p[6] = uint8_t(maxrecs);
    p[7] = uint8_t(maxrecs >> 8);
    for (int i = 0; i < 4; ++i) p[14 + i] = uint8_t(statmapbase >> (8 * i));
    sim().set_catalogue(kDevice, c);
  }
  void all() { ASSERT_TRUE(ui_user_click(page, kAll)); }
  // Select with exactly these reset items checked.
  void select(std::vector<int> items) {
    // Select comes first because the checkboxes are disabled while All is chosen.
    ASSERT_TRUE(ui_user_click(page, kSelect));
    // Box positions and item numbers part after 4, as item 5 has no box: box 5 stands for item 6.
    const int item_of_box[7] = {0, 1, 2, 3, 4, 6, 7};
    for (int b = 0; b < 7; ++b) {
      bool want = false;
      for (int i : items) want = want || i == item_of_box[b];
      // A click flips the box, so only those in the wrong state are clicked; an empty list leaves
      // all of them unchecked.
      if (ctl_checked(page, kBoxes[b]) != want) {
        ASSERT_TRUE(ui_user_click(page, kBoxes[b]));
      }
    }
  }
  void erase() {
    capture().clear();
    sim().clear_requests(kDevice);
    // The whole run takes place inside this click, so its results can be checked, and its faults
    // cleared, as soon as erase() returns.
    ASSERT_TRUE(ui_user_click(page, kErase));
  }
  // Only neighbouring repeats are merged; a block erased again after another one still shows up
  // twice.
  std::vector<uint32_t> erased() {
    std::vector<uint32_t> out;
    // A request sent again after a lost reply counts once.
    for (const auto& r : requests(kDevice, kEraseBlock))
      if (out.empty() || out.back() != le32(&r[2])) out.push_back(le32(&r[2]));
    return out;
  }
  // Keeps the order of arrival and leaves out block erases and other requests. Repeats are not
  // merged here, so a step sent twice is listed twice.
  std::vector<int> device_steps() {
    std::vector<int> out;
    for (const auto& r : sim().requests(kDevice))
      if (r.bytes[1] == kClearRam || r.bytes[1] == kMount || r.bytes[1] == kEraseJournal) out.push_back(r.bytes[1]);
    return out;
  }
  // The blocks the seeded catalogue gives the reset items, in reset order.
  std::vector<uint32_t> blocks_of(std::vector<int> items) {
    // Follows the values SetUp seeds, not a test's own set_record. Item 1 uses record 2, which has
    // 2 + 2 blocks from 1000 + 200: 1200 to 1203.
    std::vector<uint32_t> out;
    for (int i : items) {
      const int r = kRecords[i];
      for (uint32_t k = 0; k < uint32_t(2 + r); ++k) out.push_back(1000u + 100u * uint32_t(r) + k);
    }
    return out;
  }
  // The whole line must match, so "Resetting [Stats: Items] ..." does not count as a name.
  std::vector<std::string> names_logged() {
    std::vector<std::string> out;
    for (const std::string& line : capture().log)
      for (const char* n : kNames)
        if (line == n) out.push_back(line);
    return out;
  }
};

TEST_F(ResetPage, StartsWithSelectChosenAndTheCheckboxesUsable) {
  // Only the first creation starts this way; a later show keeps the user's choice.
  if (!created_now) return run_alone_in_fresh_process();
  EXPECT_FALSE(ctl_checked(page, kAll));
  EXPECT_TRUE(ctl_checked(page, kSelect));
  for (int id : kBoxes) EXPECT_TRUE(ctl_enabled(page, id) && !ctl_checked(page, id)) << id;
}

TEST_F(ResetPage, AllErasesTheEightKindsInOrderThenRamJournalAndMount) {
  all();
  for (int id : kBoxes) EXPECT_FALSE(ctl_enabled(page, id));
  erase();
  EXPECT_EQ(names_logged(), std::vector<std::string>(std::begin(kNames), std::end(kNames)));
  EXPECT_EQ(erased(), blocks_of({0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(device_steps(), (std::vector<int>{kClearRam, kEraseJournal, kMount}));
  const std::vector<std::string>& log = capture().log;
  auto at = [&](const char* text) { return std::find(log.begin(), log.end(), text) - log.begin(); };
  EXPECT_LT(at("Stats: Deliverers"), at("Clearing RAM..."));
  EXPECT_LT(at("Clearing RAM..."), at("Synching E/J..."));
  // Daily sales is item 5 and uses record 0, hence base 1000 and 2 blocks. All erases it although
  // it has no checkbox.
  EXPECT_TRUE(capture().logged("Resetting [Stats: Daily sales] base:1000, 2 blocks..."));
  int box = capture().event_index("info: Reset completed successfully");
  ASSERT_NE(box, -1);
  EXPECT_EQ(capture().event_index("log: Reset completed successfully"), box + 1);
  EXPECT_TRUE(ctl_enabled(page, kErase));
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));
}

TEST_F(ResetPage, SelectErasesOnlyTheCheckedKindsAndLeavesRamAndJournal) {
  set_record(1, 20, 500);  // ITM STATS
  struct Case {
    std::vector<int> items;
    std::vector<uint32_t> blocks;
  } cases[] = {
      {{0}, {}},
      {{}, {}},
      {{6, 7}, blocks_of({6, 7})},
  };
  // Item 0 uses record 1, reseeded above with 20 blocks from 500.
  for (uint32_t b = 500; b < 520; ++b) cases[0].blocks.push_back(b);
  for (const Case& c : cases) {
    select(c.items);
    erase();
    EXPECT_EQ(erased(), c.blocks);
    // The mount is sent even when nothing was checked and nothing erased, and that run too reports
    // success.
    EXPECT_EQ(device_steps(), std::vector<int>{kMount});
    EXPECT_EQ(capture().boxes, std::vector<std::string>{"info: Reset completed successfully"});
  }
  // Run again because the loop ended on items 6 and 7, and each erase() empties the log.
  select({0});
  erase();
  EXPECT_TRUE(capture().logged("Resetting [Stats: Items] base:500, 20 blocks..."));
}

TEST_F(ResetPage, ARecordWithNoMaximumIsNamedButNothingIsErased) {
  set_record(4, 0, 700);  // OPR STATS, reset item 2
  select({2});
  erase();
  EXPECT_EQ(names_logged(), std::vector<std::string>{"Stats: Operators"});
  // The "Resetting [" line belongs to a kind that has blocks to erase; with a maximum of 0 only
  // the name is logged, and the run still ends well.
  for (const std::string& line : capture().log) EXPECT_EQ(line.rfind("Resetting [", 0), std::string::npos) << line;
  EXPECT_TRUE(erased().empty());
  EXPECT_TRUE(capture().logged("Reset completed successfully"));
}

TEST_F(ResetPage, AFailedRunIsFollowedByAGoodOne) {
  kavrosim::Fault refuse;
  refuse.command = kEraseBlock;
  refuse.kind = kavrosim::FaultKind::status_zero;
  refuse.count = 1;
  // Groups has blocks 1200 to 1203: the first request passes and the one for 1201 is refused. The
  // run then stops, so Operators is never named.
  refuse.skip = 1;  // the second block of "Stats: Groups"
  sim().add_fault(kDevice, refuse);
  select({1, 2});
  erase();
  EXPECT_EQ(names_logged(), std::vector<std::string>{"Stats: Groups"});
  EXPECT_EQ(device_steps(), std::vector<int>{kMount}) << "the databases are mounted after a failed erase";
  int box = capture().event_index("error: Error while resetting [Stats: Groups]");
  ASSERT_NE(box, -1);
  EXPECT_EQ(capture().event_index("log: Error while resetting [Stats: Groups]"), box + 1);
  // The checkboxes keep their state and the fault was good for one request, so the same selection
  // now goes through.
  erase();
  EXPECT_EQ(erased(), blocks_of({1, 2}));
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"info: Reset completed successfully"});
}

// Each case refuses one closing command. The steps end with that command, as the device records a
// request it refuses, and nothing follows it. The box text ends in dots, the log text does not.
TEST_F(ResetPage, EachClosingFailureStopsWhereItHappens) {
  struct Case {
    int command;
    bool under_all;
    std::vector<int> steps;
    const char *box, *log;
  } cases[] = {
      {kClearRam, true, {kClearRam}, "Error clearing RAM...", "Error clearing RAM"},
      {kEraseJournal, true, {kClearRam, kEraseJournal}, "Error erasing electronic journal...",
       "Error erasing electronic journal"},
      {kMount, true, {kClearRam, kEraseJournal, kMount}, "Error mounting new databases...",
       "Error mounting new databases"},
      {kMount, false, {kMount}, "Error mounting new databases...", "Error mounting new databases"},
  };
  for (const Case& c : cases) {
    if (c.under_all) all();
    else select({0});
    kavrosim::Fault refuse;
    refuse.command = c.command;
    refuse.kind = kavrosim::FaultKind::status_zero;
    sim().add_fault(kDevice, refuse);
    erase();
    // This fault has no count of its own, so it is removed here to keep it out of the next case.
    sim().clear_faults(kDevice);
    EXPECT_EQ(device_steps(), c.steps) << c.log;
    EXPECT_EQ(capture().boxes, std::vector<std::string>{std::string("error: ") + c.box}) << "no further report";
    EXPECT_TRUE(capture().logged(c.log));
    EXPECT_TRUE(ctl_enabled(page, kErase));
    EXPECT_FALSE(dialog_visible(busy_dialog()));
  }
}

TEST_F(ResetPage, AnUnreadableCatalogueErasesNothing) {
  all();
  kavrosim::Fault silent;
  silent.command = 0x47;
  sim().add_fault(kDevice, silent);
  erase();
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: Error retrieving database usage"});
  EXPECT_TRUE(erased().empty());
  // Not even the mount is sent, unlike after a failed erase: the run ends before it has touched
  // the databases.
  EXPECT_TRUE(device_steps().empty());
}

// Cancel stops the run after the item in hand, which the Cancel line names; nothing more is
// erased after it (no later item, no RAM clear, no journal erase), and the databases are
// mounted as after any run.
TEST_F(ResetPage, CancelDuringTheFirstItemStopsTheEraseAndTheClearsButNotTheMount) {
  // One lost reply makes the first item outlast two ticks of the busy timer.
  link_settings().time_scale = 0.2;
  kavrosim::Fault lost;
  lost.command = kEraseBlock;
  lost.count = 1;
  sim().add_fault(kDevice, lost);
  // The name is logged before the item's blocks are erased, so Cancel is pressed while the first
  // item is still in hand.
  capture().on_log = [](const std::string& line) {
    if (line == "Stats: Items") ui_user_click(busy_dialog(), BusyId::cancel);
  };
  all();
  erase();
  // Back to the figure PageTest::SetUp passes to use_simulator.
  link_settings().time_scale = 0.05;
  EXPECT_EQ(names_logged(), std::vector<std::string>{"Stats: Items"});
  EXPECT_TRUE(capture().logged("Cancel pressed: stopping after Stats: Items"));
  // All three blocks of the item, 1100 to 1102, are erased in spite of the Cancel; erased() merges
  // the request repeated after the lost reply.
  EXPECT_EQ(erased(), blocks_of({0}));
  EXPECT_EQ(device_steps(), (std::vector<int>{kMount}));
  int box = capture().event_index("error: Reset operation canceled");
  ASSERT_NE(box, -1);
  EXPECT_EQ(capture().event_index("log: Reset operation canceled"), box + 1);
  EXPECT_FALSE(dialog_visible(busy_dialog()));
}

}  // namespace
