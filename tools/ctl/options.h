// kavroctl's command line: the options every command shares, each command's own, where they
// may stand (before or after the command), and the usage errors that name the bad word.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "item_keys.h"

struct Invocation {
  std::string command;
  std::vector<std::string> args;  // the command's words after it, in order

  // Shared options.
  std::string device_text;        // as given (or from KAVRO_DEVICE); empty: none
  uint32_t device = 0;            // network order, once device_text was read
  uint16_t device_port = 39205;
  uint16_t local_port = 39204;
  uint32_t broadcast = 0xFFFFFFFFu;
  double time_scale = 1.0;
  bool yes = false;
  bool quiet = false;

  // The commands' own.
  std::string output;             // -o
  bool has_output = false;
  ItemChoice items;               // --items, or all
  bool has_items = false;
  std::string all_dir;            // backup --all
  bool all = false;
  std::vector<uint32_t> terminals;  // backup --all --terminals: these instead of a scan's
  int jobs = 4;
  bool has_jobs = false;
  int separator = 0;              // import: a kCsvSeparator... choice (auto by default)
  bool keep_stats = false;
  bool list = false;              // journal --list
  long from_z = -1, to_z = -1;    // journal --from, --to
  bool verify = false;            // webapp
  bool force = false;             // firmware
  bool set = false;               // clock
  std::string product_id;         // set-lan --product-id: 128 hex digits
};

// What reading the command line came to: run the command, or exit at once with this status
// (0 after --help or --version, 2 after a usage error, told on stderr).
struct Parsed {
  bool run = false;
  int status = 0;
};

Parsed parse_command_line(int argc, char** argv, Invocation* inv);

// A usage error found later (a value only the command can judge): "kavroctl: TEXT" and the
// hint, on stderr; returns 2.
int usage_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The terminal the command talks to, from --device or KAVRO_DEVICE; false after the usage
// error that says what is missing or wrong.
bool need_device(Invocation& inv);
