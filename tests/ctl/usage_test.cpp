// What kavroctl refuses before it talks to any terminal: usage errors (exit 2, the bad word
// named, nothing on stdout), damaged backup files (exit 1), and what it prints on its own
// (help, version, the item keys); and the loopback confinement of its datagrams.
#include <gtest/gtest.h>


#include "ctl_fixture.h"

namespace {

// A port nobody listens on: a case that wrongly went on to the device would time out, not
// reach anything.
const std::vector<std::string> kNowhere = {"--device-port", "31099", "--local-port", "0",
                                           "--broadcast",   "127.255.255.255", "--time-scale", "0.05"};

// The kNowhere options come first and args after them, so a row such as --device-port 70000 gives
// the program that option twice, and the tests expect the later one to be judged. env is handed on
// as NAME=VALUE entries; the working directory is /tmp.
Ran run_ctl(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> all = kNowhere;
  all.insert(all.end(), args.begin(), args.end());
  RunOptions o;
  o.env = env;
  o.dir = "/tmp";
  return run_program(kavroctl_path(), all, o);
}

// One command line that must be refused. named is looked for as plain text anywhere in stderr, so
// a row can give only the bad word or a longer piece of the message. env is empty unless a row
// needs a variable, as the KAVRO_DEVICE row does.
struct UsageCase {
  std::vector<std::string> args;
  std::string named;  // what the message must name
  std::vector<std::string> env = {};
};

// Each row is a process of its own, and the checks are EXPECTs, so one wrong row does not hide the
// rows after it.
TEST(CtlUsage, EveryUsageErrorExitsTwoNamingTheBadWord) {
  const UsageCase cases[] = {
      {{}, "no command"},
      {{"bakup"}, "unknown command bakup"},
      {{"scan", "--frobnicate"}, "unknown option --frobnicate"},
      {{"--yes=1", "scan"}, "--yes takes no value"},
      {{"clock", "-d"}, "-d needs a value"},
      {{"-d", "1.2.3.999", "clock"}, "1.2.3.999: Invalid IP address specified"},
      {{"--device", "", "clock"}, "No device IP specified"},
      {{"clock"}, "no terminal given"},
      {{"clock"}, "KAVRO_DEVICE=shop-till: Invalid IP address specified", {"KAVRO_DEVICE=shop-till"}},
      {{"--device-port", "70000", "scan"}, "--device-port 70000"},
      {{"--local-port", "x", "scan"}, "--local-port x"},
      {{"--broadcast", "300.1.1.1", "scan"}, "--broadcast 300.1.1.1"},
      {{"--time-scale", "-1", "scan"}, "--time-scale -1"},
      {{"scan", "--items", "all"}, "scan does not take --items"},
      {{"-d", "127.0.0.1", "backup", "--items", "db-itemz"}, "unknown item db-itemz"},
      {{"-d", "127.0.0.1", "backup", "--items", "db-items,,stats"}, "--items db-items,,stats"},
      {{"-d", "127.0.0.1", "backup", "--items", "headers"}, "--items headers"},
      {{"-d", "127.0.0.1", "backup", "--jobs", "2"}, "--jobs"},
      {{"backup", "--all", "out", "--jobs", "0"}, "--jobs 0"},
      {{"backup", "--all", "out", "-o", "x.kvb"}, "-o"},
      {{"backup", "--all", "out", "--terminals", "127.0.0.2,nowhere"}, "nowhere"},
      {{"restore"}, "restore needs FILE"},
      {{"-d", "127.0.0.1", "clock", "extra"}, "unexpected argument extra"},
      {{"-d", "127.0.0.1", "reset", "--items", "db-items"}, "reset --items db-items"},
      {{"-d", "127.0.0.1", "reset", "--items", "stats-daily-sales"}, "stats-daily-sales"},
      {{"-d", "127.0.0.1", "import", "x.csv", "--separator", "pipe"}, "--separator pipe"},
      {{"-d", "127.0.0.1", "journal", "--list", "-o", "x.txt"}, "-o"},
      {{"-d", "127.0.0.1", "journal", "--from", "9", "--to", "3"}, "--from 9 --to 3: Invalid range"},
      {{"-d", "127.0.0.1", "set-lan", "127.0.0.300", "255.255.255.0", "127.0.0.254"}, "127.0.0.300"},
      {{"-d", "127.0.0.1", "set-lan", "127.0.0.9", "255.255.255.0", "gateway"},
       "gateway: Invalid gateway IP address specified"},
      {{"-d", "127.0.0.1", "set-lan", "127.0.0.9", "255.255.255.0"}, "set-lan needs NEW_ADDRESS MASK GATEWAY"},
      {{"-d", "127.0.0.1", "set-lan", "127.0.0.9", "255.0.0.0", "127.0.0.1", "--product-id", "12"}, "--product-id 12"},
      {{"-d", "127.0.0.1", "icons", "a.jpg", "b.jpg", "a.jpg"}, "File [a.jpg] already in list.."},
  };
  for (const UsageCase& c : cases) {
    // The words of the row are joined for the failure trace, since the loop would otherwise not
    // tell which row failed. The two bare clock rows give the same trace and differ only in env.
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Ran r = run_ctl(c.args, c.env);
    EXPECT_EQ(r.status, 2) << told(r);
    // The program's prefix and the named text are looked for separately, because other words may
    // stand between them.
    EXPECT_NE(r.err.find("kavroctl: "), std::string::npos) << told(r);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << told(r);
    EXPECT_EQ(r.out, "");
    // Nothing was sent: no line of the transport's.
    EXPECT_EQ(r.err.find("mp_request"), std::string::npos) << told(r);
  }
}

// The first run puts the option and its value in two words before the command; the second joins
// them with = and places them after it. Both must succeed although the port is one nobody listens
// on, so items has to answer without a terminal.
TEST(CtlUsage, OptionsMayStandOnEitherSideOfTheCommand) {
  const Ran before = run_ctl({"--device", "127.0.0.1", "--time-scale", "0.05", "items"});
  const Ran after = run_ctl({"items", "--device=127.0.0.1", "-q"});
  EXPECT_EQ(before.status, 0) << told(before);
  EXPECT_EQ(after.status, 0) << told(after);
  EXPECT_EQ(before.out, after.out);
}

// The third command line pairs an unknown option with --help: help must win and exit 0, where
// --bogus without it would be a usage error.
TEST(CtlUsage, HelpAndVersionPrintAndExitZero) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"backup", "--help"}, {"--bogus", "--help"}}) {
    const Ran r = run_ctl(args);
    EXPECT_EQ(r.status, 0) << told(r);
    // rfind with position 0 can match only at the start of the text, so this demands that the
    // usage line is the very first output.
    EXPECT_EQ(r.out.rfind("Usage: kavroctl [OPTIONS] COMMAND [ARGS...]\n", 0), 0u) << told(r);
    for (const char* command : {"scan", "backup --all DIR", "restore FILE", "export-items", "set-lan", "clock"})
      EXPECT_NE(r.out.find(command), std::string::npos) << command;
  }
  const Ran v = run_ctl({"--version"});
  EXPECT_EQ(v.status, 0);
  // KAVRO_VERSION has to be a string literal, because the three pieces are joined by the compiler.
  // The comparison is for the whole output, so an extra line would fail it.
  EXPECT_EQ(v.out, "kavroctl " KAVRO_VERSION "\n");
}

TEST(CtlUsage, ItemsListsTheTwentySixKeysMadeFromThePageNames) {
  const Ran r = run_ctl({"items"});
  ASSERT_EQ(r.status, 0) << told(r);
  const std::vector<std::string> lines = lines_of(r.out);
  // This is an ASSERT because front() and back() below must not be called on an empty list.
  ASSERT_EQ(lines.size(), 26u);
  // Nine of the 26 lines are spelled out in full; the loop further down checks the form of all of
  // them.
  for (const char* line : {"db-items\tDatabase: Items", "db-recipe-options\tDatabase: Recipe options",
                           "db-promo-groups\tDatabase: Promo groups", "stats-items\tStats: Items",
                           "stats-daily-sales\tStats: Daily sales", "settings-configuration\tSettings: Configuration",
                           "settings-devices\tSettings: Devices", "settings-tables\tSettings: Tables",
                           "headers\tDatabase headers"})
    EXPECT_TRUE(has_line(r.out, line)) << line;
  EXPECT_EQ(lines.front(), "db-items\tDatabase: Items");
  EXPECT_EQ(lines.back(), "headers\tDatabase headers");
  for (const std::string& l : lines) {
    const std::vector<std::string> f = split(l, '\t');
    // Exactly one tab per line: the checks below index f[0] and f[1], so a line that splits
    // differently has to end the test here.
    ASSERT_EQ(f.size(), 2u) << l;
    EXPECT_EQ(f[0].find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << l;
    // Hyphens may only stand singly between letters. A key made from a name with a leading,
    // trailing or doubled separator would be caught here.
    EXPECT_TRUE(f[0].front() != '-' && f[0].back() != '-' && f[0].find("--") == std::string::npos) << l;
    EXPECT_TRUE(shaped(f[1], "[A-Z]*")) << l;
  }
}

// Goes round run_ctl on purpose: its kNowhere options set --broadcast to a loopback address, and
// then nothing would be blocked.
TEST(CtlUsage, ASendOutsideLoopbackIsBlockedAndSaid) {
  // The scan's broadcast goes to 255.255.255.255 unless told otherwise.
  RunOptions o;
  o.dir = "/tmp";
  const Ran r = run_program(kavroctl_path(), {"--local-port", "0", "--time-scale", "0.05", "scan"}, o);
  EXPECT_EQ(r.status, 0) << told(r);
  EXPECT_EQ(r.out, "");
  size_t blocked = 0;
  // Each comparison adds 0 or 1, so this counts the lines that are exactly the blocked message. A
  // blocked send does not fail the scan: it still exits 0 and reports 0 devices.
  for (const std::string& l : lines_of(r.err)) blocked += l == "blocked: 255.255.255.255";
  EXPECT_EQ(blocked, 8u) << "one per sweep\n" << r.err;
  EXPECT_TRUE(has_line(r.err, "mp_scan: 0 devices responded")) << r.err;
}

}  // namespace
