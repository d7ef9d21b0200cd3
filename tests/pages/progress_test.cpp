// The progress bar of the runs that move blocks (Backup, Restore) against simulated
// devices: blocks done of blocks to do, known before the first transfer, 100 at the end
// and 0 after a failure.
#include <map>
#include <set>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sim_world.h"
#include "formats/backup.h"
#include "formats/catalogue.h"
#include "pages/page_world.h"
#include "platform/ui/ui.h"
#include "resources/backup_ids.h"
#include "resources/restore_ids.h"
#include "shell/shell.h"
#include "ops/items.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBackupPage = 3, kRestorePage = 4;
constexpr int kReadBlock = 0x43, kWriteBlock = 0x44;

std::vector<int> bar() {
  std::vector<int> figures;
  for (const std::string& e : capture().events)
    if (e.rfind("progress: ", 0) == 0) figures.push_back(std::stoi(e.substr(10)));
  return figures;
}

// What the bar must show for n blocks moved one after another: each new figure once.
std::vector<int> figures_for(uint64_t n) {
  std::vector<int> want{0};
  for (uint64_t k = 1; k <= n; ++k) {
    const int f = static_cast<int>(k * 100 / n);
    if (f != want.back()) want.push_back(f);
  }
  return want;
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

class Progress : public PageTest {
 protected:
  fs::path dir;
  void SetUp() override {
    PageTest::SetUp();
    char tmpl[] = "/tmp/kavro-progress-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    fs::remove_all(dir);
    PageTest::TearDown();
  }
  void set_box(Dialog* page, int id, bool on) {
    if (ctl_checked(page, id) != on) {
      ASSERT_TRUE(ui_user_click(page, id));
    }
  }
};

TEST_F(Progress, ABackupCountsEveryChosenItemsBlocksFromTheStart) {
  set_device_ip("127.0.0.1");
  open_page(0);
  Dialog* page = open_page(kBackupPage);
  // "Database: Items" and "Settings: Configuration": the figures only come out right when
  // the blocks of both are counted before the first one is read.
  ASSERT_TRUE(ui_user_click(page, BackupId::choose_databases));
  ASSERT_TRUE(ui_user_click(page, BackupId::choose_statistics));
  for (int id : BackupId::database_boxes) set_box(page, id, id == BackupId::database_boxes[0]);
  for (int id : BackupId::statistics_boxes) set_box(page, id, false);
  set_box(page, BackupId::configuration, true);
  set_box(page, BackupId::devices, false);
  set_box(page, BackupId::tables, false);
  std::vector<uint8_t> cat = sim().catalogue(0);
  cat.resize(kCatalogueBufferSize);
  static SectionList sections;
  uint64_t blocks = 0;
  for (int item : {0, kConfigurationItem}) {
    ASSERT_TRUE(device_item_sections(ipv4("127.0.0.1"), item, cat.data(), cat.size(), &sections));
    for (int s = 0; s < sections.count; ++s) blocks += sections.s[s].count;
  }
  ASSERT_GT(blocks, 40u);

  const std::string path = (dir / "p.kvb").string();
  ASSERT_TRUE(ui_user_type(page, BackupId::path, path.c_str()));
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "fails" : "completes");
    if (fails) {
      kavrosim::Fault stop;
      stop.command = kReadBlock;
      stop.skip = 2 * 30;  // block 31
      sim().add_fault(0, stop);
      sim().clear_requests(0);
      fs::remove(path);
    }
    capture().clear();
    ASSERT_TRUE(ui_user_click(page, BackupId::start));
    sim().clear_faults(0);
    std::vector<int> want = figures_for(blocks);
    if (fails) {
      // The blocks read whole by the 60 answered requests (a reply that repeats the one before
      // is asked for again, so some blocks take three).
      std::set<std::pair<uint32_t, int>> halves;
      std::vector<std::vector<uint8_t>> reads = requests(0, kReadBlock);
      for (size_t i = 0; i < reads.size() && i < 2 * 30; ++i)
        halves.insert({reads[i][2] | reads[i][3] << 8 | reads[i][4] << 16 | uint32_t(reads[i][5]) << 24, reads[i][6]});
      std::map<uint32_t, int> per_block;
      for (const auto& h : halves) ++per_block[h.first];
      uint64_t done = 0;
      for (const auto& b : per_block) done += b.second == 2;
      want.resize(static_cast<size_t>(std::upper_bound(want.begin(), want.end(), int(done * 100 / blocks)) - want.begin()));
      want.push_back(0);
    }
    EXPECT_EQ(bar(), want);
    const int last = capture().event_index("progress: " + std::to_string(want.back()));
    int box = -1;
    for (size_t i = 0; i < capture().events.size() && box == -1; ++i)
      if (capture().events[i].rfind(fails ? "error: Error while backing up [" : "info: Backup completed", 0) == 0)
        box = int(i);
    ASSERT_NE(box, -1);
    EXPECT_LT(last, box) << "the bar is set before the result is shown";
  }
}

TEST_F(Progress, ARestoreCountsTheFilesBlocksOfTheChosenItems) {
  set_device_ip("127.0.0.3");
  Dialog* page = open_page(kRestorePage);
  // Four items of one block each, and one that is not chosen: the figures are quarters.
  std::vector<uint8_t> f;
  put32(f, kBackupFileMagic);
  put32(f, 5);
  for (int item : {0, 1, 2, 3, 14}) {
    put32(f, kBackupSectionMagic);
    put32(f, uint32_t(item));
    put32(f, 0x310000u + 16u * uint32_t(item));
    put32(f, 512);
    f.insert(f.end(), 512, uint8_t(item));
  }
  const std::string path = (dir / "r.kvb").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  capture().answers.push_back(path);
  ASSERT_TRUE(ui_user_click(page, RestoreId::choose_file));
  ASSERT_TRUE(ui_user_click(page, RestoreId::choose_statistics));
  for (int id : RestoreId::statistics_boxes)
    if (ctl_enabled(page, id)) set_box(page, id, false);

  struct Case {
    int refused_half;  // -1: none
    std::vector<int> figures;
  } cases[] = {
      {-1, {0, 25, 50, 75, 100}},
      {4, {0, 25, 50, 0}},  // item 2's first half refused
  };
  for (const Case& c : cases) {
    if (c.refused_half >= 0) {
      kavrosim::Fault refuse;
      refuse.command = kWriteBlock;
      refuse.kind = kavrosim::FaultKind::status_zero;
      refuse.skip = c.refused_half;
      sim().add_fault(2, refuse);
    }
    capture().clear();
    ASSERT_TRUE(ui_user_click(page, RestoreId::start));
    sim().clear_faults(2);
    EXPECT_EQ(bar(), c.figures) << c.refused_half;
  }
}

}  // namespace
