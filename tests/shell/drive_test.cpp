// kavrotool-drive as scenario scripts use it: the transcript of a short session,
// the exit codes, and a start without the Welcome picture.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/drive_run.h"
#include "resources/kavrotool_ids.h"
#include "resources/lan_ids.h"

namespace {

// Scripts and transcripts write control ids as numbers.
const std::string kToolList = std::to_string(MainId::tool_list);
const std::string kIpField = std::to_string(MainId::device_ip);
const std::string kUpdate = std::to_string(LanId::update);
const std::string kScan = std::to_string(LanId::scan);

// mkdtemp writes the final name over the X characters, so the template has to be a writable array
// and not a pointer to a literal. The returned string copies it before the array goes away. The
// result is empty if no directory could be made.
std::string temp_dir() {
  char tmpl[] = "/tmp/kavro-drive-XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "";
}

Transcript drive(const std::string& dir, const std::string& script, const std::string& options = "") {
  return run_driver(dir, script, options);
}

// Gives the driver a fresh folder with copies of both pictures. Tests that want a start without
// them use temp_dir() directly.
std::string with_pictures() {
  std::string dir = temp_dir();
  for (const char* f : {"logo.bmp", "kavro.bmp"})
    std::ofstream(dir + "/" + f, std::ios::binary)
        << std::ifstream(std::string(KAVRO_ASSETS "/") + f, std::ios::binary).rdbuf();
  return dir;
}

// Keeps transcript order. Searching backwards from position 0 can match only at the start of a
// line, so the prefix "echo: " does not pick up the "> echo" line of the same command.
std::vector<std::string> lines_starting(const Transcript& run, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : run.lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

TEST(Drive, TranscriptOfASession) {
  std::string dir = with_pictures();
  // The script's comment and blank line leave no trace in the transcript, which is why "> page 1"
  // directly follows the start-up log line below.
  Transcript run = drive(dir,
                  "# switch, type, dump and take a shot\n"
                  "\n"
                  "page 1\n"
                  "click page " + kUpdate + "\n"
                  "echo two  spaces\ttab\n"
                  "type main " + kIpField + " 127.0.0.1\n"
                  "dump main\n"
                  "shot " + dir + "/window.png\n"
                  "focus main " + kToolList + " 0\n"
                  "dump page\n"
                  "close\n"
                  "echo never\n");
  EXPECT_EQ(run.status, 0);
  // A command is written after "> " as it stands, then come its results. Results escape tabs and
  // line breaks, so the tab in the echo command is raw in one line and \t in the next, and a
  // multi-line text still fills one line.
  std::vector<std::string> expected_head = {
      "log: Ready",
      "> page 1",
      "> click page " + kUpdate,
      "ignored: page " + kUpdate,  // the Update button is disabled until a device is chosen
      "> echo two  spaces\ttab",
      "echo: two  spaces\\ttab",
      "> type main " + kIpField + " 127.0.0.1",
      "> dump main",
      "ctl " + kToolList + " list enabled=1 visible=1 checked=0 text=",
      "col: Tool",
      "col: Description",
      "row 0: Welcome\\tIntro & version information",
  };
  // Has to stop the test on failure, because the loop indexes run.lines up to the expected length.
  ASSERT_GE(run.lines.size(), expected_head.size());
  for (size_t i = 0; i < expected_head.size(); ++i) EXPECT_EQ(run.lines[i], expected_head[i]) << i;
  // The rest of the dumps is checked by presence, not position, so these lines may move within the
  // transcript.
  auto has = [&](const std::string& l) { return std::find(run.lines.begin(), run.lines.end(), l) != run.lines.end(); };
  // The main window was dumped while page 1 was shown, before the focus command went back to row
  // 0.
  EXPECT_TRUE(has("sel: 1"));
  EXPECT_TRUE(has("ctl " + kIpField + " edit enabled=1 visible=1 checked=0 text=127.0.0.1"));
  EXPECT_TRUE(has("ctl - static enabled=1 visible=1 checked=0 text=Device IP"));
  EXPECT_TRUE(has("ctl - static enabled=1 visible=1 checked=0 text=Welcome to Kavro Tool\\r\\nVersion: v1.14H"))
      << "after the focus move the Welcome page is the page shown";
  EXPECT_EQ(run.lines[run.lines.size() - 2], "> close");
  EXPECT_EQ(run.lines.back(), "exit: 0");
  EXPECT_FALSE(has("> echo never")) << "nothing runs after the window closed";

  std::ifstream png(dir + "/window.png", std::ios::binary);
  // A PNG file starts with the byte 0x89 followed by "PNG", hence the offset of 1 below. The zero
  // fill makes a missing file fail the comparison instead of reading undefined bytes.
  char magic[8] = {};
  png.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

TEST(Drive, FailStopsTheScriptWithExitCodeTwo) {
  std::string dir = with_pictures();
  Transcript run = drive(dir, "click nowhere 5\necho not reached\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(lines_starting(run, "fail: ").size(), 1u);
  EXPECT_EQ(lines_starting(run, "echo: ").size(), 0u);
  EXPECT_EQ(run.lines.back(), "exit: 2");
  // An unknown control and an unknown command both end the run with 2. A click on a disabled
  // control is different: the session above reports it as ignored and still exits with 0.
  run = drive(dir, "click main 4242\n");
  EXPECT_EQ(run.status, 2);
  run = drive(dir, "frobnicate\n");
  EXPECT_EQ(run.status, 2);
}

TEST(Drive, ConfinementBlocksTheDefaultAddress) {
  // The default device address is outside loopback: nothing is sent, the try times out.
  std::string dir = with_pictures();
  // The triggers are registered before the scan starts. Their text may match anywhere in a line:
  // "devices responded" and "mp_scan:" both occur in "mp_scan: 0 devices responded".
  Transcript run = drive(dir,
                         "when devices responded => echo first\n"
                         "when mp_scan: => echo second\n"
                         "when never written => echo never\n"
                         "page 1\nclick page " + kScan + "\n",
                         "--time-scale 0.01");
  EXPECT_EQ(run.status, 0);
  // Both triggers that match the scan's last line fire right after it, inside the scan.
  auto at = std::find(run.lines.begin(), run.lines.end(), "log: mp_scan: 0 devices responded");
  ASSERT_NE(at, run.lines.end());
  // The checks below read at[1] to at[5], so six lines must exist from the match onwards.
  ASSERT_GE(run.lines.end() - at, 6);
  // Triggers matching the same line run in the order they were registered, and both finish before
  // the busy window is hidden.
  EXPECT_EQ(at[1], "> echo first");
  EXPECT_EQ(at[2], "echo: first");
  EXPECT_EQ(at[3], "> echo second");
  EXPECT_EQ(at[4], "echo: second");
  EXPECT_EQ(at[5], "busy: hide");
  EXPECT_EQ(lines_starting(run, "echo: never").size(), 0u);
  std::vector<std::string> blocked = lines_starting(run, "blocked: ");
  ASSERT_EQ(blocked.size(), 8u) << "one per sweep of the scan";
  EXPECT_EQ(blocked[0], "blocked: 255.255.255.255");
  EXPECT_EQ(lines_starting(run, "log: mp_scan: 0 devices responded").size(), 1u);
}

TEST(Drive, WithoutTheWelcomePictureThePageShowsItsTexts) {
  std::string dir = temp_dir();
  Transcript run = drive(dir, "dump page\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(lines_starting(run, "log: lasterr=").size(), 2u) << "logo.bmp and kavro.bmp are both missing";
  EXPECT_EQ(lines_starting(run, "ctl - static enabled=1 visible=1 checked=0 text=Welcome to Kavro Tool").size(), 1u);
}

}  // namespace

namespace {

// A status of -1 means that the driver could not be started or did not exit normally, so it can't
// be mistaken for an exit code.
struct Output {
  std::string out, err;
  int status = -1;
};

// Runs the driver with `options` and an empty script, keeping stdout and stderr apart.
Output drive_options(const std::string& dir, const std::string& options) {
  const std::string err_path = dir + "/stderr.txt";
  // The options are not quoted, so the shell splits "--local-port 70000" into two arguments. The
  // error path is absolute and therefore unaffected by the cd, and /dev/null supplies the empty
  // script.
  const std::string cmd = "cd " + dir + " && " KAVRO_BINARY_DIR "/tools/drive/kavrotool-drive " + options +
                          " </dev/null 2>" + err_path;
  Output o;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  // pclose waits for the command to end, so the stderr file is complete before it is read below.
  int st = pclose(p);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(err_path);
  o.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return o;
}

// The name becomes part of the generated test name, so it must be unique and use only characters
// that GoogleTest accepts there. The first line is compared in full.
struct OptionCase {
  const char* name;
  const char* options;
  const char* first_line;  // of stderr
};

class DriveOptionErrors : public testing::TestWithParam<OptionCase> {};

TEST_P(DriveOptionErrors, NameTheOptionAndTheValueAndExitWithTwo) {
  // One folder serves all cases run in the same process; each run overwrites stderr.txt.
  static const std::string dir = temp_dir();
  Output o = drive_options(dir, GetParam().options);
  EXPECT_EQ(o.status, 2);
  // Only the first line is compared exactly; the usage text that follows may change. If there is
  // no line break, find returns npos and substr yields the whole output.
  EXPECT_EQ(o.err.substr(0, o.err.find('\n')), GetParam().first_line);
  EXPECT_NE(o.err.find("usage: kavrotool-drive"), std::string::npos);
  EXPECT_EQ(o.out, "") << "nothing ran";
}

// The port cases lie on both sides of the range, with 0 below 1 and 70000 above 65535, while 39x
// shows that digits followed by other characters are refused, not cut to 39.
INSTANTIATE_TEST_SUITE_P(
    Table, DriveOptionErrors,
    testing::Values(
        OptionCase{"PortTooLarge", "--local-port 70000", "kavrotool-drive: --local-port: 70000 is not a port from 1 to 65535"},
        OptionCase{"PortZero", "--device-port 0", "kavrotool-drive: --device-port: 0 is not a port from 1 to 65535"},
        OptionCase{"PortNotANumber", "--local-port 39x", "kavrotool-drive: --local-port: 39x is not a port from 1 to 65535"},
        OptionCase{"MissingValue", "--time-scale", "kavrotool-drive: --time-scale needs a value"},
        OptionCase{"NegativeScale", "--time-scale -1", "kavrotool-drive: --time-scale: -1 is not a positive decimal such as 0.05"},
        OptionCase{"BadBroadcast", "--broadcast 1.2.3.4.5", "kavrotool-drive: --broadcast: 1.2.3.4.5 is not an IPv4 address"},
        OptionCase{"UnknownOption", "--fast", "kavrotool-drive: --fast is not an option (see --help)"},
        OptionCase{"TwoScripts", "a.txt b.txt", "kavrotool-drive: b.txt is a second script; give one"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// The line break and two spaces before the name require the option to begin its own line; the
// space after it stops a longer option name from matching.
TEST(Drive, HelpDescribesEveryOptionOnALineOfItsOwn) {
  Output o = drive_options(temp_dir(), "--help");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  for (const char* option : {"--local-port N ", "--device-port N ", "--broadcast ADDR ", "--allow-network ",
                             "--time-scale F ", "--help "})
    EXPECT_NE(o.out.find(std::string("\n  ") + option), std::string::npos) << option;
}

}  // namespace
