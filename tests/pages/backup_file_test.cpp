// The Backup page's file against simulated devices: a run writes beside the chosen file and
// gives it the chosen name only at its end, so that no failed or cancelled run costs the
// backup already there; the question before replacing one; what Cancel says at once.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/backup.h"
#include "link/link_settings.h"
#include "pages/page_world.h"
#include "platform/ui/ui.h"
#include "resources/backup_ids.h"
#include "resources/kavrotool_ids.h"
#include "services/progress.h"
#include "faces/window/busy_box.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

// Drives the page as a user would, by typing a path and clicking, and judges the runs by the files
// left in a private folder and by the captured boxes and log lines. The fixture narrows the
// selection to two settings items; start() then types the path, empties the capture, queues the
// answers and clicks Start. The run is over when that click returns, so results are read straight
// after it. Cancel is pressed from inside a run, through the capture's on_log hook.
constexpr int kBackupPage = 3;
constexpr int kReadBlock = 0x43;
const std::string kOld = "an earlier backup, which must survive";

// The top byte is widened before its shift, since 0x80 or more moved up 24 places would not fit an
// int. Bytes 00 04 00 00 give 1024.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The item indexes of a backup file's sections, read on the file's own terms.
std::set<uint32_t> items_of(const std::string& bytes) {
  // The walk steps from section header to section header: the item stands 4 bytes into the 16-byte
  // header, the data length 12 bytes in. A section at 8 with 1024 bytes of data puts the next at 8
  // + 16 + 1024 = 1048. Bytes too short for the file header, or with another magic, give {99},
  // which equals none of the sets expected here.
  std::set<uint32_t> items;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 8 || le32(b) != kBackupFileMagic) return {99};
  for (size_t pos = 8; pos + 16 <= bytes.size(); pos += 16 + le32(b + pos + 12)) items.insert(le32(b + pos + 4));
  return items;
}

class BackupFilePage : public PageTest {
 protected:
  Dialog* page = nullptr;
  fs::path dir, chosen;

  void SetUp() override {
    PageTest::SetUp();
    char tmpl[] = "/tmp/kavro-backup-file-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = fs::canonical(tmpl);
    chosen = dir / "shop.kvb";
    // The address comes before the page is shown, because showing it already asks the terminal for
    // its catalogue.
    set_device_ip("127.0.0.1");
    open_page(0);
    page = open_page(kBackupPage);
    ASSERT_NE(page, nullptr);
    // Two small items: "Settings: Configuration", then "Settings: Devices".
    ASSERT_TRUE(ui_user_click(page, BackupId::choose_databases));
    ASSERT_TRUE(ui_user_click(page, BackupId::choose_statistics));
    // The checkboxes are disabled while "All" is chosen, so both "Choose" buttons are clicked
    // before any box is set.
    for (int id : BackupId::database_boxes) set_box(id, false);
    for (int id : BackupId::statistics_boxes) set_box(id, false);
    set_box(BackupId::configuration, true);
    set_box(BackupId::devices, true);
    set_box(BackupId::tables, false);
  }
  void TearDown() override {
    capture().on_log = nullptr;
    fs::remove_all(dir);
    PageTest::TearDown();
  }
  // A click toggles, so it is made only where the state differs; a second call with the same value
  // does nothing.
  void set_box(int id, bool on) {
    if (ctl_checked(page, id) != on) {
      ASSERT_TRUE(ui_user_click(page, id));
    }
  }
  // answer: to the question before an existing file is replaced (none queued: Yes).
  void start(const std::vector<bool>& answers = {}) {
    ASSERT_TRUE(ui_user_type(page, BackupId::path, chosen.c_str()));
    capture().clear();
    capture().question_answers.assign(answers.begin(), answers.end());
    sim().clear_requests(0);
    ASSERT_TRUE(ui_user_click(page, BackupId::start));
  }
  // What the folder holds: each file's name and bytes.
  std::map<std::string, std::string> folder() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = slurp(e.path());
    return files;
  }
};

// Pressed on the line that opens the item, so the item is still in progress and completes before
// the run stops.
void press_cancel_at_configuration(const std::string& line) {
  if (line == "Settings: Configuration") ui_user_click(busy_dialog(), BusyId::cancel);
}

TEST_F(BackupFilePage, TheChosenNameChangesOnlyAtTheEndAndNothingIsLost) {
  enum class Run { completes, fails, cancelled };
  // 22 is "Settings: Configuration" and 23 "Settings: Devices"; a Cancel during 22 lets it finish
  // and never reaches 23.
  const std::set<uint32_t> complete{22, 23}, partial{22};
  struct Case {
    const char* name;
    bool existing;
    Run run;
    std::set<uint32_t> in_chosen;            // {} : the chosen name holds the earlier backup (or nothing)
    bool partial_beside;                     // "shop (partial).kvb" holds what the run wrote
    const char* kept_line;                   // the file the log names after a cancel, or null
  } cases[] = {
      {"new name, completes", false, Run::completes, complete, false, nullptr},
      {"replaced, completes", true, Run::completes, complete, false, nullptr},
      {"new name, fails", false, Run::fails, {}, false, nullptr},
      {"replaced, fails", true, Run::fails, {}, false, nullptr},
      {"new name, cancelled", false, Run::cancelled, {}, true, "shop (partial).kvb"},
      {"replaced, cancelled", true, Run::cancelled, {}, true, "shop (partial).kvb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directory(dir);
    if (c.existing) std::ofstream(chosen, std::ios::binary) << kOld;
    if (c.run == Run::fails) {
      // Only block reads fail, and only after four were answered, so the run is under way when the
      // terminal falls silent.
      kavrosim::Fault stop;
      stop.command = kReadBlock;
      stop.skip = 4;  // the configuration's third block
      sim().add_fault(0, stop);
    }
    capture().on_log = c.run == Run::cancelled ? press_cancel_at_configuration : nullptr;
    start();
    sim().clear_faults(0);
    capture().on_log = nullptr;

    std::map<std::string, std::string> files = folder();
    std::set<std::string> names;
    for (const auto& f : files) names.insert(f.first);
    std::set<std::string> want_names;
    // The chosen name is expected if it stood there before or the run completes: "new name, fails"
    // wants an empty folder, "replaced, cancelled" wants both names.
    if (c.existing || !c.in_chosen.empty()) want_names.insert("shop.kvb");
    if (c.partial_beside) want_names.insert("shop (partial).kvb");
    EXPECT_EQ(names, want_names) << "no temporary file is left behind";
    if (c.in_chosen.empty() && c.existing) {
      EXPECT_TRUE(files["shop.kvb"] == kOld) << "the earlier backup was changed";
    }
    if (!c.in_chosen.empty()) {
      EXPECT_EQ(items_of(files["shop.kvb"]), c.in_chosen);
    }
    if (c.partial_beside) {
      EXPECT_EQ(items_of(files["shop (partial).kvb"]), partial);
    }

    // Boxes and log lines share one numbered list of events, with -1 for an absent one, so
    // neighbouring indexes prove order. The question must come up exactly when the earlier file
    // exists.
    EXPECT_EQ(capture().event_index("ask: The file " + chosen.string() + " already exists. Replace it?") != -1,
              c.existing);
    const std::string written = "Backup written to " + chosen.string();
    if (c.run == Run::completes) {
      const int done = capture().event_index("log: Backup completed successfully");
      ASSERT_NE(done, -1);
      EXPECT_EQ(capture().event_index("log: " + written), done + 1) << "after the box and its line";
    } else {
      EXPECT_FALSE(capture().logged(written));
    }
    if (c.run == Run::fails) {
      EXPECT_EQ(capture().boxes.back(), "error: Error while backing up [Settings: Configuration]");
    }
    if (c.kept_line) {
      const int box = capture().event_index("error: Backup operation canceled");
      ASSERT_NE(box, -1);
      EXPECT_EQ(capture().event_index("log: Partial backup kept as " + (dir / c.kept_line).string()), box + 1);
    } else {
      for (const std::string& line : capture().log) EXPECT_EQ(line.rfind("Partial backup kept as ", 0), std::string::npos);
    }
  }
}

TEST_F(BackupFilePage, NoToTheQuestionChangesNothingAndStartsNothing) {
  std::ofstream(chosen, std::ios::binary) << kOld;
  start({false});
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"ask: The file " + chosen.string() + " already exists. Replace it?"});
  EXPECT_TRUE(folder() == (std::map<std::string, std::string>{{"shop.kvb", kOld}})) << "the folder changed";
  EXPECT_TRUE(sim().requests(0).empty());
  EXPECT_TRUE(capture().log.empty());
  EXPECT_EQ(capture().event_index("busy0: Backing up. Please wait..."), -1);
  EXPECT_TRUE(ctl_enabled(page, BackupId::start));
}

// The item in progress runs to its end after Cancel, which on a full terminal can take
// minutes: the log says at once what is happening.
TEST_F(BackupFilePage, CancelIsToldAtOnceWithTheItemInProgress) {
  set_box(BackupId::choose_databases, true);
  // Item 0 runs before the two settings items, which are then still waiting when Cancel is
  // pressed.
  set_box(BackupId::database_boxes[0], true);  // "Database: Items": its usage map, then its records
  // A static can be used in the hook without a capture, but it outlives the test, so it is reset
  // here. It limits the hook to one click, as the item logs two matching lines.
  static bool pressed;
  pressed = false;
  capture().on_log = [](const std::string& line) {
    if (!pressed && line.rfind("Copying [Database: Items]", 0) == 0) {
      pressed = true;
      ui_user_click(busy_dialog(), BusyId::cancel);
    }
  };
  start();
  std::vector<std::string> copying;
  // Both start at the log's size, meaning not found. Were neither line there, note would be size
  // and first + 1 would be size + 1, so the comparison below still fails.
  size_t first = capture().log.size(), note = capture().log.size();
  for (size_t i = 0; i < capture().log.size(); ++i) {
    const std::string& line = capture().log[i];
    if (line.rfind("Copying [Database: Items]", 0) == 0) {
      copying.push_back(line);
      if (first == capture().log.size()) first = i;
    }
    if (line == "Cancel pressed: stopping after Database: Items") note = i;
  }
  ASSERT_EQ(copying.size(), 2u) << "the item in progress completes";
  EXPECT_EQ(note, first + 1) << "told when pressed, before the item's next section";
  EXPECT_EQ(capture().count_log("Cancel pressed: stopping after Database: Items"), 1);
  EXPECT_FALSE(capture().logged("Settings: Configuration")) << "no item after it";
  EXPECT_TRUE(capture().logged("Backup operation canceled"));
}

}  // namespace
