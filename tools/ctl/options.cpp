// The command line read in one pass: shared options anywhere, the first other word as the
// command, its own options anywhere after or before it, then each checked against the
// command it was given to.
#include "options.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/csv.h"
#include "formats/ipv4.h"

#ifndef KAVRO_VERSION
#define KAVRO_VERSION "0"
#endif

namespace {

struct CommandForm {
  const char* name;
  int min_args, max_args;  // max -1: any number
  const char* args;        // how the help and the errors name them
  const char* options;     // the command's own options, each with a blank after it
};

// main.cpp's kRuns must hold the same names: a command found here but not there passes the parse,
// runs nothing and ends with status 2 and no message. Commands that read inv.args by index rely on
// the minimum given here.
constexpr CommandForm kCommands[] = {
    {"scan", 0, 0, "", ""},
    {"backup", 0, 0, "", "-o --items --all --jobs --terminals "},
    {"restore", 1, 1, "FILE", "--items "},
    {"reset", 0, 0, "", "--items "},
    {"items", 0, 1, "[FILE]", ""},
    {"export-items", 0, 1, "[FILE]", "-o "},
    {"import", 1, 1, "CSV", "--separator --keep-stats "},
    {"journal", 0, 0, "", "--list --from --to -o "},
    {"erase-journal", 0, 0, "", ""},
    {"webapp", 1, 1, "FOLDER", "--verify "},
    {"firmware", 1, 1, "FILE", "--force "},
    {"icons", 1, -1, "FILE...", ""},
    {"set-lan", 3, 3, "NEW_ADDRESS MASK GATEWAY", "--product-id "},
    {"clock", 0, 0, "", "--set "},
};

struct OptionForm {
  const char* name;  // the long name, or the short one where it has no long one
  char short_name;
  bool value;
  bool shared;
};

// Each entry needs its branch in apply(), where a name without one falls through and is accepted
// without effect. An option that is not shared must also stand in the options of a command in
// kCommands, or every command refuses it.
constexpr OptionForm kOptions[] = {
    {"--device", 'd', true, true},     {"--device-port", 0, true, true}, {"--local-port", 0, true, true},
    {"--broadcast", 0, true, true},    {"--yes", 'y', false, true},      {"--quiet", 'q', false, true},
    {"--time-scale", 0, true, true},   {"-o", 'o', true, false},         {"--items", 0, true, false},
    {"--all", 0, true, false},         {"--jobs", 0, true, false},       {"--separator", 0, true, false},
    {"--keep-stats", 0, false, false}, {"--list", 0, false, false},      {"--from", 0, true, false},
    {"--to", 0, true, false},          {"--verify", 0, false, false},    {"--force", 0, false, false},
    {"--set", 0, false, false},        {"--product-id", 0, true, false}, {"--terminals", 0, true, false},
};

// Written by hand and not made from the tables: a change to kCommands, kOptions or a default has
// to be repeated here.
constexpr const char kHelp[] =
    "Usage: kavroctl [OPTIONS] COMMAND [ARGS...]\n"
    "KavroTool from the command line: the window's operations on a Kavro terminal.\n"
    "\n"
    "Options (before or after the command):\n"
    "  -d, --device ADDR   the terminal (default $KAVRO_DEVICE)\n"
    "  --device-port N     the UDP port terminals listen on (default 39205)\n"
    "  --local-port N      the UDP port the tool binds, 0 for any free one (default 39204)\n"
    "  --broadcast ADDR    where the scan and the LAN configuration go (default 255.255.255.255)\n"
    "  -y, --yes           answer Yes to every question\n"
    "  -q, --quiet         only failures on stderr\n"
    "  --time-scale F      multiply the transport's fixed waits by F (default 1)\n"
    "  --help, --version   print this help or the version and exit\n"
    "\n"
    "Commands:\n"
    "  scan                                   the terminals on the LAN: ADDRESS PRODUCT_ID [DUP]\n"
    "  backup [-o FILE] [--items LIST]        back up the terminal; prints the file written\n"
    "  backup --all DIR [--items LIST] [--jobs N]\n"
    "                                         back up every terminal found into DIR/ADDRESS/NAME\n"
    "                                         (--terminals A,B,...: these instead of a scan's)\n"
    "  restore FILE [--items LIST]            restore a backup onto the terminal, after Yes\n"
    "  reset [--items LIST]                   reset statistics (all, or statistics keys), after Yes\n"
    "  items [FILE]                           the item keys, or what a backup file holds\n"
    "  export-items [-o CSV] [FILE]           the Items database as CSV (-o - for stdout)\n"
    "  import CSV [--separator auto|semicolon|comma|tab] [--keep-stats]\n"
    "                                         import the Items database from CSV\n"
    "  journal --list                         the Z reports of the electronic journal\n"
    "  journal [--from Z] [--to Z] [-o FILE]  download journal lines of a range of Z reports\n"
    "  erase-journal                          erase the electronic journal, after Yes\n"
    "  webapp FOLDER [--verify]               update the web application (or compare it)\n"
    "  firmware FILE [--force]                store a firmware image (and have it taken)\n"
    "  icons FILE...                          upload icons into the web application\n"
    "  set-lan NEW_ADDRESS MASK GATEWAY [--product-id HEX]\n"
    "                                         give the terminal at --device new LAN settings\n"
    "  clock [--set]                          the terminal's clock (--set: to this PC's time first)\n"
    "\n"
    "LIST: comma-separated item keys (kavroctl items) and the groups all, databases, stats,\n"
    "settings. Exit status: 0 done, 1 failed or refused, 2 usage error, 130 stopped.\n"
    "With KAVRO_LOOPBACK_ONLY=1 nothing is sent outside 127.0.0.0/8.\n";

// Shared by usage() and usage_error(), which own the va_list: they start it and end it. The
// message goes to stderr, so stdout is left to the results.
void vusage(const char* fmt, va_list ap) {
  fputs("kavroctl: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputs("\nTry 'kavroctl --help'.\n", stderr);
}

Parsed usage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
Parsed usage(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vusage(fmt, ap);
  va_end(ap);
  return Parsed{false, 2};
}

const OptionForm* find_option(const char* word) {
  for (const OptionForm& o : kOptions) {
    if (strcmp(word, o.name) == 0) return &o;
    // A short option is exactly a dash and one letter, so -yq and -ofile are not recognised. The
    // test that word[1] is not zero keeps a lone dash from matching the entries whose short_name
    // is 0.
    if (word[0] == '-' && word[1] && word[1] == o.short_name && !word[2]) return &o;
  }
  return nullptr;
}

const CommandForm* find_command(const std::string& word) {
  for (const CommandForm& c : kCommands)
    if (word == c.name) return &c;
  return nullptr;
}

// The blank after the name closes the match, so a name that is only the beginning of a longer one
// is not found in its place. The last option of each list needs its blank too.
bool takes(const CommandForm& c, const OptionForm& o) {
  const std::string list = c.options;
  return list.find(std::string(o.name) + " ") != std::string::npos;
}

// strtol reads an empty text as 0 with nothing left over, hence the first test. "12x" leaves end
// at the x and is refused; an overflowing number comes back as LONG_MAX or LONG_MIN, outside the
// ranges asked for here. out is written only on success.
bool read_long(const std::string& text, long low, long high, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = strtol(text.c_str(), &end, 10);
  if (*end || v < low || v > high) return false;
  *out = v;
  return true;
}

// The device field's own rules and messages: at most 17 characters in the classic notation.
const char* address_refusal(const std::string& text) {
  uint32_t address;
  if (text.empty()) return "No device IP specified";
  if (text.size() > 17 || !ipv4_parse(text.c_str(), &address)) return "Invalid IP address specified";
  return nullptr;
}

// One option as the first pass found it, held back until the command and its arguments have been
// checked. option points into kOptions, which lasts for the whole run.
struct Given {
  const OptionForm* option;
  std::string word;  // as typed, for the messages
  std::string value;
};

// Applies one option; a Parsed with run false when its value is refused.
Parsed apply(const Given& g, Invocation* inv) {
  const std::string& n = g.option->name;
  const std::string& v = g.value;
  const char* w = g.word.c_str();
  long number;
  if (n == "--device") {
    if (const char* why = address_refusal(v)) return usage("%s %s: %s", w, v.c_str(), why);
    // Kept as text: need_device() turns it into inv->device when a command asks for it.
    inv->device_text = v;
  } else if (n == "--device-port" || n == "--local-port") {
    // Port 0 lets the system choose a free local port, but cannot be a terminal's.
    const long low = n == "--local-port" ? 0 : 1;
    if (!read_long(v, low, 65535, &number)) return usage("%s %s: not a port from %ld to 65535", w, v.c_str(), low);
    (n == "--device-port" ? inv->device_port : inv->local_port) = static_cast<uint16_t>(number);
  } else if (n == "--broadcast") {
    uint32_t address;
    if (v == "255.255.255.255") address = 0xFFFFFFFFu;
    else if (!ipv4_parse(v.c_str(), &address)) return usage("%s %s: not an IPv4 address", w, v.c_str());
    inv->broadcast = address;
  } else if (n == "--yes") {
    inv->yes = true;
  } else if (n == "--quiet") {
    inv->quiet = true;
  } else if (n == "--time-scale") {
    char* end = nullptr;
    const double f = strtod(v.c_str(), &end);
    // Written as !(f > 0) so that NaN, which strtod accepts, is refused along with zero and the
    // negatives; infinity falls to the upper limit.
    if (v.empty() || *end || !(f > 0) || f > 1000)
      return usage("%s %s: not a positive decimal such as 0.05", w, v.c_str());
    inv->time_scale = f;
  } else if (n == "-o") {
    if (v.empty()) return usage("%s: an empty file name", w);
    inv->output = v;
    inv->has_output = true;
  } else if (n == "--items") {
    std::string why;
    // parse_items starts from an empty choice, so a second --items replaces the first instead of
    // adding to it.
    if (!parse_items(v, &inv->items, &why)) return usage("%s %s: %s", w, v.c_str(), why.c_str());
    inv->has_items = true;
  } else if (n == "--all") {
    if (v.empty()) return usage("%s: an empty folder name", w);
    inv->all_dir = v;
    inv->all = true;
  } else if (n == "--jobs") {
    if (!read_long(v, 1, 64, &number)) return usage("%s %s: not a number from 1 to 64", w, v.c_str());
    inv->jobs = static_cast<int>(number);
    inv->has_jobs = true;
  } else if (n == "--terminals") {
    size_t start = 0;
    for (;;) {
      const size_t comma = v.find(',', start);
      const std::string one = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // Each piece must be an address, so the empty one in "A,,B" is refused. The ipv4_parse below
      // repeats one that has just succeeded. A second --terminals adds to the list, where the
      // other options with a value keep the last one.
      if (const char* why = address_refusal(one)) return usage("%s %s: %s: %s", w, v.c_str(), one.c_str(), why);
      uint32_t address;
      ipv4_parse(one.c_str(), &address);
      inv->terminals.push_back(address);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (n == "--separator") {
    static const struct {
      const char* name;
      int choice;
    } kSeparators[] = {{"auto", kCsvSeparatorAuto},
                       {"comma", kCsvSeparatorComma},
                       {"semicolon", kCsvSeparatorSemicolon},
                       {"tab", kCsvSeparatorTab}};
    bool found = false;
    for (const auto& s : kSeparators)
      if (v == s.name) {
        inv->separator = s.choice;
        found = true;
      }
    if (!found) return usage("%s %s: not one of auto, semicolon, comma, tab", w, v.c_str());
  } else if (n == "--keep-stats") {
    inv->keep_stats = true;
  } else if (n == "--list") {
    inv->list = true;
  } else if (n == "--from" || n == "--to") {
    // 0 is a valid Z number; a bound not given is told apart by being negative, which the range
    // here keeps out.
    if (!read_long(v, 0, 65535, &number)) return usage("%s %s: not a Z number from 0 to 65535", w, v.c_str());
    (n == "--from" ? inv->from_z : inv->to_z) = number;
  } else if (n == "--verify") {
    inv->verify = true;
  } else if (n == "--force") {
    inv->force = true;
  } else if (n == "--set") {
    inv->set = true;
  } else if (n == "--product-id") {
    bool hex = v.size() == 128;
    for (char c : v) hex = hex && isxdigit(static_cast<unsigned char>(c));
    if (!hex) return usage("%s %s: not 128 hex digits", w, v.c_str());
    inv->product_id = v;
  }
  return Parsed{true, 0};
}

// Options that go only together, or not at all.
Parsed check_combinations(const Invocation& inv) {
  // Checked after every option has been applied, so their order on the command line does not
  // matter.
  if (inv.command == "backup") {
    if (inv.all && inv.has_output) return usage("-o: backup --all names its files itself (DIR/ADDRESS/NAME)");
    if (inv.has_jobs && !inv.all) return usage("--jobs: goes with backup --all DIR");
    if (!inv.terminals.empty() && !inv.all) return usage("--terminals: goes with backup --all DIR");
  }
  if (inv.command == "journal" && inv.list) {
    if (inv.has_output) return usage("-o: journal --list prints the reports; it writes no file");
    if (inv.from_z >= 0) return usage("--from: journal --list lists every report");
    if (inv.to_z >= 0) return usage("--to: journal --list lists every report");
  }
  // Equal bounds are a range of one Z number: 5 to 5 passes, 7 to 5 does not. With only one bound
  // there is nothing to compare.
  if (inv.command == "journal" && inv.from_z >= 0 && inv.to_z >= 0 && inv.from_z > inv.to_z)
    return usage("--from %ld --to %ld: Invalid range", inv.from_z, inv.to_z);
  return Parsed{true, 0};
}

}  // namespace

int usage_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vusage(fmt, ap);
  va_end(ap);
  return 2;
}

Parsed parse_command_line(int argc, char** argv, Invocation* inv) {
  // --help and --version win wherever they stand.
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    // A pass of its own over the raw words, up to "--": it wins over an error elsewhere and even
    // over a word that would be an option's value, as in -o --help.
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kHelp, stdout);
      return Parsed{false, 0};
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("kavroctl %s\n", KAVRO_VERSION);
      return Parsed{false, 0};
    }
  }

  // Options are collected first and applied later, since whether one is allowed depends on a
  // command that may come after it.
  std::vector<Given> given;
  bool words_only = false;
  bool has_command = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (!words_only && word == "--") {
      words_only = true;
      continue;
    }
    // A lone dash counts as a word, and after the first "--" so does everything, which lets a file
    // name begin with a dash.
    if (words_only || word.size() < 2 || word[0] != '-') {
      if (!has_command) {
        if (!find_command(word)) return usage("unknown command %s", word.c_str());
        inv->command = word;
        has_command = true;
      } else {
        inv->args.push_back(word);
      }
      continue;
    }
    std::string name = word, value;
    bool inline_value = false;
    const size_t eq = word.find('=');
    // Only long options split, at the first equals sign: --items=stats gives --items and stats,
    // while -o=x is looked up whole and is unknown.
    if (word.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = word.substr(0, eq);
      value = word.substr(eq + 1);
      inline_value = true;
    }
    const OptionForm* o = find_option(name.c_str());
    if (!o) return usage("unknown option %s", name.c_str());
    if (!o->value && inline_value) return usage("%s takes no value", name.c_str());
    if (o->value && !inline_value) {
      if (i + 1 >= argc) return usage("%s needs a value", name.c_str());
      // The next word is taken whatever it looks like, so "-o -" gets its dash; ++i keeps the loop
      // from reading it again.
      value = argv[++i];
    }
    given.push_back(Given{o, name, value});
  }
  if (!has_command) return usage("no command given");

  const CommandForm& c = *find_command(inv->command);
  for (const Given& g : given)
    if (!g.option->shared && !takes(c, *g.option))
      return usage("%s does not take %s", c.name, g.word.c_str());
  const int n = static_cast<int>(inv->args.size());
  if (n < c.min_args) return usage("%s needs %s", c.name, c.args);
  if (c.max_args >= 0 && n > c.max_args) return usage("%s: unexpected argument %s", c.name, inv->args[c.max_args].c_str());

  // Read before the options are applied, so --device overrides it. It is not checked here:
  // need_device() does that, and a command that needs no terminal runs even with a bad value.
  if (const char* env = getenv("KAVRO_DEVICE")) inv->device_text = env;
  for (const Given& g : given) {
    const Parsed p = apply(g, inv);
    if (!p.run) return p;
  }
  std::string ignored;
  // No --items means all, put through parse_items so that the everything flag is set as well as
  // the items. has_items stays false, which tells this from a typed "all".
  if (!inv->has_items) parse_items("all", &inv->items, &ignored);
  return check_combinations(*inv);
}

// Called by the commands themselves, as some can do without a terminal. On false the message is
// already out and the caller returns 2; on true inv.device is set.
bool need_device(Invocation& inv) {
  if (inv.device_text.empty()) {
    usage_error("%s: no terminal given: -d ADDR, or KAVRO_DEVICE in the environment", inv.command.c_str());
    return false;
  }
  // A --device value was already checked in apply(), so what fails here came from the environment,
  // which is why the message names KAVRO_DEVICE.
  if (const char* why = address_refusal(inv.device_text)) {
    usage_error("KAVRO_DEVICE=%s: %s", inv.device_text.c_str(), why);
    return false;
  }
  ipv4_parse(inv.device_text.c_str(), &inv.device);
  return true;
}
