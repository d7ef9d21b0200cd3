// The simulated terminal: a model of one or more devices that answer the mp
// protocol over UDP, seen from the device's side. Runs on its own thread.
//
// Device i binds first_ip + i on `port`; with `broadcast` one more socket on
// 127.255.255.255:port takes the datagrams sent there and every device answers them from its
// own address. start() always refuses a device address that some other socket holds. Other
// simulators may hold other addresses of the port. Without `share_port` the port's broadcasts
// are this simulator's alone: start() refuses a port where another one answers them, and
// while it runs (broadcast on) no other can start answering them. With it (kavro-sim
// processes, terminals of one LAN) every sharing simulator on the port hears each broadcast.
// Only 127.0.0.0/8 addresses are accepted. Replies go to the request's source address:port.
//
// What the device does beyond the replies (facts other suites may rely on):
// - storage is 0x800000 sparse 512-byte blocks; never-written and erased blocks read 0xFF;
//   erase (0x52) drops the block, erase journal (0x51) drops every block from 0x240000 to
//   0x27FFFF; a half written alone leaves the other half as it was (0xFF if never written);
// - the FS media is 24 MiB, bytes never written read 0xFF;
// - the catalogue is what set_catalogue (or the demo) put there; mounting does not rebuild it;
// - forced update (0x56) needs the guard 0x5546564B ("KVFU" little-endian, the constant the
//   firmware shares with the tool) and answers status 0 to any other value;
// - set LAN config (0x3A) is answered only by the device whose product ID matches, and its
//   address does not change until a restart (it never does here);
// - an unknown command, or a payload of the wrong length, gets "~", 0 and no payload; a
//   datagram that is not a request (shorter than 2 bytes, or byte 0 not 0xE7) gets nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <memory>

namespace kavrosim {

struct Options {
  std::string first_ip = "127.0.0.1";  // device i listens on first_ip + i
  int devices = 1;
  uint16_t port = 39205;               // the device port
  std::string storage;                 // file that keeps the devices' storage between runs:
                                       // loaded by start() when it exists (a stored device wins
                                       // over demo or blank), written by stop() via temp+rename;
                                       // stored devices beyond `devices` are kept in it
  bool full = false;                   // demo content with every database and statistics
                                       // area filled to its maxrecs: the largest terminal
  bool blank = false;                  // no demo content (an empty, formatted device): the
                                       // demo's catalogue, but no block written, empty media
  bool broadcast = true;               // also answer requests sent to 127.255.255.255
  bool share_port = false;             // other sharing simulators may answer broadcasts on
                                       // the port too (without it start() refuses such a port)
  bool trace = false;                  // one stderr line per datagram received and sent
  size_t request_log_limit = 0;        // keep only the newest N requests per device (0: all)
  int latency_ms = 0;                  // every reply sent this many milliseconds late, as a
                                       // terminal at the far end of a long link answers
};

// A fault applies to requests of one command code (or every code with command = -1),
// `count` times (-1: until cleared), after `skip` matching requests were served normally.
// Faults of a device are tried in the order they were added; the first one due is applied
// (each still counts its own skips). They act only where the device would answer at all.
// no_answer and status_zero mean the device did not carry the command out; with every other
// kind it did, and only its reply is lost, garbled, misdirected, late or doubled.
// drop_random consumes `count` only for the replies it actually drops.
enum class FaultKind {
  no_answer,        // the request is swallowed
  status_zero,      // reply "~", 0 and the usual payload
  raw_reply,        // reply with exactly `raw` instead of the real answer
  foreign_source,   // the real reply, sent from address `from` instead (then, if
                    // `also_real`, the real reply from the device's own address)
  late_reply,       // the real reply, sent `delay_ms` after the request
  duplicate,        // the real reply, sent twice
  echo_then_late,   // a copy of the device's previous reply at once, then the real reply
                    // `delay_ms` later (a leftover of the last exchange before a slow answer)
  drop_random,      // each reply lost with probability `percent` / 100 (seeded by `seed`)
};

struct Fault {
  int command = -1;
  FaultKind kind = FaultKind::no_answer;
  int count = -1;
  int skip = 0;
  std::vector<uint8_t> raw;
  std::string from;               // "a.b.c.d" or "a.b.c.d:port" in 127.0.0.0/8
  bool also_real = false;
  int delay_ms = 0;
  int percent = 0;
  uint32_t seed = 1;
};

struct Request {
  std::string source;           // "a.b.c.d:port"
  bool broadcast;               // arrived through the broadcast address
  std::vector<uint8_t> bytes;   // the whole datagram
};

// Accessors take a device index from 0; an unknown index gives empty results and setters
// ignore it. The devices' state stays readable after stop() until the next start().
class Simulator {
 public:
  Simulator();
  ~Simulator();                 // stops the thread and saves storage if a path was given
  // Binds every socket; false (and a stderr line) on failure, also when `storage` exists but
  // is not a storage file or its folder cannot be written.
  bool start(const Options& options);
  bool stop();                  // false when the storage file could not be written

  int device_count() const;
  std::string device_ip(int device) const;

  void add_fault(int device, const Fault& fault);
  void clear_faults(int device);

  std::vector<Request> requests(int device) const;  // every datagram this device received
  void clear_requests(int device);

  // Device storage as the device itself sees it (512-byte blocks, sparse, 0xFF when erased).
  // set_block pads data shorter than 512 bytes with 0xFF. used_blocks lists, in ascending
  // order, every block that holds written data; an erased block is no longer listed.
  std::vector<uint8_t> block(int device, uint32_t number) const;
  void set_block(int device, uint32_t number, const std::vector<uint8_t>& data);
  std::vector<uint32_t> used_blocks(int device) const;  // numbers of every block holding data

  // The 454+ byte catalogue payload (starting with 0x9E) the device answers 0x47 with.
  std::vector<uint8_t> catalogue(int device) const;
  void set_catalogue(int device, const std::vector<uint8_t>& payload);

  // The file-system image media (web application) and the device record of the scan.
  // fs_media is the written extent of the media (the demo's is its image plus one 0 byte).
  std::vector<uint8_t> fs_media(int device) const;
  void set_fs_media(int device, const std::vector<uint8_t>& data);
  std::vector<uint8_t> device_record(int device) const;  // 74 bytes
  void set_device_record(int device, const std::vector<uint8_t>& record);

  // What the device was told to do: counts of mounts, RAM clears, journal erases, and the
  // last LAN configuration, jumper request and forced-update guard value. force_update
  // counts accepted requests only; last_guard is the value of the last request, right or not.
  struct Actions {
    int mount_databases = 0, mount_fs = 0, clear_ram = 0, erase_journal = 0;
    int print_test = 0, buzzer = 0, force_update = 0;
    uint32_t last_guard = 0;
    int jumper_requests = 0; uint8_t last_jumper = 0;
    int lan_configs = 0; uint32_t lan_ip = 0, lan_mask = 0, lan_gateway = 0;  // network order
    bool devices_disabled = false;
  };
  Actions actions(int device) const;

  void set_com_loopback(int device, int port, bool on);   // ports 1 to 4, off at start

  // Beyond the tests' first needs: every byte com_send put on a port's wire (loopback or
  // not), bytes arriving on a port as if from its cable, and the device's running clock as a
  // clock record (day, month, year - 2000, hour, minute, second); set_clock is false for an
  // impossible date.
  std::vector<uint8_t> com_output(int device, int port) const;
  void com_input(int device, int port, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> clock(int device) const;
  bool set_clock(int device, const std::vector<uint8_t>& record);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrosim
