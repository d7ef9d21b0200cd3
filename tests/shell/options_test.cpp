// The program's command line: the start address of the Device IP field, --help,
// --version and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/options.h"

namespace {

// Calls shell_options with a made-up argument list, catches what it prints in memory, and compares
// the result, both texts and the start address left behind. run_options packs one such call into a
// single value that the two tests inspect. The table covers addresses that are taken over or
// refused while the program still starts; the other test covers the arguments that end it. The
// start address outlives a call, so each table case first sets it to 192.168.1.180.
struct OptionsRun {
  StartOptions result;
  std::string out, err;
};

OptionsRun run_options(std::vector<std::string> args) {
  // The program name goes in before any pointer is taken, because inserting moves the strings and
  // would leave argv pointing at old text.
  args.insert(args.begin(), "kavrotool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  char *out_buf = nullptr, *err_buf = nullptr;
  size_t out_len = 0, err_len = 0;
  FILE* out = open_memstream(&out_buf, &out_len);
  FILE* err = open_memstream(&err_buf, &err_len);
  OptionsRun r{shell_options(static_cast<int>(argv.size()), argv.data(), out, err), {}, {}};
  // A memory stream sets its buffer and length only on a flush or close, so both are closed before
  // the texts are read. The buffers then belong to the caller, hence free below.
  fclose(out);
  fclose(err);
  r.out.assign(out_buf, out_len);
  r.err.assign(err_buf, err_len);
  free(out_buf);
  free(err_buf);
  return r;
}

struct AddressCase {
  const char* name;
  std::vector<std::string> args;
  const char* start;        // the field's text afterwards
  const char* err_part;     // in the report, or "" for none
};

class DeviceIpOption : public testing::TestWithParam<AddressCase> {};

TEST_P(DeviceIpOption, StartsWithTheAddressOrReportsAndKeepsTheDefault) {
  run_options({"--device-ip", "192.168.1.180"});  // back to the default before each case
  const AddressCase& c = GetParam();
  OptionsRun r = run_options(c.args);
  // A refused address is no reason to stop: the case with 1.2.3.4.5 also gives run, with the
  // default kept.
  EXPECT_EQ(r.result, StartOptions::run);
  EXPECT_STREQ(shell_start_address(), c.start);
  if (*c.err_part) EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  else EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceIpOption,
    testing::Values(
        AddressCase{"Loopback", {"--device-ip", "127.0.0.1"}, "127.0.0.1", ""},
        AddressCase{"EqualsForm", {"--device-ip=127.0.0.2"}, "127.0.0.2", ""},
        AddressCase{"ClassicShortFormKeptAsTyped", {"--device-ip", "0x7f.1"}, "0x7f.1", ""},
        AddressCase{"ToolkitArgumentsLeftAlone", {"-platform", "offscreen", "--device-ip", "127.0.0.3"}, "127.0.0.3", ""},
        AddressCase{"Broadcast", {"--device-ip", "255.255.255.255"}, "192.168.1.180", "Invalid IP address specified"},
        AddressCase{"FiveParts", {"--device-ip", "1.2.3.4.5"}, "192.168.1.180", "Invalid IP address specified"},
        AddressCase{"LongerThanTheField", {"--device-ip", "127.000000000000000.1"}, "192.168.1.180", "Invalid IP address specified"},
        AddressCase{"Empty", {"--device-ip="}, "192.168.1.180", "No device IP specified"}),
    [](const testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST(ProgramOptions, HelpVersionAndUsageErrors) {
  OptionsRun help = run_options({"--help"});
  EXPECT_EQ(help.result, StartOptions::exit_ok);
  EXPECT_NE(help.out.find("Usage: kavrotool [--device-ip ADDR]"), std::string::npos);
  EXPECT_NE(help.out.find("--version"), std::string::npos);

  OptionsRun version = run_options({"--version"});
  EXPECT_EQ(version.result, StartOptions::exit_ok);
  EXPECT_EQ(version.out.rfind("kavrotool ", 0), 0u) << version.out;

  // With no value at all the call ends in exit_usage, unlike --device-ip= in the table, whose
  // empty value is reported and still runs.
  OptionsRun missing = run_options({"--device-ip"});
  EXPECT_EQ(missing.result, StartOptions::exit_usage);
  EXPECT_NE(missing.err.find("needs an address"), std::string::npos);

  OptionsRun unknown = run_options({"--frobnicate"});
  EXPECT_EQ(unknown.result, StartOptions::exit_usage);
  EXPECT_NE(unknown.err.find("unknown option --frobnicate"), std::string::npos);
}

}  // namespace
