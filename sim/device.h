// One simulated terminal seen from the inside: its storage, catalogue, file-system media,
// clock, COM ports and what it was told to do, and the command handler that answers one
// mp request. Internal to the simulator; the public face is sim.h.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <vector>

#include "sim.h"

namespace kavrosim {

constexpr size_t kBlockSize = 512;
constexpr size_t kHalfSize = 256;
constexpr uint8_t kErased = 0xFF;                 // what never-written or erased storage reads as
constexpr uint32_t kStorageBlocks = 0x800000;     // a 4 GiB SD card: blocks 0 to 0x7FFFFF exist
constexpr uint32_t kFsMediaSize = 0x1800000;      // the virtual FS image media, 24 MiB
constexpr size_t kMaxPayload = 510;               // request and reply payloads
constexpr size_t kMaxDatagram = 512;
constexpr size_t kRecordSize = 74;                // the scan answer's device record
constexpr size_t kProductIdSize = 64;
constexpr size_t kComPorts = 4;
constexpr size_t kComBufferSize = 4096;           // a port's receive buffer; older bytes are lost
constexpr size_t kComReceiveMax = 255;            // the reply carries its count in 8 bits

// Shared with the firmware: a forced update starts only with this guard ("KVFU" little-endian).
constexpr uint32_t kFirmwareUpdateGuard = 0x5546564Bu;

constexpr uint8_t kRequestMarker = 0xE7;
constexpr uint8_t kReplyMarker = 0x7E;  // '~'

using Block = std::array<uint8_t, kBlockSize>;

struct ComPort {
  bool loopback = false;
  std::deque<uint8_t> rx;        // waiting to be fetched with com_receive
  std::vector<uint8_t> tx;       // everything the device put on the wire (kept for tests)
};

struct Device {
  uint32_t ip = 0;                          // network order, the address its socket is bound to
  std::map<uint32_t, Block> blocks;         // sparse: a missing block reads as erased
  std::vector<uint8_t> catalogue;           // the 0x47 reply payload
  std::vector<uint8_t> fs_media;            // written extent of the FS media; beyond reads erased
  std::array<uint8_t, kRecordSize> record{};
  int64_t clock_offset = 0;                 // device clock minus host local clock, seconds
  std::array<ComPort, kComPorts> com;
  Simulator::Actions actions;
};

// The reply to one request; `send` is false when the device stays silent.
struct Reply {
  bool send = false;
  std::vector<uint8_t> bytes;
};

// Answers one datagram. With carry_out false the device refuses the command: the reply is
// worked out as usual (a read still returns its data) but nothing on the device changes.
void device_handle(Device& device, const uint8_t* request, size_t length, bool carry_out,
                   Reply* reply);

// Storage access shared by the handler and the simulator's own accessors.
Block device_block(const Device& device, uint32_t number);
void device_set_block(Device& device, uint32_t number, const uint8_t* data, size_t length);

// The device clock as a clock record (day, month, year - 2000, hour, minute, second).
std::array<uint8_t, 6> device_clock(const Device& device);
bool device_set_clock(Device& device, const uint8_t record[6]);

// Demo content and the layout behind it (demo.cpp).
// With `full` every database and statistics area holds its maxrecs records.
void device_format(Device& device, int index, uint32_t ip, bool blank, bool full = false);
std::vector<uint8_t> demo_catalogue(bool full = false);
std::array<uint8_t, kRecordSize> demo_record(int index, uint32_t ip);

// Persistence of every device in one file (storage_file.cpp).
bool storage_save(const char* path, const std::vector<Device>& devices);
// Whether the file can be replaced at the end (its temporary sibling can be created).
bool storage_writable(const char* path);
// Every device the file holds, in order; a missing file is success with none.
bool storage_load(const char* path, std::vector<Device>* stored);

}  // namespace kavrosim
