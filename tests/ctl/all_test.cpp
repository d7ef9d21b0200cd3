// backup --all: every terminal found (or named) backed up at once over the one socket, each
// file the same as that terminal's single backup, a failure or a stop on one telling only
// its own line; and the scan's lines, duplicates marked, that it starts from.
#include <gtest/gtest.h>

#include <map>

#include "ctl_fixture.h"

namespace {

// Device 2 of a three-terminal simulator answers the scan as if it stood at 127.0.0.2,
// with a product ID of its own: two answers give the same address.
std::string duplicate_answer() {
  std::string hex = "7e01" "7f000002" "000000000000";
  for (int b = 0; b < 64; ++b) hex += "ab";
  return "0x3c:raw:" + hex + ":dev=2";
}

// "ADDRESS ok PATH" / "ADDRESS failed TEXT" by address.
std::map<std::string, std::pair<std::string, std::string>> outcomes(const std::string& out) {
  std::map<std::string, std::pair<std::string, std::string>> by;
  for (const std::string& l : lines_of(out)) {
    const size_t a = l.find(' '), b = a == std::string::npos ? a : l.find(' ', a + 1);
    if (b == std::string::npos || l.rfind("127.", 0) != 0) continue;
    const std::string word = l.substr(a + 1, b - a - 1);
    if (word == "ok" || word == "failed") by[l.substr(0, a)] = {word, l.substr(b + 1)};
  }
  return by;
}

class CtlAll : public CtlTest {
 protected:
  // The simulated terminals start alike: an item of its own in each terminal's Items
  // database, so that a reply handed to the wrong terminal's backup shows in its file.
  void make_distinct(const std::string& ip, int k) {
    const std::string csv = path("item-" + ip + ".csv");
    FILE* f = fopen(csv.c_str(), "w");
    fprintf(f, "Code;Description;Price-1\n%d;Terminal %s;%d.50\n", 9000 + k, ip.c_str(), k);
    fclose(f);
    const Ran r = ctl({"-d", ip, "import", csv, "--keep-stats"});
    ASSERT_EQ(r.status, 0) << told(r);
  }
};

TEST_F(CtlAll, ScanListsEveryAnswerAndMarksTheAddressesGivenTwice) {
  start({{"--ip", "127.0.0.2", "--devices", "3", "--fault", duplicate_answer()}});
  const Ran r = ctl({"scan"});
  ASSERT_EQ(r.status, 0) << told(r);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  std::map<std::string, int> seen;
  for (const std::string& l : lines) {
    const std::vector<std::string> parts = split(l, ' ');
    ASSERT_TRUE(parts.size() == 2 || (parts.size() == 3 && parts[2] == "DUP")) << l;
    ASSERT_TRUE(shaped(parts[0], "127.0.0.[0-9]")) << l;
    EXPECT_EQ(parts[1].size(), 128u) << l;
    EXPECT_EQ(parts[1].find_first_not_of("0123456789ABCDEF"), std::string::npos) << l;
    ++seen[parts[0]];
    EXPECT_EQ(parts.size() == 3, parts[0] == "127.0.0.2") << l;
  }
  EXPECT_EQ(seen, (std::map<std::string, int>{{"127.0.0.2", 2}, {"127.0.0.3", 1}}));
  std::string own;
  for (int b = 0; b < 64; ++b) own += "AB";
  EXPECT_NE(r.out.find("127.0.0.2 " + own + " DUP"), std::string::npos)
      << "the second answer's own product ID";
  EXPECT_TRUE(has_line(r.err, "mp_scan: 3 devices responded")) << r.err;
}

TEST_F(CtlAll, EveryTerminalFoundIsBackedUpOnceIntoItsOwnFolder) {
  start({{"--ip", "127.0.0.2", "--devices", "3", "--fault", duplicate_answer()}});
  make_distinct("127.0.0.2", 2);
  make_distinct("127.0.0.3", 3);
  const Ran r = ctl({"backup", "--all", "nightly", "--jobs", "3"});
  ASSERT_EQ(r.status, 0) << told(r);
  const auto by = outcomes(r.out);
  ASSERT_EQ(lines_of(r.out).size(), 2u) << "127.0.0.2 once, though two answers named it\n" << r.out;
  for (const char* ip : {"127.0.0.2", "127.0.0.3"}) {
    SCOPED_TRACE(ip);
    ASSERT_EQ(by.count(ip), 1u) << r.out;
    EXPECT_EQ(by.at(ip).first, "ok");
    const std::string file = by.at(ip).second;
    EXPECT_TRUE(shaped(file, dir_ + "/nightly/" + ip + "/Kavro_Hosp_*_backup_[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9].kvb")) << file;
    const Ran single = ctl({"-d", ip, "backup", "-o", path(std::string("single-") + ip + ".kvb")});
    ASSERT_EQ(single.status, 0) << told(single);
    EXPECT_TRUE(read_file(file) == read_file(path(std::string("single-") + ip + ".kvb")));
  }
  EXPECT_NE(read_file(by.at("127.0.0.2").second), read_file(by.at("127.0.0.3").second));
  // Each run's lines name their terminal.
  EXPECT_TRUE(has_line(r.err, "127.0.0.3: Backup completed successfully")) << r.err;
}

TEST_F(CtlAll, NamedTerminalsInProcessesOfTheirOwnAreBackedUpAtOnceAndAFailureStopsOnlyItsOwn) {
  // One kavro-sim each; they share the device port, so only one of them can answer
  // broadcasts: the terminals are named instead of scanned.
  start({{"--ip", "127.0.0.2", "--no-broadcast"},
         {"--ip", "127.0.0.3", "--no-broadcast", "--fault", "any:none:skip=60"},
         {"--ip", "127.0.0.4", "--no-broadcast"},
         {"--ip", "127.0.0.5", "--no-broadcast", "--latency", "1"}});
  for (int k : {2, 4, 5}) make_distinct("127.0.0." + std::to_string(k), k);
  const Ran r = ctl({"backup", "--all", "out", "--terminals", "127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5", "--jobs",
                     "4"},
                    {}, 0.05);
  EXPECT_EQ(r.status, 1) << told(r);
  const auto by = outcomes(r.out);
  ASSERT_EQ(by.size(), 4u) << r.out;
  EXPECT_EQ(lines_of(r.out)[1].rfind("127.0.0.3 failed Error while backing up [", 0), 0u) << r.out;
  EXPECT_FALSE(exists(path("out/127.0.0.3"))) << "a failed backup leaves nothing";
  for (const char* ip : {"127.0.0.2", "127.0.0.4", "127.0.0.5"}) {
    SCOPED_TRACE(ip);
    ASSERT_EQ(by.at(ip).first, "ok") << r.out;
    const std::string single = path(std::string("single-") + ip + ".kvb");
    ASSERT_EQ(ctl({"-d", ip, "backup", "-o", single}).status, 0);
    EXPECT_TRUE(read_file(by.at(ip).second) == read_file(single));
  }
  EXPECT_NE(read_file(by.at("127.0.0.2").second), read_file(by.at("127.0.0.4").second));
  EXPECT_NE(read_file(by.at("127.0.0.4").second), read_file(by.at("127.0.0.5").second));
  // The lines come in the order the terminals were given, whichever finished first.
  const std::vector<std::string> lines = lines_of(r.out);
  for (size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k].substr(0, 10), "127.0.0." + std::to_string(k + 2) + " ");
}

TEST_F(CtlAll, AStopSignalEndsEveryRunAfterItsItemAndEachKeepsWhatItFinished) {
  start({{"--ip", "127.0.0.2", "--devices", "2", "--latency", "2"}});
  RunOptions o;
  o.stop_after = "127.0.0.2: Stats: Items\n";
  const Ran r = ctl({"backup", "--all", "out"}, o);
  EXPECT_EQ(r.status, 130) << told(r);
  const auto by = outcomes(r.out);
  ASSERT_EQ(by.size(), 2u) << r.out;
  for (const char* ip : {"127.0.0.2", "127.0.0.3"}) {
    SCOPED_TRACE(ip);
    EXPECT_EQ(by.at(ip), (std::pair<std::string, std::string>{"failed", "Backup operation canceled"}));
    EXPECT_TRUE(has_line_shaped(r.err, std::string(ip) + ": Partial backup kept as " + dir_ + "/out/" + ip +
                                           "/Kavro_Hosp_*_backup_[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9] (partial).kvb"))
        << r.err;
  }
  EXPECT_TRUE(has_line(r.err, "127.0.0.2: Cancel pressed: stopping after Stats: Items")) << r.err;
}

TEST_F(CtlAll, NoTerminalFoundIsAFailure) {
  start({{"--ip", "127.0.0.2", "--no-broadcast"}});
  const Ran r = ctl({"backup", "--all", "out"});
  EXPECT_EQ(r.status, 1) << told(r);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(has_line(r.err, "No terminal answered the scan; nothing was backed up")) << r.err;
}

}  // namespace
