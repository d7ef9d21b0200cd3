// The E-Journal page against a simulated device: the index read and its second chance after
// a failure, the rows, labels and file name, the range rules, the download into a CR LF
// text file (its bar, its Cancel, the file it replaces, the names it refuses) and its
// failures, Open, and the erase that every time needs a fresh confirmation.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/drive_run.h"
#include "faces/window/busy_box.h"
#include "common/sim_world.h"
#include "link/link_settings.h"
#include "pages/page_world.h"
#include "pages/pages.h"
#include "platform/ui/ui.h"
#include "resources/ejournal_ids.h"
#include "resources/kavrotool_ids.h"
#include "shell/shell.h"

namespace {

using namespace EJournalId;

constexpr int kPage = 9;
constexpr int kDevice = 1;  // 127.0.0.2
constexpr const char* kIp = "127.0.0.2";
constexpr int kReadBlock = 0x43, kEraseJournal = 0x51;
constexpr uint32_t kIndexBlock = 0x240000, kLineBlock = 0x240060;

uint16_t date(unsigned day, unsigned month, unsigned year) {
  return static_cast<uint16_t>(day | month << 5 | year << 9);
}

struct Report {
  uint16_t tag, z, date;
  uint32_t first, count;
};

std::vector<uint8_t> index_block(const std::vector<Report>& reports) {
  std::vector<uint8_t> b(512, 0xFF);
  for (size_t k = 0; k < reports.size(); ++k) {
    const Report& r = reports[k];
    const uint8_t bytes[16] = {uint8_t(r.tag),         uint8_t(r.tag >> 8),   uint8_t(r.z),
                               uint8_t(r.z >> 8),      uint8_t(r.date),       uint8_t(r.date >> 8),
                               uint8_t(r.first),       uint8_t(r.first >> 8), uint8_t(r.first >> 16),
                               uint8_t(r.first >> 24), uint8_t(r.count),      uint8_t(r.count >> 8),
                               uint8_t(r.count >> 16), uint8_t(r.count >> 24), 0, 0};
    memcpy(&b[16 * k], bytes, 16);
  }
  return b;
}

// The journal the page works on: three reports over lines 100 to 127.
const std::vector<Report> kReports = {{0x5AE9, 12, date(5, 3, 14), 100, 20},
                                      {0x5AE9, 13, date(6, 3, 14), 120, 5},
                                      {0x5AE9, 14, date(7, 3, 14), 125, 3}};

// Line 110 fills its record's 52 text bytes without a NUL.
std::string line_text(uint32_t n) {
  std::string s = "LINE " + std::to_string(n) + " TOTAL 12.50";
  if (n == 110) s.resize(52, '*');
  return s;
}

void put_journal(kavrosim::Simulator& sim) {
  sim.set_block(kDevice, kIndexBlock, index_block(kReports));
  for (uint32_t b = kLineBlock + 12; b <= kLineBlock + 16; ++b) {
    std::vector<uint8_t> block(512, 0);
    for (uint32_t slot = 0; slot < 8; ++slot) {
      const uint32_t n = (b - kLineBlock) * 8 + slot;
      uint8_t* r = &block[64 * slot];
      memset(r, 0xA5, 12);  // the unused head of a line record
      const std::string text = line_text(n);
      memcpy(r + 12, text.data(), text.size());
    }
    sim.set_block(kDevice, b, block);
  }
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class EJournalTest : public PageTest {
 protected:
  Dialog* page = nullptr;

  std::string text(int id) {
    char buf[2100];
    ctl_get_text(page, id, buf, sizeof buf);
    return buf;
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (int r = 0; r < list_row_count(page, reports); ++r)
      out.push_back(std::string(list_cell(page, reports, r, 0)) + "\t" + list_cell(page, reports, r, 1));
    return out;
  }
  void click(int id) { ASSERT_TRUE(ui_user_click(page, id)) << id; }
  void pick(int row) { ASSERT_TRUE(ui_user_list_click(page, reports, row)); }
  void type(const char* name) { ASSERT_TRUE(ui_user_type(page, file, name)); }
  // The blocks read (below `below`), each once however many halves it took.
  std::vector<uint32_t> blocks_read(uint32_t below = 0xFFFFFFFFu) {
    std::vector<uint32_t> out;
    for (const auto& r : requests(kDevice, kReadBlock)) {
      const uint32_t b = r[2] | r[3] << 8 | r[4] << 16 | uint32_t(r[5]) << 24;
      if (b < below && (out.empty() || out.back() != b)) out.push_back(b);
    }
    return out;
  }
  std::vector<std::string> boxes() { return capture().boxes; }
};

bool page_made_earlier() { return shell_page_calls(kPage, 1) > 0; }

using Boxes = std::vector<std::string>;
const std::vector<std::string> kRows = {"Z 0012\t05-03-2014", "Z 0013\t06-03-2014", "Z 0014\t07-03-2014"};

// A refresh (the start-up timer, a move of the window) that arrives while the first
// index read waits on the device must not create and initialise a second page inside it.
TEST_F(EJournalTest, ARefreshDuringTheFirstIndexReadReadsTheIndexOnce) {
  if (page_made_earlier()) return run_alone_in_fresh_process();
  put_journal(sim());
  set_device_ip(kIp);
  kavrosim::Fault slow;
  slow.command = kReadBlock;
  slow.kind = kavrosim::FaultKind::late_reply;
  slow.delay_ms = 40;
  slow.count = 1;
  sim().add_fault(kDevice, slow);
  later(10, [] { ejournal_page(2); });
  page = open_page(kPage);
  ASSERT_NE(page, nullptr);
  int reads = 0;
  for (const auto& e : capture().events) reads += e == "busy1: Reading E/J info";
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(rows(), kRows);
  EXPECT_EQ(current_page_dialog(), page);
}

TEST_F(EJournalTest, AFailedIndexReadIsTriedAgainWhenThePageIsShownAndAGoodOneIsKept) {
  if (page_made_earlier()) return run_alone_in_fresh_process();
  put_journal(sim());
  set_device_ip(kIp);
  kavrosim::Fault refuse;
  refuse.command = kReadBlock;
  refuse.kind = kavrosim::FaultKind::status_zero;
  sim().add_fault(kDevice, refuse);
  page = open_page(kPage);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(boxes(), Boxes{"error: Failed reading E/J information.."});
  EXPECT_TRUE(capture().logged("-- Failed reading L-block 0x240000"));
  EXPECT_LT(capture().event_index("busy1: Reading E/J info"), capture().event_index("busy: hide"));
  EXPECT_LT(capture().event_index("busy: hide"), capture().event_index("error: Failed reading E/J information.."));
  EXPECT_EQ(list_row_count(page, reports), 0);
  EXPECT_EQ(text(from_label), "(Not selected)");
  EXPECT_EQ(text(to_label), "(Not selected)");

  // While the read has failed, only Open works as usual.
  capture().clear();
  click(to_radio);
  click(confirm);
  click(erase);
  click(download);
  pick(-1);
  type("notes.txt");
  click(open);
  EXPECT_EQ(boxes(), (Boxes{"error: E/J data read failed", "error: E/J data read failed",
                            "error: Please click on erase confirmation checkbox to proceed with e-journal erase",
                            "error: No start date selected!"}));
  EXPECT_TRUE(ctl_checked(page, confirm)) << "the box toggles all the same";
  EXPECT_NE(capture().event_index("open: notes.txt"), -1);
  EXPECT_TRUE(requests(kDevice, kEraseJournal).empty());

  // Shown again while the device still refuses: read again, failed again.
  open_page(0);
  sim().clear_requests(kDevice);
  capture().clear();
  page = open_page(kPage);
  EXPECT_EQ(blocks_read(), std::vector<uint32_t>{kIndexBlock});
  EXPECT_EQ(boxes(), Boxes{"error: Failed reading E/J information.."});

  sim().clear_faults(kDevice);
  open_page(0);
  capture().clear();
  page = open_page(kPage);
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(rows(), kRows);
  EXPECT_EQ(text(from_label), "Z#0012, 05-03-2014");
  EXPECT_EQ(text(to_label), "Z#0014, 07-03-2014");
  EXPECT_EQ(text(file), "05-03-2014---07-03-2014.txt");
  EXPECT_FALSE(ctl_checked(page, confirm)) << "a confirmation given while the read had failed counts for nothing";
  // "To date" was left chosen: a pick sets the last report.
  pick(1);
  EXPECT_EQ(text(from_label), "Z#0012, 05-03-2014");
  EXPECT_EQ(text(to_label), "Z#0013, 06-03-2014");
  EXPECT_EQ(text(file), "05-03-2014---06-03-2014.txt");

  // A read that succeeded is kept.
  open_page(0);
  sim().clear_requests(kDevice);
  page = open_page(kPage);
  EXPECT_TRUE(blocks_read().empty());
  EXPECT_EQ(rows(), kRows);
}

// Reports of billions of lines: the range is counted in 64 bits (the second ends past 2^32),
// the bar has its start, and Cancel, pressed while a block is being read, stops the download
// once that block is in, removing the file.
TEST_F(EJournalTest, ABillionsOfLinesDownloadStopsAtCancelAndKeepsNothing) {
  if (page_made_earlier()) return run_alone_in_fresh_process();
  sim().set_block(kDevice, kIndexBlock,
                  index_block({{0x5AE9, 1, date(1, 1, 24), 0, 4000000000u},
                               {0x5AE9, 2, date(2, 1, 24), 40000000, 0xFFFFFFFFu}}));
  set_device_ip(kIp);
  page = open_page(kPage);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(rows(), (std::vector<std::string>{"Z 0001\t01-01-2024", "Z 0002\t02-01-2024"}));
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  char tmpl[] = "/tmp/kavro-ej-huge-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::filesystem::current_path(tmpl);
  struct Case {
    int row;
    std::string from_to;
    uint32_t first_block;
  } cases[] = {
      {0, "From line 0 to line 4000000000", kLineBlock},
      {1, "From line 40000000 to line 4334967295", kLineBlock + 40000000 / 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_to);
    click(to_radio);  // the last first: the range stays in order on the way
    pick(c.row);
    click(from_radio);
    pick(c.row);
    capture().clear();
    sim().clear_requests(kDevice);
    // A lost try makes a block's read last: Cancel is pressed while it is out.
    kavrosim::Fault lost;
    lost.command = kReadBlock;
    lost.skip = 6;
    lost.count = 1;
    sim().add_fault(kDevice, lost);
    size_t read_at_cancel = 0;
    capture().on_log = [&](const std::string& line) {
      if (read_at_cancel || line.find("timeout, retying") == std::string::npos) return;
      read_at_cancel = blocks_read().size();
      EXPECT_TRUE(ui_user_click(busy_dialog(), BusyId::cancel)) << "the download's box offers Cancel";
    };
    click(download);
    capture().on_log = nullptr;
    sim().clear_faults(kDevice);
    ASSERT_NE(read_at_cancel, 0u);
    const std::vector<uint32_t> read = blocks_read();
    EXPECT_EQ(read.size(), read_at_cancel) << "the block in hand is the last one read";
    for (size_t k = 0; k < read.size(); ++k) EXPECT_EQ(read[k], c.first_block + k);
    EXPECT_EQ(capture().log.front(), "Downloading E/J..");
    EXPECT_TRUE(capture().logged(c.from_to));
    EXPECT_EQ(capture().log.back(), "E/J download cancelled: the partial file was removed, nothing was kept");
    EXPECT_TRUE(std::filesystem::is_empty(tmpl));
    EXPECT_TRUE(capture().boxes.empty());
    EXPECT_EQ(capture().event_index("progress: 0"), capture().event_index("busy1: Retrieving E-journal..") + 1);
    for (const std::string& e : capture().events) {
      EXPECT_NE(e.rfind("open:", 0), 0u) << e;
      if (e.rfind("progress: ", 0) == 0) {
        EXPECT_EQ(e, "progress: 0") << "a billion lines take long to make a percent";
      }
    }
    EXPECT_TRUE(ctl_enabled(page, download) && ctl_enabled(main_window(), MainId::tool_list));
    ui_run_for(200);
    EXPECT_EQ(blocks_read().size(), read.size()) << "nothing is read after the stop";
  }
  std::filesystem::current_path(old_cwd);
  std::filesystem::remove_all(tmpl);
}

// The page as every later test starts: the three reports listed, the device address
// stored, and a fresh working directory for the journal files.
class EJournalPage : public EJournalTest {
 protected:
  std::filesystem::path old_cwd, dir;

  void SetUp() override {
    PageTest::SetUp();
    put_journal(sim());
    set_device_ip(kIp);
    // The download and the erase use the address as last stored, whichever page stored it.
    ASSERT_TRUE(device_ip());
    page = open_page(kPage);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(rows(), kRows);
    old_cwd = std::filesystem::current_path();
    char tmpl[] = "/tmp/kavro-ej-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::filesystem::current_path(dir);
    capture().clear();
    sim().clear_requests(kDevice);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd);
    std::filesystem::remove_all(dir);
    PageTest::TearDown();
  }
  // Reports a to b, picked the way a person does it.
  void range(int a, int b) {
    click(from_radio);
    pick(0);
    click(to_radio);
    pick(b);
    click(from_radio);
    pick(a);
    capture().clear();
  }
  // The name in the working directory, as the log names it.
  std::string full_path(const std::string& name) { return (std::filesystem::canonical(dir) / name).string(); }
  std::string lines(uint32_t first, uint32_t end) {
    std::string s;
    for (uint32_t n = first; n < end; ++n) s += line_text(n) + "\r\n";
    return s;
  }
};

TEST_F(EJournalPage, LabelsAndFileNameFollowTheChosenReports) {
  range(0, 2);
  EXPECT_EQ(text(from_label), "Z#0012, 05-03-2014");
  EXPECT_EQ(text(to_label), "Z#0014, 07-03-2014");
  EXPECT_EQ(text(file), "05-03-2014---07-03-2014.txt");
  range(1, 1);  // a single report is a range
  EXPECT_EQ(text(from_label), "Z#0013, 06-03-2014");
  EXPECT_EQ(text(to_label), "Z#0013, 06-03-2014");
  EXPECT_EQ(text(file), "06-03-2014---06-03-2014.txt");
  EXPECT_TRUE(ctl_enabled(page, download) && ctl_enabled(page, file));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(EJournalPage, RangeRules) {
  range(0, 1);
  click(from_radio);
  pick(2);  // after the last report
  EXPECT_EQ(boxes(), Boxes{"error: Invalid range"}) << "one box for one click";
  EXPECT_EQ(text(from_label), "Z#0012, 05-03-2014");
  EXPECT_EQ(text(file), "05-03-2014---06-03-2014.txt");
  pick(1);  // the last report itself
  EXPECT_EQ(boxes().size(), 1u);
  EXPECT_EQ(text(from_label), "Z#0013, 06-03-2014");
  EXPECT_EQ(text(file), "06-03-2014---06-03-2014.txt");

  click(to_radio);
  pick(0);  // before the first report
  EXPECT_EQ(boxes(), (Boxes{"error: Invalid range", "error: Invalid range"}));
  EXPECT_EQ(text(to_label), "Z#0013, 06-03-2014");
  pick(2);
  EXPECT_EQ(text(file), "06-03-2014---07-03-2014.txt");
  ASSERT_TRUE(ui_user_list_focus(page, reports, 1));  // the arrow keys pick as well
  EXPECT_EQ(text(to_label), "Z#0013, 06-03-2014");

  // A click below the last row clears the end being picked.
  click(from_radio);
  pick(-1);
  EXPECT_EQ(text(from_label), "(Not selected)");
  EXPECT_EQ(text(to_label), "Z#0013, 06-03-2014");
  EXPECT_EQ(text(file), "");
  EXPECT_FALSE(ctl_enabled(page, download));
  EXPECT_FALSE(ctl_enabled(page, file));
  pick(0);
  EXPECT_EQ(text(file), "05-03-2014---06-03-2014.txt");
  EXPECT_TRUE(ctl_enabled(page, download) && ctl_enabled(page, file));
  EXPECT_EQ(boxes().size(), 2u);
}

TEST_F(EJournalPage, DownloadWritesTheRangeLinesEndingInCrLfAndOpensTheFile) {
  range(0, 1);
  ASSERT_EQ(text(file), "05-03-2014---06-03-2014.txt");
  click(download);
  const std::string written = "E/J written to " + full_path("05-03-2014---06-03-2014.txt");
  EXPECT_EQ(capture().log, (std::vector<std::string>{"Downloading E/J..", "From line 100 to line 125", written}));
  const std::string got = read_all("05-03-2014---06-03-2014.txt");
  EXPECT_EQ(got, lines(100, 125));
  // The 52 text bytes of line 110 hold no NUL; the next record's head must not follow them.
  EXPECT_NE(got.find("\r\n" + line_text(110) + "\r\n"), std::string::npos);
  EXPECT_EQ(blocks_read(), (std::vector<uint32_t>{0x24006C, 0x24006D, 0x24006E, 0x24006F}));
  const int hide = capture().event_index("busy: hide");
  const int retrieving = capture().event_index("busy1: Retrieving E-journal..");
  EXPECT_LT(retrieving, hide);
  // The bar moves once a block of the four, inside the busy box's time.
  std::vector<std::string> bar;
  for (size_t i = 0; i < capture().events.size(); ++i)
    if (capture().events[i].rfind("progress: ", 0) == 0) {
      bar.push_back(capture().events[i]);
      EXPECT_GT(int(i), retrieving);
      EXPECT_LT(int(i), hide);
    }
  EXPECT_EQ(bar, (std::vector<std::string>{"progress: 0", "progress: 25", "progress: 50", "progress: 75", "progress: 100"}));
  // The file's path is told once it is complete, and the file opened then.
  EXPECT_EQ(capture().event_index("log: " + written), hide + 1);
  EXPECT_EQ(capture().event_index("open: 05-03-2014---06-03-2014.txt"), hide + 2);
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(ctl_enabled(page, download) && ctl_enabled(main_window(), MainId::tool_list));

  // A name the user typed is used as it stands; a range inside one block reads it once.
  range(2, 2);
  type("last.txt");
  sim().clear_requests(kDevice);
  click(download);
  EXPECT_EQ(read_all("last.txt"), lines(125, 128));
  EXPECT_EQ(blocks_read(), std::vector<uint32_t>{0x24006F});
  EXPECT_EQ(text(file), "last.txt");
}

TEST_F(EJournalPage, DownloadFailuresLeaveNoFile) {
  const std::string too_long(300, 'n');  // no such file name, in no folder
  const auto folder = [](const std::string& name) {
    return "Error: File '" + name +
           "' has a folder part. Type a file name alone: the E/J is saved in the working directory";
  };
  struct Case {
    std::string name;
    int fault_skip;   // a refused read of the range's blocks after this many halves; -1 none
    bool disk_full;
    bool ran;         // the download started: its busy box came and went
    Boxes boxes;
    std::vector<std::string> log;
  } cases[] = {
      {"", -1, false, false, {"error: No output file specified"}, {}},
      // The journal goes in the working directory, under a name of its own.
      {"../../x.txt", -1, false, false, {"error: " + folder("../../x.txt")}, {folder("../../x.txt")}},
      {"no-such-folder/x.txt", -1, false, false, {"error: " + folder("no-such-folder/x.txt")}, {folder("no-such-folder/x.txt")}},
      {"/tmp/x.txt", -1, false, false, {"error: " + folder("/tmp/x.txt")}, {folder("/tmp/x.txt")}},
      {too_long, -1, false, false, {"error: Error: File '" + too_long + "' could not be created.."}, {}},
      {"gap.txt", 3, false, true, {"error: Could not read data from E-Journal"},
       {"Downloading E/J..", "From line 100 to line 125", "-- Failed reading H-block 0x24006D"}},
      {"full.txt", -1, true, true, {"error: Error: File 'full.txt' could not be written.."},
       {"Downloading E/J..", "From line 100 to line 125"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    range(0, 1);
    type(c.name.c_str());
    if (c.fault_skip >= 0) {
      kavrosim::Fault refuse;
      refuse.command = kReadBlock;
      refuse.kind = kavrosim::FaultKind::status_zero;
      refuse.skip = c.fault_skip;
      refuse.count = 1;
      sim().add_fault(kDevice, refuse);
    }
    const std::filesystem::path outside = dir.parent_path().parent_path() / "x.txt";  // where ../../x.txt points
    const bool outside_before = std::filesystem::exists(outside);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    if (c.disk_full) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit small{200, old.rlim_max};
      setrlimit(RLIMIT_FSIZE, &small);
    }
    click(download);
    setrlimit(RLIMIT_FSIZE, &old);
    sim().clear_faults(kDevice);
    EXPECT_EQ(boxes(), c.boxes);
    EXPECT_EQ(capture().log, c.log);
    EXPECT_EQ(capture().event_index("busy: hide") != -1, c.ran);
    EXPECT_EQ(!blocks_read().empty(), c.ran);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_EQ(std::filesystem::exists(outside), outside_before) << "nothing lands outside the working directory";
    for (const std::string& e : capture().events) EXPECT_NE(e.rfind("open:", 0), 0u) << e;
    EXPECT_TRUE(ctl_enabled(page, download) && ctl_enabled(main_window(), MainId::tool_list));
  }
}

// Downloading onto a file that is there asks first, as the Backup page does.
TEST_F(EJournalPage, AnExistingFileIsReplacedOnlyAfterYes) {
  const std::string older = "an older journal\r\n";
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    std::ofstream("kept.txt", std::ios::binary) << older;
    range(0, 1);
    type("kept.txt");
    capture().question_answers = {yes};
    click(download);
    EXPECT_EQ(boxes(), Boxes{"ask: The file kept.txt already exists. Replace it?"});
    EXPECT_EQ(read_all("kept.txt"), yes ? lines(100, 125) : older);
    EXPECT_EQ(blocks_read().empty(), !yes) << "nothing is read before the answer";
    EXPECT_EQ(capture().logged("Downloading E/J.."), yes);
    EXPECT_EQ(capture().event_index("open: kept.txt") != -1, yes);
    EXPECT_TRUE(ctl_enabled(page, download) && ctl_enabled(main_window(), MainId::tool_list));
  }
}

TEST_F(EJournalPage, OpenNeedsAFileName) {
  range(0, 0);
  type("");
  click(open);
  EXPECT_EQ(boxes(), Boxes{"error: No output file specified"});
  type("journal of march.txt");
  click(open);
  EXPECT_EQ(capture().events.back(), "open: journal of march.txt");
  EXPECT_EQ(boxes().size(), 1u);
  EXPECT_TRUE(blocks_read().empty());
}

TEST_F(EJournalPage, EveryEraseNeedsAFreshConfirmation) {
  const Boxes refused = {"error: Please click on erase confirmation checkbox to proceed with e-journal erase"};
  if (ctl_checked(page, confirm)) click(confirm);
  capture().clear();
  click(erase);
  EXPECT_EQ(boxes(), refused);
  EXPECT_TRUE(requests(kDevice, kEraseJournal).empty());

  click(confirm);
  capture().clear();
  click(erase);
  EXPECT_EQ(requests(kDevice, kEraseJournal).size(), 1u);
  EXPECT_EQ(boxes(), Boxes{"info: E/J erase completed OK. Please restart the device"});
  EXPECT_FALSE(ctl_checked(page, confirm));
  capture().clear();
  click(erase);
  EXPECT_EQ(boxes(), refused);
  EXPECT_EQ(requests(kDevice, kEraseJournal).size(), 1u);
  EXPECT_EQ(rows(), kRows) << "the list keeps the reports read when the page was opened";

  // Unchecking the box takes the confirmation back.
  click(confirm);
  click(confirm);
  capture().clear();
  click(erase);
  EXPECT_EQ(boxes(), refused);

  kavrosim::Fault refuse;
  refuse.command = kEraseJournal;
  refuse.kind = kavrosim::FaultKind::status_zero;
  sim().add_fault(kDevice, refuse);
  click(confirm);
  capture().clear();
  click(erase);
  EXPECT_EQ(boxes(), Boxes{"error: E/J erase failed"});
  EXPECT_TRUE(capture().logged("-- Failed erasing e/j (err:0)"));
  EXPECT_FALSE(ctl_checked(page, confirm));
  capture().clear();
  click(erase);
  EXPECT_EQ(boxes(), refused);
}

// A freshly started program reads the index when the page opens: through kavrotool-drive,
// with the same simulated device answering it.
TEST_F(EJournalTest, IndexesAsAFreshProgramListsThem) {
  std::vector<Report> thirty_two;
  for (uint16_t k = 0; k < 32; ++k) thirty_two.push_back({0x5AE9, uint16_t(100 + k), date(1 + k % 28, 1 + k / 28, 20), k, 1});
  struct Case {
    const char* name;
    std::vector<std::vector<Report>> blocks;
    std::vector<std::string> expected;  // transcript lines that must be there
    std::vector<std::string> absent;    // and lines that must not
    int row_lines;
    std::vector<uint32_t> read;
  } cases[] = {
      {"foreign_first_tag",
       {{{0x5AE8, 12, date(5, 3, 14), 100, 20}, {0x5AE9, 13, date(6, 3, 14), 120, 5}}},
       {"row 0:  \\tNo data", "ctl " + std::to_string(from_label) + " static enabled=1 visible=1 checked=0 text=(Not selected)",
        "ctl " + std::to_string(to_label) + " static enabled=1 visible=1 checked=0 text=(Not selected)", "error: No start date selected!"},
       // The "No data" row is no report to pick: Download still answers as before.
       {"error: No end date selected!", "ignored: page " + std::to_string(download)},
       1,
       {kIndexBlock}},
      {"thirty_two_then_a_foreign_tag",
       {thirty_two, {{0x0000, 200, date(1, 3, 20), 0, 1}}},
       {"row 0: Z 0100\\t01-01-2020", "row 31: Z 0131\\t04-02-2020",
        "ctl " + std::to_string(file) + " edit enabled=1 visible=1 checked=0 text=01-01-2020---04-02-2020.txt", "open: 01-01-2020---04-02-2020.txt"},
       {"error: No start date selected!"},
       32,
       {kIndexBlock, kIndexBlock + 1}},
  };
  uint16_t local_port = 0;
  {
    PortChoiceLock lock;
    for (uint16_t p = 39880; p < 39980 && !local_port; ++p)
      if (port_free(p)) local_port = p;
  }
  ASSERT_NE(local_port, 0);
  char tmpl[] = "/tmp/kavro-ej-drive-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string options = "--local-port " + std::to_string(local_port) + " --device-port " +
                              std::to_string(link_settings().device_port) + " --time-scale 0.05";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t b = 0; b < 2; ++b)
      sim().set_block(kDevice, kIndexBlock + b, b < c.blocks.size() ? index_block(c.blocks[b]) : std::vector<uint8_t>(512, 0xFF));
    sim().clear_requests(kDevice);
    Transcript run = run_driver(tmpl,
                                "type main " + std::to_string(MainId::device_ip) + " 127.0.0.2\npage 9\ndump page\nclick page " +
                                    std::to_string(download) + "\nrow page " + std::to_string(reports) + " 0\nclick page " +
                                    std::to_string(download) + "\n",
                                options);
    EXPECT_EQ(run.status, 0);
    for (const std::string& line : c.expected)
      EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), line), run.lines.end()) << line;
    for (const std::string& line : c.absent)
      EXPECT_EQ(std::find(run.lines.begin(), run.lines.end(), line), run.lines.end()) << line;
    int row_lines = 0;
    for (const std::string& line : run.lines) row_lines += line.rfind("row ", 0) == 0;
    EXPECT_EQ(row_lines, c.row_lines);
    EXPECT_EQ(blocks_read(kLineBlock), c.read);
  }
  std::filesystem::remove_all(tmpl);
  put_journal(sim());
}

}  // namespace
