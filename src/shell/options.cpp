// The program's few command-line options, read before the window opens.
#include "shell/options.h"

#include <cstdint>
#include <cstring>

#include "shell/shell.h"

#ifndef KAVRO_VERSION
#define KAVRO_VERSION "0"
#endif

namespace {

constexpr const char* kDefaultAddress = "192.168.1.180";
char g_start_address[18] = "192.168.1.180";  // the field holds at most 17 characters

void usage(FILE* out) {
  fprintf(out,
          "Usage: kavrotool [--device-ip ADDR]\n"
          "Maintenance utility for Kavro point-of-sale terminals on the local network.\n"
          "\n"
          "  --device-ip ADDR  start with ADDR in the Device IP field (default %s)\n"
          "  --version         print the version and exit\n"
          "  --help            print this help and exit\n",
          kDefaultAddress);
}

void take_address(const char* text, FILE* err) {
  uint32_t address;
  const char* why = nullptr;
  // Empty text gets its own message; 18 characters or more are refused before parsing, as they
  // would not fit with the NUL.
  if (!*text) why = "No device IP specified";
  else if (strlen(text) >= sizeof g_start_address || !ipv4_parse(text, &address)) why = "Invalid IP address specified";
  if (why) {
    fprintf(err, "kavrotool: --device-ip %s: %s; starting with %s\n", text, why, kDefaultAddress);
    return;
  }
  // The text is kept as typed; device_ip parses it again when the address is needed.
  snprintf(g_start_address, sizeof g_start_address, "%s", text);
}

}  // namespace

// Arguments are taken left to right and the first that ends the start decides: --help --bogus
// gives exit_ok, --bogus --help gives exit_usage.
StartOptions shell_options(int argc, char** argv, FILE* out, FILE* err) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--help") == 0) {
      usage(out);
      return StartOptions::exit_ok;
    }
    if (strcmp(arg, "--version") == 0) {
      fprintf(out, "kavrotool %s\n", KAVRO_VERSION);
      return StartOptions::exit_ok;
    }
    // The prefix is 12 characters long, so arg + 12 is the value, possibly empty.
    if (strncmp(arg, "--device-ip=", 12) == 0) {
      take_address(arg + 12, err);
    } else if (strcmp(arg, "--device-ip") == 0) {
      if (i + 1 >= argc) {
        fprintf(err, "kavrotool: --device-ip needs an address\n");
        return StartOptions::exit_usage;
      }
      // The next argument is consumed whatever it looks like: --device-ip --help hands --help to
      // take_address, and no help is printed.
      take_address(argv[++i], err);
    } else if (strncmp(arg, "--", 2) == 0) {
      fprintf(err, "kavrotool: unknown option %s (see kavrotool --help)\n", arg);
      return StartOptions::exit_usage;
    }
  }
  return StartOptions::run;
}

// Points into the static buffer, which startup reads after main has run shell_options.
const char* shell_start_address() { return g_start_address; }
