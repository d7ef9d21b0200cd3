// The simulated terminal: a model of one or more devices that answer the mp
// protocol over UDP, seen from the device's side. Runs on its own thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <memory>

namespace kavrosim {

struct Options {
  std::string first_ip = "127.0.0.1";  // device i listens on first_ip + i
  int devices = 1;
  uint16_t port = 39205;               // the device port
  std::string storage;                 // file that keeps the devices' storage between runs
  bool blank = false;                  // no demo content (an empty, formatted device)
  bool broadcast = true;               // also answer requests sent to 127.255.255.255
};

// A fault applies to requests of one command code (or every code with command = -1),
// `count` times (-1: until cleared), after `skip` matching requests were served normally.
enum class FaultKind {
  no_answer,        // the request is swallowed
  status_zero,      // reply "~", 0 and the usual payload
  raw_reply,        // reply with exactly `raw` instead of the real answer
  foreign_source,   // the real reply, sent from address `from` instead (then, if
                    // `also_real`, the real reply from the device's own address)
  late_reply,       // the real reply, sent `delay_ms` after the request
  duplicate,        // the real reply, sent twice
  drop_random,      // each reply lost with probability `percent` / 100 (seeded by `seed`)
};

struct Fault {
  int command = -1;
  FaultKind kind = FaultKind::no_answer;
  int count = -1;
  int skip = 0;
  std::vector<uint8_t> raw;
  std::string from;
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

class Simulator {
 public:
  Simulator();
  ~Simulator();                 // stops the thread and saves storage if a path was given
  bool start(const Options& options);  // binds every socket; false (and a stderr line) on failure
  void stop();

  int device_count() const;
  std::string device_ip(int device) const;

  void add_fault(int device, const Fault& fault);
  void clear_faults(int device);

  std::vector<Request> requests(int device) const;  // every datagram this device received
  void clear_requests(int device);

  // Device storage as the device itself sees it (512-byte blocks, sparse, 0xFF when erased).
  std::vector<uint8_t> block(int device, uint32_t number) const;
  void set_block(int device, uint32_t number, const std::vector<uint8_t>& data);
  std::vector<uint32_t> used_blocks(int device) const;  // numbers of every block ever written

  // The 454+ byte catalogue payload (starting with 0x9E) the device answers 0x47 with.
  std::vector<uint8_t> catalogue(int device) const;
  void set_catalogue(int device, const std::vector<uint8_t>& payload);

  // The file-system image media (web application) and the device record of the scan.
  std::vector<uint8_t> fs_media(int device) const;
  void set_fs_media(int device, const std::vector<uint8_t>& data);
  std::vector<uint8_t> device_record(int device) const;  // 74 bytes
  void set_device_record(int device, const std::vector<uint8_t>& record);

  // What the device was told to do: counts of mounts, RAM clears, journal erases, and the
  // last LAN configuration, jumper request and forced-update guard value.
  struct Actions {
    int mount_databases = 0, mount_fs = 0, clear_ram = 0, erase_journal = 0;
    int print_test = 0, buzzer = 0, force_update = 0;
    uint32_t last_guard = 0;
    int jumper_requests = 0; uint8_t last_jumper = 0;
    int lan_configs = 0; uint32_t lan_ip = 0, lan_mask = 0, lan_gateway = 0;  // network order
    bool devices_disabled = false;
  };
  Actions actions(int device) const;

  void set_com_loopback(int device, int port, bool on);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrosim
