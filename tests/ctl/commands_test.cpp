// The other commands through the real kavroctl against kavro-sim: the journal beside the
// E-Journal page's file, the Items database out to CSV and back, the updates, the icons,
// the LAN settings and the clock; and every command against a terminal that answers nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "common/drive_run.h"
#include "ctl_fixture.h"
#include "resources/ejournal_ids.h"
#include "resources/kavrotool_ids.h"

namespace {

void write_file(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

// A linear congruential generator: seed is stepped for each byte and bits 16 to 23 of it become
// the byte. The same n and seed therefore give the same content in each run, and a neighbouring
// seed gives another: seed 7 starts with byte 108, seed 8 with byte 50.
std::string some_bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  return s;
}

// TEST_F takes its suite name from this class. Each test gets a new object of it, so its own
// folder and its own terminals, and nothing one test erases or imports reaches the next.
class CtlCommands : public CtlTest {};

TEST_F(CtlCommands, JournalListsTheReportsAndDownloadsThePagesFile) {
  start_demo();
  const Ran list = ctl({"-d", "127.0.0.1", "journal", "--list"});
  ASSERT_EQ(list.status, 0) << told(list);
  // Z_NUMBER, DATE, FIRST_LINE, LINES.
  auto report = [](const std::string& row) {
    // The size is checked first, since the later terms index f[0] to f[3]. A row of any other
    // shape comes back as an empty vector, which the callers test before they convert a field.
    const std::vector<std::string> f = split(row, '\t');
    const bool ok = f.size() == 4 && all_digits(f[0]) && shaped(f[1], "20[0-9][0-9]-[01][0-9]-[0-3][0-9]") &&
                    all_digits(f[2]) && all_digits(f[3]);
    return ok ? f : std::vector<std::string>{};
  };
  unsigned long lines_total = 0, next_line = 0;
  std::vector<std::string> rows = lines_of(list.out);
  // Three at least, so that the second report has one on either side of it and the range asked for
  // below has to cut at both ends.
  ASSERT_GE(rows.size(), 3u) << list.out;
  for (const std::string& row : rows) {
    const std::vector<std::string> f = report(row);
    ASSERT_FALSE(f.empty()) << row;
    EXPECT_EQ(std::stoul(f[2]), next_line) << "each report's lines follow the last's";
    next_line = std::stoul(f[2]) + std::stoul(f[3]);
    lines_total += std::stoul(f[3]);
  }

  // Every report, under the name the page gives the range, byte for byte the page's file.
  const Ran all = ctl({"-d", "127.0.0.1", "journal"});
  ASSERT_EQ(all.status, 0) << told(all);
  // Standard output is the folder, a slash, the name and a line end. With a folder of 10
  // characters and a name of 27 that makes 39, and the name is the 39 - 10 - 2 = 27 characters
  // from offset 11.
  const std::string name = all.out.substr(dir_.size() + 1, all.out.size() - dir_.size() - 2);
  EXPECT_TRUE(shaped(name, "[0-3][0-9]-[01][0-9]-20[0-9][0-9]---[0-3][0-9]-[01][0-9]-20[0-9][0-9].txt")) << all.out;
  const std::string mine = read_file(path(name));
  EXPECT_EQ(static_cast<unsigned long>(std::count(mine.begin(), mine.end(), '\n')), lines_total);
  const std::string page_dir = fresh_dir("page");
  // The page talks to the same simulated terminal as kavroctl did, through the device port, and
  // uses the local port that start() found free beside it.
  const Transcript t = run_driver(page_dir,
                                  "type main " + std::to_string(MainId::device_ip) + " 127.0.0.1\npage 9\nclick page " +
                                      std::to_string(EJournalId::download) + "\nclose\n",
                                  "--local-port " + std::to_string(terminals_.spare_local_port) + " --device-port " +
                                      std::to_string(terminals_.device_port) +
                                      " --broadcast 127.255.255.255 --time-scale 0.1");
  EXPECT_NE(std::find(t.lines.begin(), t.lines.end(), "open: " + name), t.lines.end());
  // Compared inside EXPECT_TRUE, so that a mismatch does not print two whole journals into the
  // test log.
  EXPECT_TRUE(read_file(page_dir + "/" + name) == mine);
  (void)!system(("rm -rf '" + page_dir + "'").c_str());

  // A range of Z numbers: the reports within it.
  const std::vector<std::string> second = report(rows[1]);
  const std::string second_z = second[0], second_lines = second[3];
  // The same number at both ends selects a single report. The relative name lands in the test's
  // folder because ctl() runs kavroctl there, and the printed path is the full one.
  const Ran one = ctl({"-d", "127.0.0.1", "journal", "--from", second_z, "--to", second_z, "-o", "one.txt"});
  ASSERT_EQ(one.status, 0) << told(one);
  EXPECT_EQ(one.out, path("one.txt") + "\n");
  const std::string part = read_file(path("one.txt"));
  EXPECT_EQ(std::to_string(std::count(part.begin(), part.end(), '\n')), second_lines);
  // Found in the whole file, but not at its start: a position of 0 would mean that the first
  // report's lines had been written instead.
  EXPECT_TRUE(mine.find(part) != std::string::npos && mine.find(part) > 0) << "the second report's lines";

  const Ran none = ctl({"-d", "127.0.0.1", "journal", "--from", "9000"});
  EXPECT_EQ(none.status, 1) << told(none);
  EXPECT_NE(none.err.find("No Z report from 9000 to 65535 in the journal"), std::string::npos) << none.err;

  // The file is there now: replaced only after Yes.
  const Ran again = ctl({"-d", "127.0.0.1", "journal", "-o", "one.txt"});
  EXPECT_EQ(again.status, 1) << told(again);
  EXPECT_NE(again.err.find("The file one.txt already exists. Replace it?"), std::string::npos);
  EXPECT_EQ(read_file(path("one.txt")), part);
}

TEST_F(CtlCommands, EraseJournalAsksThenLeavesNoReport) {
  start_demo();
  const Ran no = ctl({"-d", "127.0.0.1", "erase-journal"});
  EXPECT_EQ(no.status, 1) << told(no);
  EXPECT_NE(no.err.find("Erase the electronic journal of the terminal at 127.0.0.1?"), std::string::npos);
  EXPECT_NE(no.err.find("--yes"), std::string::npos);
  // The refused run must have changed nothing: the list still has reports, which also gives the
  // empty list after the real erase its meaning.
  EXPECT_NE(ctl({"-d", "127.0.0.1", "journal", "--list"}).out, "");
  const Ran yes = ctl({"-d", "127.0.0.1", "erase-journal", "--yes"});
  EXPECT_EQ(yes.status, 0) << told(yes);
  EXPECT_TRUE(has_line(yes.err, "E/J erase completed OK. Please restart the device")) << yes.err;
  const Ran after = ctl({"-d", "127.0.0.1", "journal", "--list"});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out, "");
  // An empty journal is a good answer for --list, with status 0 and no rows, but a download has
  // nothing to write and fails.
  const Ran download = ctl({"-d", "127.0.0.1", "journal"});
  EXPECT_EQ(download.status, 1) << told(download);
}

TEST_F(CtlCommands, ExportedItemsImportBackAsTheSameFile) {
  start_demo();
  const Ran first = ctl({"-d", "127.0.0.1", "export-items", "-o", "a.csv"});
  ASSERT_EQ(first.status, 0) << told(first);
  EXPECT_EQ(first.out, path("a.csv") + "\n");
  const std::string a = read_file(path("a.csv"));
  // The literal is split after the mark because a hex escape takes as many hex digits as follow,
  // and the C of Code is one. rfind with position 0 looks at the start of the text only.
  ASSERT_EQ(a.rfind("\xEF\xBB\xBF" "Code;Description;Dept;Group;Price-1;", 0), 0u) << a.substr(0, 80);
  // The heading row ends in a line break too, so it is taken off: 6 line breaks are 5 records. The
  // import below has to report this same number.
  const size_t records = std::count(a.begin(), a.end(), '\n') - 1;
  ASSERT_GT(records, 0u);

  const Ran in = ctl({"-d", "127.0.0.1", "import", "a.csv", "--keep-stats"});
  ASSERT_EQ(in.status, 0) << told(in);
  // Only the number of records goes to standard output; what is meant for a person goes to
  // standard error. A script can read the number without parsing messages.
  EXPECT_EQ(in.out, std::to_string(records) + "\n");
  EXPECT_TRUE(has_line(in.err, "Database successfully imported to device.")) << in.err;
  ASSERT_EQ(ctl({"-d", "127.0.0.1", "export-items", "-o", "b.csv"}).status, 0);
  EXPECT_TRUE(read_file(path("b.csv")) == a);

  // The same from a backup file of the terminal, and on stdout without the mark.
  ASSERT_EQ(ctl({"-d", "127.0.0.1", "backup", "-o", "t.kvb", "--items", "db-items"}).status, 0);
  // No -d here: the items come out of the backup file, so this output must equal the terminal's
  // own without an exchange with it.
  const Ran from_file = ctl({"export-items", "-o", "c.csv", "t.kvb"});
  ASSERT_EQ(from_file.status, 0) << told(from_file);
  EXPECT_TRUE(read_file(path("c.csv")) == a);
  const Ran piped = ctl({"-d", "127.0.0.1", "export-items", "-o", "-"});
  ASSERT_EQ(piped.status, 0) << told(piped);
  // substr(3) drops the three bytes of the UTF-8 mark, which the file has and the piped text must
  // not.
  EXPECT_TRUE(piped.out == a.substr(3));

  // An existing file is kept unless Yes.
  const Ran kept = ctl({"-d", "127.0.0.1", "export-items", "-o", "a.csv"});
  EXPECT_EQ(kept.status, 1) << told(kept);
  EXPECT_NE(kept.err.find("--yes answers Yes."), std::string::npos);
}

TEST_F(CtlCommands, ImportReadsTabSeparatedFilesWhenTold) {
  start_demo();
  // CRLF line ends, a quoted tab, a quoted line break and a semicolon inside a text.
  write_file(path("tabs.csv"),
             "Code\tDescription\tPrice-1\r\n9001\t\"Tea\tgreen\"\t2.50\r\n9002\t\"Coffee\r\nlarge\"\t3.10\r\n"
             "9003\tCake; lemon\t4.75\r\n");
  const Ran in = ctl({"-d", "127.0.0.1", "import", "tabs.csv", "--separator", "tab", "--keep-stats"});
  ASSERT_EQ(in.status, 0) << told(in);
  EXPECT_EQ(in.out, "3\n");
  EXPECT_TRUE(has_line(in.err, "Database successfully imported to device.")) << in.err;
  const Ran out = ctl({"-d", "127.0.0.1", "export-items", "-o", "-"});
  ASSERT_EQ(out.status, 0) << told(out);
  const std::vector<std::string> rows = lines_of(out.out);
  // The heading and the three imported rows, nothing more: the import replaces the demo's items
  // and does not add to them. The ASSERT also guards the rows[k + 1] below.
  ASSERT_EQ(rows.size(), 4u) << out.out;
  // A tab or a line break inside a text comes back as one space, and the CR LF pair in the
  // coffee's name counts as one break, not two.
  const std::vector<std::vector<std::string>> want = {
      {"9001", "Tea green", "2.50"}, {"9002", "Coffee large", "3.10"}, {"9003", "Cake; lemon", "4.75"}};
  for (size_t k = 0; k < want.size(); ++k) {
    // Exported with ';', so the text with one comes back quoted.
    const std::string description = want[k][1].find(';') == std::string::npos ? want[k][1] : "\"" + want[k][1] + "\"";
    // Row 0 is the heading, hence k + 1. The import file had no Dept or Group column, so both come
    // back as 0; the last row starts 9003;"Cake; lemon";0;0;4.75; and the columns after the first
    // price are left open.
    EXPECT_EQ(rows[k + 1].rfind(want[k][0] + ";" + description + ";0;0;" + want[k][2] + ";", 0), 0u) << rows[k + 1];
  }
}

TEST_F(CtlCommands, ImportRefusesWhatItCannotRead) {
  start_demo();
  write_file(path("tabs.csv"), "Code\tDescription\n1\tTea\n");
  // A heading that can be read but no record under it: this gets past the column check that stops
  // tabs.csv and must still be refused.
  write_file(path("empty.csv"), "Code;Description\n");
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"import", "missing.csv"}, "ERROR: could not open import file [missing.csv]"},
      // Auto detect is the page's: it never reads tabs.
      {{"import", "tabs.csv"}, "ERROR: Could not recognize any columns in import file.."},
      {{"import", "empty.csv"}, "records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"-d", "127.0.0.1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran r = ctl(args);
    EXPECT_EQ(r.status, 1) << told(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // A refusal has to come before the upload starts, or a bad file could cost the terminal the
    // items it has.
    EXPECT_EQ(r.err.find("Updating"), std::string::npos) << "nothing uploaded";
  }
}

TEST_F(CtlCommands, WebappUpdatesThenVerifiesItsFolder) {
  start_demo();
  const std::string web = path("web");
  mkdir(web.c_str(), 0755);
  write_file(web + "/index.html", "<html><body>menu</body></html>\n");
  write_file(web + "/app.js", some_bytes(3000, 7));
  const Ran update = ctl({"-d", "127.0.0.1", "webapp", web});
  ASSERT_EQ(update.status, 0) << told(update);
  EXPECT_TRUE(has_line(update.err, "Update completed OK")) << update.err;
  const Ran same = ctl({"-d", "127.0.0.1", "webapp", web, "--verify"});
  EXPECT_EQ(same.status, 0) << told(same);
  EXPECT_TRUE(has_line(same.err, "Folder contents match device contents")) << same.err;
  // Same name and same length as before, only other bytes, so a verify that compared just names
  // and sizes would pass wrongly here.
  write_file(web + "/app.js", some_bytes(3000, 8));
  const Ran differs = ctl({"-d", "127.0.0.1", "webapp", web, "--verify"});
  EXPECT_EQ(differs.status, 1) << told(differs);
  EXPECT_TRUE(has_line(differs.err, "Contents from folder and device do NOT match")) << differs.err;
}

TEST_F(CtlCommands, FirmwareIsStoredAndForced) {
  start_demo();
  write_file(path("fw.bin"), some_bytes(20000, 3));
  const Ran r = ctl({"-d", "127.0.0.1", "firmware", "fw.bin", "--force"});
  ASSERT_EQ(r.status, 0) << told(r);
  EXPECT_TRUE(has_line(r.err, "-- Forcing update..")) << r.err;
  const Ran missing = ctl({"-d", "127.0.0.1", "firmware", "nothing.bin"});
  EXPECT_EQ(missing.status, 1) << told(missing);
  EXPECT_NE(missing.err.find("Fimware update failed.."), std::string::npos) << missing.err;
}

TEST_F(CtlCommands, IconsGoIntoTheWebApplication) {
  start_demo();
  write_file(path("icons_tea.jpg"), some_bytes(2500, 1));
  write_file(path("icons_cake.jpg"), some_bytes(1800, 2));
  // One icon is named relative to the working folder and one by its full path; both forms have to
  // be accepted in one run.
  const Ran r = ctl({"-d", "127.0.0.1", "icons", "icons_tea.jpg", path("icons_cake.jpg")});
  ASSERT_EQ(r.status, 0) << told(r);
  EXPECT_TRUE(has_line(r.err, "Inserting [icons_tea.jpg]")) << r.err;
  EXPECT_TRUE(has_line(r.err, "Icon files updated OK. Please restart the device.")) << r.err;
  const Ran long_name = ctl({"-d", "127.0.0.1", "icons", "icons_with_a_name_much_too_long.jpg"});
  EXPECT_EQ(long_name.status, 1) << told(long_name);
  EXPECT_EQ(long_name.err.find("Retrieving device file system"), std::string::npos) << "refused before any exchange";
}

TEST_F(CtlCommands, SetLanNamesTheTerminalByTheProductIdItsScanAnswerGave) {
  start({{"--ip", "127.0.0.2", "--devices", "2"}});
  const Ran scan = ctl({"scan"});
  ASSERT_EQ(scan.status, 0) << told(scan);
  const Ran r = ctl({"-d", "127.0.0.3", "set-lan", "127.0.0.9", "255.255.255.0", "127.0.0.254"});
  ASSERT_EQ(r.status, 0) << told(r);
  EXPECT_TRUE(has_line(r.err, "LAN configuration sent, you need to restart the device")) << r.err;
  const Ran absent = ctl({"-d", "127.0.0.7", "set-lan", "127.0.0.9", "255.255.255.0", "127.0.0.254"});
  EXPECT_EQ(absent.status, 1) << told(absent);
  EXPECT_TRUE(has_line(absent.err, "No terminal at 127.0.0.7 answered the scan")) << absent.err;
  // With no scan answer there is no product id to address, so nothing may be sent, not even to the
  // terminals that did answer.
  EXPECT_EQ(absent.err.find("LAN configuration sent"), std::string::npos);
}

TEST_F(CtlCommands, ClockReadsAndSetsTheTerminalsTime) {
  start_demo();
  const std::string stamp = "20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\n";
  // The terminal named by the environment, as a timer's unit may name it.
  RunOptions from_env;
  // child_env() drops any KAVRO_DEVICE of the calling shell before it adds this one, so the
  // address can only come from here.
  from_env.env = {"KAVRO_DEVICE=127.0.0.1"};
  const Ran read = ctl({"clock"}, from_env);
  ASSERT_EQ(read.status, 0) << told(read);
  EXPECT_TRUE(shaped(read.out, stamp)) << read.out;

  const Ran set = ctl({"-d", "127.0.0.1", "clock", "--set"});
  ASSERT_EQ(set.status, 0) << told(set);
  EXPECT_TRUE(has_line(set.err, "RTC updated OK")) << set.err;
  ASSERT_TRUE(shaped(set.out, stamp)) << set.out;
  // sscanf stores the numbers as printed, while tm counts years from 1900 and months from 0:
  // 2031-03 is read as 2031 and 3 and becomes 131 and 2. A tm_isdst of -1 lets mktime work out
  // whether summer time applies; a fixed 0 could put the result an hour off.
  tm shown{};
  sscanf(set.out.c_str(), "%d-%d-%d %d:%d:%d", &shown.tm_year, &shown.tm_mon, &shown.tm_mday, &shown.tm_hour,
         &shown.tm_min, &shown.tm_sec);
  shown.tm_year -= 1900;
  shown.tm_mon -= 1;
  shown.tm_isdst = -1;
  // Ten seconds leave room for the exchange and a slow machine, yet a wrong time zone or a clock
  // that was not set still fails.
  EXPECT_LE(std::abs(difftime(mktime(&shown), time(nullptr))), 10.0) << "the PC's local time: " << set.out;
}

TEST_F(CtlCommands, EveryCommandFailsWithItsOwnMessageWhenTheTerminalAnswersNothing) {
  // 127.0.0.1 answers and lends a backup and a CSV; 127.0.0.2 swallows every request.
  start({{"--ip", "127.0.0.1", "--no-broadcast"}, {"--ip", "127.0.0.2", "--no-broadcast", "--fault", "any:none"}});
  // The inputs are made by the terminal that answers, so that restore and import below get good
  // files and can fail only because the other terminal is silent.
  ASSERT_EQ(ctl({"-d", "127.0.0.1", "backup", "-o", "a.kvb", "--items", "db-items"}).status, 0);
  ASSERT_EQ(ctl({"-d", "127.0.0.1", "export-items", "-o", "a.csv"}).status, 0);
  mkdir(path("web").c_str(), 0755);
  write_file(path("web/index.html"), "<html></html>\n");
  write_file(path("fw.bin"), some_bytes(5000, 4));
  write_file(path("icons_a.jpg"), some_bytes(500, 5));
  struct Case {
    std::vector<std::string> args;
    std::string said;  // the command's closing line
  };
  // Where a command stops depends on its options: a plain backup already fails at the database
  // details, while one with -o gets its first failure at the usage.
  const Case cases[] = {
      {{"backup"}, "Error retrieving database details"},
      {{"backup", "-o", "b.kvb"}, "Error retrieving database usage"},
      {{"restore", "a.kvb", "--yes"}, "Error retrieving database usage"},
      {{"reset", "--yes"}, "Error retrieving database usage"},
      {{"export-items", "-o", "b.csv"}, "Error retrieving database usage"},
      {{"import", "a.csv"}, "Error retrieving database usage"},
      {{"journal", "--list"}, "Failed reading E/J information.."},
      {{"journal"}, "Failed reading E/J information.."},
      {{"erase-journal", "--yes"}, "E/J erase failed"},
      {{"webapp", "web"}, "Update failed"},
      {{"webapp", "web", "--verify"}, "Verify FAILED"},
      {{"firmware", "fw.bin"}, "Fimware update failed.."},
      {{"icons", "icons_a.jpg"}, "Icon update failed"},
      {{"clock"}, "Failed reading the device clock"},
      {{"clock", "--set"}, "Failed updating RTC"},
      {{"set-lan", "127.0.0.9", "255.0.0.0", "127.0.0.1"}, "No terminal at 127.0.0.2 answered the scan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> args = {"-d", "127.0.0.2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Half of the fixture's usual time scale, as each case here has to wait until kavroctl gives
    // up.
    const Ran r = ctl(args, {}, 0.05);
    EXPECT_EQ(r.status, 1) << told(r);
    // Standard output is for results only, so a failed command leaves it empty.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has_line(r.err, c.said)) << r.err;
  }
  // A command that failed before it had any data must not leave an empty or partial file behind.
  EXPECT_FALSE(exists(path("b.kvb")));
  EXPECT_FALSE(exists(path("b.csv")));
}

TEST_F(CtlCommands, QuietTellsNothingButAFailureAndWhatLedToIt) {
  // With skip=3 the second terminal goes silent only after the backup has got under way. With no
  // skip, as in the test above, the run would end before it named a database.
  start({{"--ip", "127.0.0.1", "--no-broadcast"}, {"--ip", "127.0.0.2", "--no-broadcast", "--fault", "any:none:skip=3"}});
  const Ran ok = ctl({"-q", "-d", "127.0.0.1", "backup", "-o", "a.kvb"});
  EXPECT_EQ(ok.status, 0) << told(ok);
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.out, path("a.kvb") + "\n");
  const Ran failed = ctl({"-q", "-d", "127.0.0.2", "backup", "-o", "b.kvb"}, {}, 0.05);
  EXPECT_EQ(failed.status, 1) << told(failed);
  EXPECT_TRUE(has_line(failed.err, "Database: Items")) << "the lines before the failure come with it\n" << failed.err;
  // In an fnmatch pattern [[] stands for one literal opening bracket, the star for any name and
  // the last ] for itself, so the line may name whichever item failed.
  EXPECT_TRUE(has_line_shaped(failed.err, "Error while backing up [[]*]")) << failed.err;
}

}  // namespace
