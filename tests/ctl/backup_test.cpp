// backup, restore and reset through the real kavroctl against kavro-sim processes: the
// files, byte for byte beside the Backup page's; the question before a file is replaced; a
// terminal that stops answering; Ctrl-C and SIGTERM; every terminal at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "common/drive_run.h"
#include "ctl_fixture.h"
#include "formats/catalogue.h"
#include "resources/backup_ids.h"
#include "resources/kavrotool_ids.h"

namespace {

// Runs kavroctl's backup, restore, reset and items commands on simulated terminals and judges them
// by exit status, output and the files left behind. Standard output carries only the result, such
// as the written path, while questions, log lines and progress are looked for in r.err. Each test
// starts its terminals first, and many take a further backup as the yardstick for a byte
// comparison. page_backup_script turns a selection into clicks for run_driver, so that the Backup
// page can write the same file; files_in shows whether a run left anything extra.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  const std::string listing = [&] {
    std::string out;
    // -A shows hidden files too but not the folder's own entries, so a stray dot file is noticed
    // and an empty folder gives an empty list.
    FILE* p = popen(("ls -A '" + dir + "'").c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
  }();
  for (const std::string& l : lines_of(listing)) names.push_back(l);
  return names;
}

// The Backup page's run as a person clicks it, through kavrotool-drive: every item not in
// chosen unticked (a group whose items are all chosen stays under All), then Start.
std::string page_backup_script(const std::set<int>& chosen, const std::string& file) {
  auto id = [](int control) { return std::to_string(control); };
  std::string s = "type main " + id(MainId::device_ip) + " 127.0.0.1\npage 3\n";
  struct Group {
    int first, count, choose;
    const int* boxes;
  };
  // Box k of a group stands for item first + k, so the box arrays must keep the order of the item
  // numbers.
  const Group groups[] = {{0, kDatabaseItems, BackupId::choose_databases, BackupId::database_boxes},
                          {kFirstStatisticsItem, kStatisticsItems, BackupId::choose_statistics,
                           BackupId::statistics_boxes}};
  for (const Group& g : groups) {
    bool all = true;
    for (int k = 0; k < g.count; ++k) all = all && chosen.count(g.first + k);
    // With only item 0 of the databases chosen, the script clicks the group's choose control and
    // then boxes 1 to kDatabaseItems - 1. Clicking only the unwanted ones works because the boxes
    // start ticked.
    if (all) continue;
    s += "click page " + id(g.choose) + "\n";
    for (int k = 0; k < g.count; ++k)
      if (!chosen.count(g.first + k)) s += "click page " + id(g.boxes[k]) + "\n";
  }
  // These three belong to no group, so their boxes are clicked without a choose control first.
  const std::pair<int, int> singles[] = {{kConfigurationItem, BackupId::configuration},
                                         {kDevicesItem, BackupId::devices},
                                         {kTablesItem, BackupId::tables}};
  for (const auto& [item, box] : singles)
    if (!chosen.count(item)) s += "click page " + id(box) + "\n";
  // The path has to be in its field before Start is clicked.
  s += "type page " + id(BackupId::path) + " " + file + "\nclick page " + id(BackupId::start) + "\nclose\n";
  return s;
}

class CtlBackup : public CtlTest {};

// Backs up the same terminal twice for each selection, once by kavroctl into ctlN.kvb and once by
// the page into pageN.kvb, and expects equal bytes.
TEST_F(CtlBackup, TheFileIsTheBackupPagesByteForByte) {
  start_demo();
  // Both members spell the same selection, one for each program, and must be changed together.
  struct Selection {
    std::string items;  // kavroctl's --items ("" for none given)
    std::set<int> chosen;
  };
  // everything stops before kHeadersItem because the headers cannot be picked by themselves; they
  // come along with the deliverers' statistics.
  std::set<int> everything, databases;
  for (int i = 0; i < kHeadersItem; ++i) everything.insert(i);
  for (int i = 0; i < kDatabaseItems; ++i) databases.insert(i);
  const Selection selections[] = {
      {"", everything},
      {"databases", databases},
      // Statistics without the deliverers': the headers are visited and not copied.
      {"db-items,stats-items,settings-tables", {0, kFirstStatisticsItem, kTablesItem}},
      // The deliverers' statistics bring the headers along.
      {"stats-deliverers,settings-configuration", {kDeliverersStatsItem, kConfigurationItem}},
  };
  // Numbers the files by position in selections. The checks after the loop rely on it: ctl2.kvb is
  // the selection without the deliverers' statistics and ctl3.kvb the one with them, so a new
  // selection belongs at the end.
  int n = 0;
  for (const Selection& s : selections) {
    SCOPED_TRACE("--items " + s.items);
    const std::string mine = path("ctl" + std::to_string(n) + ".kvb");
    const std::string page = path("page" + std::to_string(n) + ".kvb");
    ++n;
    std::vector<std::string> args = {"-d", "127.0.0.1", "backup", "-o", mine};
    if (!s.items.empty()) args.insert(args.end(), {"--items", s.items});
    const Ran r = ctl(args);
    ASSERT_EQ(r.status, 0) << told(r);
    EXPECT_EQ(r.out, mine + "\n");
    // The page's program gets a local port of its own but the same device port, so both backups
    // read one terminal.
    const Transcript t = run_driver(dir_, page_backup_script(s.chosen, page),
                                    "--local-port " + std::to_string(terminals_.spare_local_port) +
                                        " --device-port " + std::to_string(terminals_.device_port) +
                                        " --broadcast 127.255.255.255 --time-scale 0.1");
    // Stops the test here if the page did not finish, since comparing the files would then say
    // nothing about their format.
    ASSERT_NE(std::find(t.lines.begin(), t.lines.end(), "info: Backup completed successfully"), t.lines.end());
    const std::string a = read_file(mine), b = read_file(page);
    // Two empty strings would compare equal as well, so the file must first exceed 536 bytes.
    EXPECT_GT(a.size(), 8u + 16u + 512u);
    EXPECT_TRUE(a == b) << "kavroctl's " << a.size() << " bytes, the page's " << b.size();
  }
  // The headers came along only with the deliverers' statistics.
  const Ran with = ctl({"items", path("ctl3.kvb")});
  const Ran without = ctl({"items", path("ctl2.kvb")});
  // The leading newline makes this a row of its own after another row. The search below has none,
  // so that it would also catch the headers in the first row.
  EXPECT_NE(with.out.find("\nheaders\tDatabase headers\t"), std::string::npos) << with.out;
  EXPECT_EQ(without.out.find("headers\t"), std::string::npos) << without.out;
}

// Leaves out -o, so the name is made by the program; only its shape is checked, as the versions
// and the eight digits at its end vary.
TEST_F(CtlBackup, WithoutAFileNameItTakesThePagesProposalInTheWorkingFolder) {
  start_demo();
  const Ran r = ctl({"-d", "127.0.0.1", "backup", "--items", "db-items"});
  ASSERT_EQ(r.status, 0) << told(r);
  EXPECT_TRUE(shaped(r.out, dir_ + "/Kavro_Hosp_[0-9]v[0-9][0-9]H_KToolVer_*v*H_backup_[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9].kvb\n")) << r.out;
  // Standard output ends in a newline, which is cut off to get the bare path.
  EXPECT_TRUE(exists(r.out.substr(0, r.out.size() - 1)));
  EXPECT_TRUE(has_line(r.err, "Backup completed successfully")) << r.err;
  EXPECT_TRUE(has_line(r.err, "Backup written to " + r.out.substr(0, r.out.size() - 1))) << r.err;
}

// Runs the same backup onto an existing file under each way of answering, and checks the status,
// the file and the folder each time.
TEST_F(CtlBackup, AnExistingFileIsReplacedOnlyAfterYes) {
  start_demo();
  struct Case {
    const char* what;
    bool terminal;
    const char* answer;
    bool yes_option;
    bool replaced;
  };
  // Only --yes or a typed y replaces the file; a blank answer and the lack of a terminal both
  // count as No.
  const Case cases[] = {
      {"no terminal to ask", false, "", false, false},
      {"--yes", false, "", true, true},
      {"y typed on the terminal", true, "y", false, true},
      {"n typed on the terminal", true, "n", false, false},
      {"a blank answer on the terminal", true, " ", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, because an earlier one may have replaced it.
    const std::string file = path("kept.kvb");
    { FILE* f = fopen(file.c_str(), "w"); fputs("an older backup", f); fclose(f); }
    RunOptions o;
    o.terminal = c.terminal;
    o.answer = c.answer;
    std::vector<std::string> args = {"-d", "127.0.0.1", "backup", "-o", file, "--items", "db-groups"};
    if (c.yes_option) args.push_back("--yes");
    const Ran r = ctl(args, o);
    EXPECT_EQ(r.status, c.replaced ? 0 : 1) << told(r);
    EXPECT_EQ(read_file(file) != "an older backup", c.replaced);
    // Expected in every case, so the question must appear even when --yes has already answered it.
    EXPECT_NE(r.err.find("The file " + file + " already exists. Replace it?"), std::string::npos) << told(r);
    if (c.terminal) {
      EXPECT_NE(r.err.find("Replace it? [y/N] "), std::string::npos) << told(r);
    }
    if (!c.terminal && !c.yes_option) {
      EXPECT_NE(r.err.find("Answered No: there is no terminal to ask; --yes answers Yes."), std::string::npos)
          << told(r);
    }
    // A refused replacement prints no path, so a script reading standard output cannot take the
    // old file for a new backup.
    EXPECT_EQ(r.out, c.replaced ? file + "\n" : "");
    // Checked after both outcomes: neither a finished nor a refused run may leave a temporary
    // file.
    EXPECT_EQ(files_in(dir_), std::vector<std::string>{"kept.kvb"}) << "nothing left beside it";
  }
}

// The bar redraws itself with carriage returns, which would clutter a piped log, so the piped run
// may contain no carriage return, bar or percent sign.
TEST_F(CtlBackup, TheProgressBarIsDrawnOnlyOnATerminal) {
  start_demo();
  RunOptions on_tty;
  on_tty.terminal = true;
  const Ran tty = ctl({"-d", "127.0.0.1", "backup", "-o", path("a.kvb")}, on_tty);
  const Ran piped = ctl({"-d", "127.0.0.1", "backup", "-o", path("b.kvb")});
  ASSERT_EQ(tty.status, 0) << told(tty);
  ASSERT_EQ(piped.status, 0) << told(piped);
  EXPECT_NE(tty.err.find("] 100% "), std::string::npos) << "the bar at its end";
  EXPECT_NE(tty.err.find("\r[#"), std::string::npos);
  EXPECT_EQ(piped.err.find('\r'), std::string::npos);
  EXPECT_EQ(piped.err.find("[#"), std::string::npos);
  EXPECT_EQ(piped.err.find("%"), std::string::npos);
  // Drawing the bar must not change what is written.
  EXPECT_EQ(read_file(path("a.kvb")), read_file(path("b.kvb")));
}

TEST_F(CtlBackup, ATerminalThatStopsAnsweringLeavesNoFile) {
  // It answers the catalogue and some blocks, then nothing.
  start({{"--ip", "127.0.0.1", "--fault", "any:none:skip=40"}});
  const Ran r = ctl({"-d", "127.0.0.1", "backup", "-o", path("shop.kvb")}, {}, 0.05);
  EXPECT_EQ(r.status, 1) << told(r);
  EXPECT_EQ(r.out, "");
  // In this pattern [[] matches one literal opening bracket; a bare one would begin a character
  // set.
  EXPECT_TRUE(has_line_shaped(r.err, "Error while backing up [[]*]")) << r.err;
  EXPECT_NE(r.err.find("No answer from 127.0.0.1."), std::string::npos) << r.err;
  EXPECT_TRUE(files_in(dir_).empty()) << "no file, no partial file, no temporary file";
}

// Both signals must act like Cancel on the page: the item being read is finished, the later ones
// are not begun, and the finished ones are kept in a file marked partial.
TEST_F(CtlBackup, AStopSignalEndsTheRunAfterTheItemInHandAndKeepsWhatItFinished) {
  // Each reply a little late, so that the signal comes while the items are still being read.
  start({{"--ip", "127.0.0.1", "--latency", "2"}});
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    // A folder for each signal, so that the listing below shows this run's files alone.
    const std::string sub = fresh_dir(std::string("stop") + std::to_string(sig));
    RunOptions o;
    o.dir = sub;
    // The newlines on both sides tie the signal to the item's own log line, not to a longer line
    // that contains the same words.
    o.stop_after = "\nStats: Items\n";
    o.stop_signal = sig;
    const Ran r = ctl({"-d", "127.0.0.1", "backup", "-o", "shop.kvb"}, o);
    // The same status for both signals, although the shell's custom of 128 plus the signal number
    // would give 143 for SIGTERM.
    EXPECT_EQ(r.status, 130) << told(r);
    // The partial file is named only in the log, so standard output never offers it as a complete
    // backup.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has_line(r.err, "Cancel pressed: stopping after Stats: Items")) << r.err;
    EXPECT_TRUE(has_line(r.err, "Backup operation canceled")) << r.err;
    EXPECT_TRUE(has_line(r.err, "Partial backup kept as " + sub + "/shop (partial).kvb")) << r.err;
    EXPECT_EQ(r.err.find("\nStats: Groups\n"), std::string::npos) << "no item after the one in hand";
    EXPECT_EQ(files_in(sub), std::vector<std::string>{"shop (partial).kvb"});
    // The partial file holds exactly the sections a backup of those items holds (its header
    // counts what was chosen).
    const Ran done = ctl({"-d", "127.0.0.1", "backup", "-o", sub + "/same.kvb", "--items", "databases,stats-items"});
    ASSERT_EQ(done.status, 0) << told(done);
    const std::string partial = read_file(sub + "/shop (partial).kvb"), same = read_file(sub + "/same.kvb");
    // substr(8) throws on a shorter string, and with exactly 8 bytes there would be no section to
    // compare.
    ASSERT_GT(partial.size(), 8u);
    // The first 8 bytes are the file header, which differs because the stopped run had chosen
    // every item.
    EXPECT_TRUE(partial.substr(8) == same.substr(8));
    (void)!system(("rm -rf '" + sub + "'").c_str());
  }
}

// Backs up a filled terminal, restores that file onto a blank one and backs the second up again;
// equal files show that nothing was lost on the way.
TEST_F(CtlBackup, RestoreOntoABlankTerminalGivesItTheSameBackup) {
  start({{"--ip", "127.0.0.1", "--no-broadcast"}, {"--ip", "127.0.0.2", "--blank", "--no-broadcast"}});
  const std::string a = path("a.kvb"), b = path("b.kvb");
  ASSERT_EQ(ctl({"-d", "127.0.0.1", "backup", "-o", a}).status, 0);
  // A blank terminal has no table arrangement to back up yet.
  const std::string untabled = "databases,stats,settings-configuration,settings-devices";
  ASSERT_EQ(ctl({"-d", "127.0.0.1", "backup", "-o", path("a-untabled.kvb"), "--items", untabled}).status, 0);
  ASSERT_EQ(ctl({"-d", "127.0.0.2", "backup", "-o", path("blank.kvb"), "--items", untabled}).status, 0);
  // The two terminals must differ beforehand, or the equality at the end would prove nothing.
  ASSERT_NE(read_file(path("a-untabled.kvb")), read_file(path("blank.kvb")));

  // Asked, and without a terminal or --yes answered No: nothing is written.
  const Ran no = ctl({"-d", "127.0.0.2", "restore", a});
  EXPECT_EQ(no.status, 1) << told(no);
  EXPECT_NE(no.err.find("Restore " + a + " onto the terminal at 127.0.0.2?"), std::string::npos) << no.err;
  EXPECT_NE(no.err.find("--yes answers Yes."), std::string::npos) << no.err;
  EXPECT_EQ(no.err.find("Copying ["), std::string::npos) << no.err;

  const Ran yes = ctl({"-d", "127.0.0.2", "restore", a, "--yes"});
  ASSERT_EQ(yes.status, 0) << told(yes);
  EXPECT_EQ(yes.out, "");
  EXPECT_TRUE(has_line(yes.err, "Restore completed successfully")) << yes.err;
  // This backup can take every item, the tables included, because the restore has given the
  // terminal its table arrangement.
  ASSERT_EQ(ctl({"-d", "127.0.0.2", "backup", "-o", b}).status, 0);
  EXPECT_TRUE(read_file(a) == read_file(b));
}

// The file holds databases only, while the restore asks for one database and one statistic. Just
// the item in both is copied; the one the file lacks is logged and does not make the run fail.
TEST_F(CtlBackup, RestoreWritesOnlyTheChosenItems) {
  start_demo();
  const std::string a = path("a.kvb");
  ASSERT_EQ(ctl({"-d", "127.0.0.1", "backup", "-o", a, "--items", "databases"}).status, 0);
  // Here -y stands before the command, elsewhere after it; both places must work.
  const Ran r = ctl({"-d", "127.0.0.1", "-y", "restore", a, "--items", "db-items,stats-items"});
  ASSERT_EQ(r.status, 0) << told(r);
  std::set<std::string> copied;
  // "Copying [" has 9 characters. In "Copying [Database: Items] base:" the closing bracket is at
  // 24, so 15 characters are taken, the item's name. The set folds the several sections of one
  // item into one entry.
  for (const std::string& l : lines_of(r.err))
    if (l.rfind("Copying [", 0) == 0) copied.insert(l.substr(9, l.find(']') - 9));
  EXPECT_EQ(copied, std::set<std::string>{"Database: Items"});
  EXPECT_TRUE(has_line(r.err, "Not in " + a + ", passed over: Stats: Items")) << r.err;
  // Without the deliverers' statistics no RAM clear and no journal erase follow.
  EXPECT_EQ(r.err.find("Clearing RAM"), std::string::npos);
}

// Damages a good backup in several ways and expects items and restore to refuse each with the same
// line, before any copying starts.
TEST_F(CtlBackup, ADamagedBackupFileIsRefusedBeforeAnythingIsSent) {
  start_demo();
  const std::string good = path("good.kvb");
  ASSERT_EQ(ctl({"-d", "127.0.0.1", "backup", "-o", good, "--items", "databases"}).status, 0);
  const std::string bytes = read_file(good);
  struct Damage {
    const char* name;
    std::string content;
  };
  // Flipping bits with XOR changes the byte whatever it was. Byte 0 lies in the 8-byte file header
  // and byte 8 is the first of the first section.
  std::string bad_magic = bytes;
  bad_magic[0] ^= 0x55;
  std::string bad_section = bytes;
  bad_section[8] ^= 0x55;
  // The second entry keeps 15 bytes, the whole file header and only 7 bytes of the section header
  // after it.
  const Damage damages[] = {
      {"cut short", bytes.substr(0, bytes.size() - 100)},
      {"cut in a section header", bytes.substr(0, 8 + 7)},
      {"foreign file", bad_magic},
      {"damaged section", bad_section},
      {"empty", ""},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::string file = path("bad.kvb");
    { FILE* f = fopen(file.c_str(), "wb"); fwrite(d.content.data(), 1, d.content.size(), f); fclose(f); }
    // restore is given --yes, so that its failure comes from the file and not from an unanswered
    // question.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"items", file}, {"-d", "127.0.0.1", "--yes", "restore", file}}) {
      // The word before the file name is the command in both lists, so the trace says items or
      // restore.
      SCOPED_TRACE(args[args.size() - 2]);
      const Ran r = ctl(args);
      EXPECT_EQ(r.status, 1) << told(r);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(has_line(r.err, "Failed reading backup file. File is either missing or corrupted")) << r.err;
      EXPECT_EQ(r.err.find("Restoring"), std::string::npos);
      EXPECT_EQ(r.err.find("Copying"), std::string::npos);
    }
  }
  const Ran missing = ctl({"items", path("missing.kvb")});
  EXPECT_EQ(missing.status, 1) << told(missing);
}

// Compares the counts that items reads from a file with those a backup logs while it copies.
TEST_F(CtlBackup, ItemsOfABackupFileCountItsSectionsAndBlocks) {
  start_demo();
  const std::string file = path("some.kvb");
  ASSERT_EQ(ctl({"-d", "127.0.0.1", "backup", "-o", file, "--items", "db-items,settings-configuration"}).status, 0);
  const Ran r = ctl({"items", file});
  ASSERT_EQ(r.status, 0) << told(r);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // The backup's own log says how many blocks each section had.
  unsigned long items_blocks = 0, items_sections = 0;
  // Overwrites the file, which is fine because its rows were already read; only this run's log is
  // needed now.
  const Ran again = ctl({"-d", "127.0.0.1", "-y", "backup", "-o", file, "--items", "db-items"});
  const std::string head = "Copying [Database: Items] base:";
  for (const std::string& l : lines_of(again.err)) {
    // Each matching line is one section. Two lines with 4 and 3 blocks would make 2 sections and 7
    // blocks, the last two columns of the expected row.
    unsigned long base = 0, blocks = 0;
    if (l.rfind(head, 0) == 0 && sscanf(l.c_str() + head.size(), "%lu, %lu blocks..", &base, &blocks) == 2)
      items_blocks += blocks, ++items_sections;
  }
  EXPECT_GT(items_sections, 0u) << again.err;
  EXPECT_EQ(lines[0], "db-items\tDatabase: Items\t" + std::to_string(items_sections) + "\t" +
                          std::to_string(items_blocks));
  EXPECT_EQ(lines[1].rfind("settings-configuration\tSettings: Configuration\t1\t", 0), 0u) << lines[1];
}

// Goes from a refused reset through one kind of statistics to all of them, on one terminal whose
// state carries over from step to step.
TEST_F(CtlBackup, ResetAsksThenErasesTheChosenStatistics) {
  start_demo();
  const std::string before = path("before.kvb"), after = path("after.kvb");
  ASSERT_EQ(ctl({"-d", "127.0.0.1", "backup", "-o", before, "--items", "stats-items,stats-groups"}).status, 0);

  const Ran no = ctl({"-d", "127.0.0.1", "reset", "--items", "stats-items"});
  EXPECT_EQ(no.status, 1) << told(no);
  EXPECT_NE(no.err.find("Reset Stats: Items of the terminal at 127.0.0.1?"), std::string::npos) << no.err;
  EXPECT_NE(no.err.find("--yes"), std::string::npos);
  EXPECT_EQ(no.err.find("Resetting"), std::string::npos);

  const Ran one = ctl({"-d", "127.0.0.1", "reset", "--items", "stats-items", "--yes"});
  ASSERT_EQ(one.status, 0) << told(one);
  EXPECT_NE(one.err.find("Resetting [Stats: Items] base:"), std::string::npos) << one.err;
  EXPECT_EQ(one.err.find("Resetting [Stats: Groups]"), std::string::npos);
  EXPECT_EQ(one.err.find("Clearing RAM"), std::string::npos) << "only All clears the RAM";
  EXPECT_TRUE(has_line(one.err, "Reset completed successfully"));
  // Takes the same two items as the first backup, so that a difference comes from the terminal and
  // not from the selection.
  ASSERT_EQ(ctl({"-d", "127.0.0.1", "backup", "-o", after, "--items", "stats-items,stats-groups"}).status, 0);
  EXPECT_NE(read_file(before), read_file(after));

  // All: every kind, the RAM and the journal.
  ASSERT_NE(ctl({"-d", "127.0.0.1", "journal", "--list"}).out, "");
  // Without --items the reset covers all statistics, and only then do the RAM clear and the
  // journal follow.
  const Ran all = ctl({"-d", "127.0.0.1", "reset", "-y"});
  ASSERT_EQ(all.status, 0) << told(all);
  EXPECT_NE(all.err.find("Reset all statistics of the terminal at 127.0.0.1?"), std::string::npos);
  EXPECT_NE(all.err.find("Resetting [Stats: Daily sales]"), std::string::npos);
  EXPECT_TRUE(has_line(all.err, "Clearing RAM..."));
  EXPECT_TRUE(has_line(all.err, "Synching E/J..."));
  const Ran journal = ctl({"-d", "127.0.0.1", "journal", "--list"});
  EXPECT_EQ(journal.status, 0);
  EXPECT_EQ(journal.out, "") << "the journal went with the statistics";
}

}  // namespace
