// kavro-sim: simulated terminals on loopback addresses for people and scripted sessions.
// Prints "ready" once every socket is bound, serves until SIGINT or SIGTERM, then saves.
#include <arpa/inet.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device.h"
#include "layout.h"
#include "sim.h"

namespace {

// Pairs a fault with its target, because add_fault takes one device at a time; main expands -1
// into one call per device.
struct PlannedFault {
  int device;  // -1: every device
  kavrosim::Fault fault;
};

// The ranges and keywords quoted here are repeated by hand in parse_raw, parse_fault and main, so
// a change to either side must be made in both.
const char kUsage[] =
    "usage: kavro-sim [options]\n"
    "  --ip ADDR         address of the first device, in 127.0.0.0/8 (default 127.0.0.1)\n"
    "  --devices N       number of devices on consecutive addresses (default 1)\n"
    "  --port N          device port (default 39205); other kavro-sim processes may serve\n"
    "                    other addresses on it, and each of them answers the broadcasts\n"
    "  --storage PATH    keep the devices' storage in PATH between runs\n"
    "  --full            the largest terminal: every database and statistics area filled to\n"
    "                    its maxrecs; a backup of everything copies 53,318 blocks in 12,312\n"
    "                    sections (106,639 exchanges, a 27.5 MB file)\n"
    "  --blank           devices without demo content (same catalogue, empty data)\n"
    "  --no-broadcast    do not answer requests sent to 127.255.255.255\n"
    "  --trace           one line on stderr per datagram received and sent\n"
    "  --drop PERCENT    lose each reply with this probability (every device, every command)\n"
    "  --seed N          seed of --drop (default 1)\n"
    "  --latency MS      send every reply MS milliseconds late (a terminal far away)\n"
    "  --fault SPEC      inject a fault; may be repeated (see below)\n"
    "  --loopback PORTS  a loopback cable on these COM ports of every device (1 to 4, e.g. 1,3)\n"
    "  --layout          print the catalogue (of PATH with --storage) and exit\n"
    "  --help            this text\n"
    "\n"
    "SPEC is CMD:KIND[:ARG][:KEY=VALUE...]\n"
    "  CMD   command code (0x43, 67) or 'any'\n"
    "  KIND  none             no answer (the request is swallowed)\n"
    "        zero             status 0 (the command is not carried out)\n"
    "        raw:BYTES        reply with exactly BYTES: hex digits (7e01ff), or short (1 byte),\n"
    "                         long (600 bytes), scan75 (a 75-byte scan answer),\n"
    "                         marker (a 2-byte reply with marker '!')\n"
    "        foreign:ADDR     the reply sent from ADDR (127.x) instead of the device\n"
    "        late:MS          the reply sent MS milliseconds late\n"
    "        dup              the reply sent twice\n"
    "        echo:MS          the device's previous reply at once, the real one MS ms later\n"
    "        drop:PERCENT     each reply lost with this probability\n"
    "  KEYS  dev=N (only device N, from 0; default every device), skip=N (serve N matching\n"
    "        requests first), count=N (apply N times; default until exit), seed=N (drop),\n"
    "        real=1 (foreign: also send the real reply from the device)\n"
    "examples: --fault 0x43:late:2500:count=1   --fault 0x3c:raw:scan75:dev=1\n"
    "          --fault any:none:skip=10\n";

// Succeeds only if the whole text is a number within the inclusive limits; otherwise the output is
// left untouched. Base 0 lets the prefix choose the radix, so 0x43 and 67 are equal and 010 means
// 8. On overflow strtol returns the extreme long value, which is then left to the range check.
bool parse_int(const std::string& text, long low, long high, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 0);
  if (*end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

// Empty fields are kept, so "a::b" gives three parts and an empty text gives one empty part. The
// result therefore has at least one element, and callers can rely on a stray separator showing up
// as an empty field.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool parse_raw(const std::string& arg, std::vector<uint8_t>* raw) {
  raw->clear();
  if (arg == "short") {
    raw->push_back(0x7E);
  } else if (arg == "long") {
    // Longer than the 512-byte datagram limit, with a valid marker and status in front, so that
    // only the length is out of order.
    raw->assign(600, 0);
    (*raw)[0] = 0x7E;
    (*raw)[1] = 1;
  } else if (arg == "scan75") {
    // A proper scan answer has 76 bytes: marker, status and the 74-byte record. This one is a
    // single byte short.
    raw->assign(75, 0);
    (*raw)[0] = 0x7E;
    (*raw)[1] = 1;
  } else if (arg == "marker") {
    *raw = {'!', 1};
  } else {
    if (arg.size() % 2) return false;
    for (size_t i = 0; i < arg.size(); i += 2) {
      long v;
      // Each pair gets a 0x prefix so that parse_int reads it as hexadecimal: "7e01ff" becomes the
      // bytes 0x7E, 0x01 and 0xFF. A pair with a character that is not a hex digit fails the whole
      // argument.
      if (!parse_int("0x" + arg.substr(i, 2), 0, 255, &v)) return false;
      raw->push_back(uint8_t(v));
    }
  }
  return true;
}

// Reads the parts from left to right: command, kind, the argument if the kind takes one, then
// keys. For 0x43:late:2500:count=1 that gives command 67, a delay of 2500 ms and a count of 1. The
// result is built in a local and copied out only at the end, so a refused text leaves the caller's
// fault as it was.
bool parse_fault(const std::string& spec, PlannedFault* out) {
  std::vector<std::string> parts = split(spec, ':');
  if (parts.size() < 2) return false;
  PlannedFault p{-1, {}};
  kavrosim::Fault& f = p.fault;
  long v;
  if (parts[0] == "any") f.command = -1;
  else if (parse_int(parts[0], 0, 255, &v)) f.command = int(v);
  else return false;
  const std::string& kind = parts[1];
  size_t next = 2;
  // Consumes the next part only if it has no '=', so a key is not mistaken for a missing argument:
  // 0x43:late:count=1 is refused. Because it advances next, the key loop below starts right after
  // whatever was taken.
  auto arg = [&](std::string* a) {
    if (next >= parts.size() || parts[next].find('=') != std::string::npos) return false;
    *a = parts[next++];
    return true;
  };
  std::string a;
  if (kind == "none") {
    f.kind = kavrosim::FaultKind::no_answer;
  } else if (kind == "zero") {
    f.kind = kavrosim::FaultKind::status_zero;
  } else if (kind == "dup") {
    f.kind = kavrosim::FaultKind::duplicate;
  } else if (kind == "raw") {
    f.kind = kavrosim::FaultKind::raw_reply;
    if (!arg(&a) || !parse_raw(a, &f.raw)) return false;
  } else if (kind == "foreign") {
    f.kind = kavrosim::FaultKind::foreign_source;
    if (!arg(&f.from)) return false;
  } else if (kind == "echo") {
    f.kind = kavrosim::FaultKind::echo_then_late;
    if (!arg(&a) || !parse_int(a, 0, 600000, &v)) return false;
    f.delay_ms = int(v);
  } else if (kind == "late") {
    f.kind = kavrosim::FaultKind::late_reply;
    if (!arg(&a) || !parse_int(a, 0, 600000, &v)) return false;
    f.delay_ms = int(v);
  } else if (kind == "drop") {
    f.kind = kavrosim::FaultKind::drop_random;
    if (!arg(&a) || !parse_int(a, 0, 100, &v)) return false;
    f.percent = int(v);
  } else {
    return false;
  }
  // Whatever remains must be KEY=VALUE. This also catches an argument given to a kind that takes
  // none, as in 0x43:dup:5, where the 5 has no '='.
  for (; next < parts.size(); next++) {
    size_t eq = parts[next].find('=');
    if (eq == std::string::npos) return false;
    std::string key = parts[next].substr(0, eq), value = parts[next].substr(eq + 1);
    // The limit of 249 matches the largest --devices value of 250. Whether the device really
    // exists is checked in main, once the device count is final. A known key with a bad value
    // matches no later branch and ends in the refusal.
    if (key == "dev" && parse_int(value, 0, 249, &v)) p.device = int(v);
    else if (key == "skip" && parse_int(value, 0, 1L << 30, &v)) f.skip = int(v);
    else if (key == "count" && parse_int(value, -1, 1L << 30, &v)) f.count = int(v);
    else if (key == "seed" && parse_int(value, 0, 0xFFFFFFFFL, &v)) f.seed = uint32_t(v);
    else if (key == "real" && (value == "0" || value == "1")) f.also_real = value == "1";
    else return false;
  }
  *out = p;
  return true;
}

int print_layout(const std::string& storage, bool full) {
  std::vector<uint8_t> c = kavrosim::demo_catalogue(full);
  if (!storage.empty()) {
    std::vector<kavrosim::Device> stored;
    if (!kavrosim::storage_load(storage.c_str(), &stored)) return 1;
    // Only the first stored device is shown. If the file is missing or holds no device, the demo
    // catalogue chosen above is printed instead.
    if (!stored.empty()) c = stored[0].catalogue;
  }
  // A stored catalogue may be shorter than the fixed offsets read below, so it is padded with
  // zeros up to kCatalogueSize; a longer one keeps its length.
  c.resize(std::max<size_t>(c.size(), kavrosim::kCatalogueSize), 0);
  // Both readers are little-endian and take byte offsets into the catalogue: bytes 4B 01 read as
  // 0x014B, which is 331.
  auto u16 = [&](size_t o) { return unsigned(c[o] | c[o + 1] << 8); };
  auto u32 = [&](size_t o) { return unsigned(u16(o) | u16(o + 2) << 16); };
  // The entry names come from the demo layout even when the numbers come from a stored catalogue.
  const kavrosim::Layout& names = kavrosim::demo_layout();
  printf("id 0x%02X  version %u.%u  entries %u  statrecs %u\n", c[0], c[1], c[2], c[5], u16(34));
  printf("cfgbase %u  mapbase %u  hdrbase %u  tblbase %u\n", u32(14), u32(18), u32(22), u32(26));
  printf("%2s %-10s %8s %6s %6s %5s %5s %8s %4s %8s\n", "#", "name", "base", "used", "max",
         "b/rec", "size", "map", "mapb", "statmap");
  for (size_t e = 0; e < 23; e++) {
    // Entries are 18 bytes each and start at byte 40, so entry 2 begins at 76 and the last one,
    // 22, at 436.
    size_t o = 40 + 18 * e;
    // The map column is computed, not read from the entry: ten numbers per entry counted from
    // mapbase. With mapbase 1000, entry 3 shows 1030.
    printf("%2zu %-10s %8u %6u %6u %5u %5u %8u %4u %8u\n", e, names.records[e].name, u32(o),
           u16(o + 4), u16(o + 6), c[o + 8], u16(o + 9), u32(18) + 10 * unsigned(e), c[o + 13],
           u32(o + 14));
  }
  printf("SD test %u  firmware %u  journal index %u  journal lines %u\n", kavrosim::kSdTestBlocks,
         kavrosim::kFirmwareBase, kavrosim::kJournalIndex, kavrosim::kJournalLines);
  return 0;
}

}  // namespace

// Reads all options before acting on them, since several depend on each other whatever their
// order. Exit status 2 means a bad command line, 1 a layout, start or save that failed, and 0 a
// normal end.
int main(int argc, char** argv) {
  kavrosim::Options options;
  std::vector<PlannedFault> faults;
  long drop = 0, seed = 1;
  bool layout = false;
  unsigned loopback = 0;  // bit p - 1 for COM port p
  for (int i = 1; i < argc; i++) {
    std::string opt = argv[i];
    // Returns the argument after the option and moves i past it, so the loop does not read it as
    // an option of its own. If there is none, the program ends here with status 2, which is why
    // callers need no check.
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "kavro-sim: %s needs %s\n", opt.c_str(), what);
        exit(2);
      }
      return argv[++i];
    };
    long v;
    if (opt == "--help" || opt == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (opt == "--ip") {
      options.first_ip = value("an address");
      in_addr a;
      if (inet_pton(AF_INET, options.first_ip.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
        fprintf(stderr, "kavro-sim: --ip %s refused: only 127.0.0.0/8 addresses (loopback)\n",
                options.first_ip.c_str());
        return 2;
      }
    } else if (opt == "--devices") {
      if (!parse_int(value("a number"), 1, 250, &v)) {
        fprintf(stderr, "kavro-sim: --devices needs a number from 1 to 250\n");
        return 2;
      }
      options.devices = int(v);
    } else if (opt == "--port") {
      if (!parse_int(value("a number"), 1, 65535, &v)) {
        fprintf(stderr, "kavro-sim: --port needs a number from 1 to 65535\n");
        return 2;
      }
      options.port = uint16_t(v);
    } else if (opt == "--storage") {
      options.storage = value("a path");
    } else if (opt == "--full") {
      options.full = true;
    } else if (opt == "--blank") {
      options.blank = true;
    } else if (opt == "--no-broadcast") {
      options.broadcast = false;
    } else if (opt == "--trace") {
      options.trace = true;
    } else if (opt == "--drop") {
      if (!parse_int(value("a percentage"), 0, 100, &drop)) {
        fprintf(stderr, "kavro-sim: --drop needs a percentage from 0 to 100\n");
        return 2;
      }
    } else if (opt == "--latency") {
      if (!parse_int(value("milliseconds"), 0, 60000, &v)) {
        fprintf(stderr, "kavro-sim: --latency needs milliseconds from 0 to 60000\n");
        return 2;
      }
      options.latency_ms = int(v);
    } else if (opt == "--seed") {
      if (!parse_int(value("a number"), 0, 0xFFFFFFFFL, &seed)) {
        fprintf(stderr, "kavro-sim: --seed needs a number\n");
        return 2;
      }
    } else if (opt == "--fault") {
      std::string spec = value("a fault");
      PlannedFault p;
      if (!parse_fault(spec, &p)) {
        fprintf(stderr, "kavro-sim: cannot read fault '%s' (see --help)\n", spec.c_str());
        return 2;
      }
      faults.push_back(p);
    } else if (opt == "--loopback") {
      std::string ports = value("a list of ports");
      // Running while at equals the length makes a trailing comma produce an empty port, which
      // parse_int refuses. For "1,3" the loop takes 1, then 3, and leaves loopback at binary 101.
      for (size_t at = 0; at <= ports.size();) {
        size_t comma = ports.find(',', at);
        if (comma == std::string::npos) comma = ports.size();
        if (!parse_int(ports.substr(at, comma - at), 1, 4, &v)) {
          fprintf(stderr, "kavro-sim: --loopback needs COM ports from 1 to 4, separated by commas\n");
          return 2;
        }
        loopback |= 1u << (v - 1);
        at = comma + 1;
      }
    } else if (opt == "--layout") {
      layout = true;
    } else {
      fprintf(stderr, "kavro-sim: unknown option '%s' (see --help)\n", opt.c_str());
      return 2;
    }
  }
  // Done after the loop so that --storage, --full and --blank count even when they follow
  // --layout. It returns before any fault is checked or any socket is opened.
  if (layout) return print_layout(options.storage, options.full && !options.blank);
  // --drop is turned into an ordinary fault for every device, placed after those from --fault.
  // Waiting until now lets --seed appear on either side of --drop, and 0 percent adds no fault at
  // all.
  if (drop > 0) {
    PlannedFault p{-1, {}};
    p.fault.kind = kavrosim::FaultKind::drop_random;
    p.fault.percent = int(drop);
    p.fault.seed = uint32_t(seed);
    faults.push_back(p);
  }
  // Checked here and not in parse_fault because --devices may come after --fault. A device of -1
  // is below any count and passes.
  for (const PlannedFault& p : faults)
    if (p.device >= options.devices) {
      fprintf(stderr, "kavro-sim: a fault names device %d, but there are %d\n", p.device,
              options.devices);
      return 2;
    }
  options.request_log_limit = 1000;  // nobody reads the log here; keep memory flat
  // Terminals of one shop in several processes, as on a LAN: each its own addresses, one port.
  options.share_port = true;

  // The serving thread inherits the blocked signals, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocking also keeps an early signal from being lost: one that arrives during start-up stays
  // pending until sigwait takes it, so the program still goes through stop and its save.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  kavrosim::Simulator sim;
  if (!sim.start(options)) {
    fprintf(stderr, "kavro-sim: could not start\n");
    return 1;
  }
  // Faults and loopback cables are set up after a successful start but before "ready" is printed,
  // so a script that waits for that word finds them all in place.
  for (const PlannedFault& p : faults)
    for (int d = 0; d < options.devices; d++)
      if (p.device < 0 || p.device == d) sim.add_fault(d, p.fault);
  for (int d = 0; d < options.devices; d++)
    for (int port = 1; port <= 4; port++)
      if (loopback & (1u << (port - 1))) sim.set_com_loopback(d, port, true);
  for (int d = 0; d < options.devices; d++)
    fprintf(stderr, "kavro-sim: device %d at %s:%u\n", d, sim.device_ip(d).c_str(), options.port);
  printf("ready\n");
  // When stdout is a pipe it is buffered in full, so without the flush a waiting script would not
  // see the word while the program sits in sigwait.
  fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  // The result tells whether the storage was saved, and it decides both the message and the exit
  // status, so a script can detect a failed save.
  bool saved = sim.stop();
  fprintf(stderr, "kavro-sim: stopped (%s)%s\n", sig == SIGINT ? "SIGINT" : "SIGTERM",
          saved ? "" : ", storage NOT saved");
  return saved ? 0 : 1;
}
