// The terminal's command handler: one mp request in, one reply (or silence) out, with the
// effect of the command on the device's storage, media, clock and ports.
#include "device.h"
#include "layout.h"

#include <algorithm>
#include <cstring>

namespace kavrosim {

namespace {

// Assembles a little-endian value byte by byte, so the pointer needs no alignment: bytes 00 02 00
// 00 give 512. Nothing here checks the length, so each caller must first make sure that four bytes
// are present.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Calendar arithmetic in "local seconds": the broken-down local time read as if it were UTC,
// so a set clock keeps running without daylight-saving jumps of its own.
int64_t host_local_seconds() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return int64_t(timegm(&local));
}

// Starts out as a refusal: a handler that returns early without touching it produces status 0 and
// no payload. Handlers therefore set status to 1 only after their checks have passed.
struct Answer {
  uint8_t status = 0;
  std::vector<uint8_t> payload;
  bool silent = false;
};

// The record goes out whether or not the request was well formed; a stray payload only turns the
// status to 0.
void answer_scan(Device& d, size_t n, Answer* a) {
  a->status = n == 0 ? 1 : 0;
  a->payload.assign(d.record.begin(), d.record.end());
}

void answer_lan_config(Device& d, const uint8_t* p, size_t n, bool carry_out, Answer* a) {
  if (n != 76) return;  // malformed: every device says no
  // The 76 bytes are a 64-byte product id followed by three 4-byte addresses. The id is compared
  // with the record from byte 10 to its end (10 + 64 = 74), and this happens before any status is
  // set, so a device that is not addressed sends nothing at all.
  if (memcmp(p, d.record.data() + 10, kProductIdSize) != 0) {
    a->silent = true;   // meant for another device
    return;
  }
  a->status = 1;
  if (!carry_out) return;
  d.actions.lan_configs++;
  memcpy(&d.actions.lan_ip, p + 64, 4);
  memcpy(&d.actions.lan_mask, p + 68, 4);
  memcpy(&d.actions.lan_gateway, p + 72, 4);
}

void answer_fs_read(Device& d, const uint8_t* p, size_t n, Answer* a) {
  if (n != 8) return;
  uint32_t offset = get32(p), length = get32(p + 4);
  // The sum is taken in 64 bits because a 32-bit one could wrap: offset 0xFFFFFFFF plus length 1
  // would become 0 and pass the limit.
  if (length > kMaxPayload || uint64_t(offset) + length > kFsMediaSize) return;
  a->status = 1;
  // Starting from erased bytes covers the part beyond the written extent. With 104 bytes written,
  // a read of 8 at offset 100 returns 4 stored bytes and then 4 of 0xFF.
  a->payload.assign(length, kErased);
  for (uint32_t i = 0; i < length && offset + i < d.fs_media.size(); i++)
    a->payload[i] = d.fs_media[offset + i];
}

void answer_fs_write(Device& d, const uint8_t* p, size_t n, bool carry_out, Answer* a) {
  if (n < 8) return;
  uint32_t offset = get32(p), length = get32(p + 4);
  // The declared length must equal the data that really follows the 8-byte header, which also
  // keeps the memcpy below inside the request.
  if (length != n - 8 || uint64_t(offset) + length > kFsMediaSize) return;
  a->status = 1;
  if (!carry_out) return;
  // The media grows only as far as it is written. Any gap between the old end and the new offset
  // is filled with 0xFF, so it reads the same as before the write.
  if (d.fs_media.size() < size_t(offset) + length) d.fs_media.resize(size_t(offset) + length, kErased);
  memcpy(d.fs_media.data() + offset, p + 8, length);
}

// Blocks travel in halves because 512 bytes would not fit a 510-byte payload. The fifth request
// byte picks the half: 0 for bytes 0 to 255, 1 for bytes 256 to 511.
void answer_block_read(Device& d, const uint8_t* p, size_t n, Answer* a) {
  if (n != 5 || p[4] > 1) return;
  uint32_t number = get32(p);
  if (number >= kStorageBlocks) return;
  Block b = device_block(d, number);
  a->status = 1;
  a->payload.assign(b.begin() + p[4] * kHalfSize, b.begin() + (p[4] + 1) * kHalfSize);
}

void answer_block_write(Device& d, const uint8_t* p, size_t n, bool carry_out, Answer* a) {
  if (n != 5 + kHalfSize || p[4] > 1) return;
  uint32_t number = get32(p);
  if (number >= kStorageBlocks) return;
  a->status = 1;
  if (!carry_out) return;
  // Works on a copy of the whole block so that the other half survives. If the block was never
  // written, the copy is all 0xFF and the untouched half stays erased.
  Block b = device_block(d, number);
  memcpy(b.data() + p[4] * kHalfSize, p + 5, kHalfSize);
  d.blocks[number] = b;
}

void answer_block_erase(Device& d, const uint8_t* p, size_t n, bool carry_out, Answer* a) {
  if (n != 4) return;
  uint32_t number = get32(p);
  if (number >= kStorageBlocks) return;
  a->status = 1;
  // Removing the entry is enough, since device_block reads a missing block as 0xFF; erasing a
  // block that is already missing also succeeds.
  if (carry_out) d.blocks.erase(number);
}

void answer_clock_write(Device& d, const uint8_t* p, size_t n, bool carry_out, Answer* a) {
  if (n != 6) return;
  Device probe;  // validate without touching the device when refusing
  if (!device_set_clock(carry_out ? d : probe, p)) return;
  a->status = 1;
}

// Ports are numbered from 1 on the wire and from 0 in the array, so 0 and 5 both give a null
// pointer, which callers must check.
ComPort* com_port(Device& d, uint8_t number) {
  if (number < 1 || number > kComPorts) return nullptr;
  return &d.com[number - 1];
}

// Takes the oldest bytes first and leaves the rest queued: with 300 waiting, one fetch returns 255
// and the next 45. A refused command still returns the data but does not consume it.
void answer_com_receive(Device& d, const uint8_t* p, size_t n, bool carry_out, Answer* a) {
  if (n != 1) return;
  ComPort* port = com_port(d, p[0]);
  if (!port) return;
  size_t count = std::min(port->rx.size(), kComReceiveMax);
  a->status = 1;
  a->payload.assign(port->rx.begin(), port->rx.begin() + long(count));
  if (carry_out) port->rx.erase(port->rx.begin(), port->rx.begin() + long(count));
}

void answer_com_send(Device& d, const uint8_t* p, size_t n, bool carry_out, Answer* a) {
  // The second byte counts the data after the two header bytes, so 3 bytes of data need n = 5.
  // Testing n < 2 first keeps p[1] from being read when it is absent.
  if (n < 2 || n != size_t(p[1]) + 2) return;
  ComPort* port = com_port(d, p[0]);
  if (!port) return;
  a->status = 1;
  if (!carry_out) return;
  port->tx.insert(port->tx.end(), p + 2, p + n);
  if (!port->loopback) return;
  // Looped-back bytes join the receive queue, and the oldest are dropped once it holds more than
  // 4096. The tx record above is not trimmed.
  port->rx.insert(port->rx.end(), p + 2, p + n);
  while (port->rx.size() > kComBufferSize) port->rx.pop_front();
}

void answer_com_flush(Device& d, const uint8_t* p, size_t n, bool carry_out, Answer* a) {
  if (n != 1) return;
  ComPort* port = com_port(d, p[0]);
  if (!port) return;
  a->status = 1;
  if (carry_out) port->rx.clear();
}

// The commands without payload that only make the device do something.
bool plain_action(Device& d, uint8_t code, bool carry_out) {
  Simulator::Actions& act = d.actions;
  switch (code) {
    case 0x42: if (carry_out) act.mount_fs++; return true;
    case 0x4D: if (carry_out) act.print_test++; return true;
    case 0x4F: if (carry_out) act.mount_databases++; return true;
    case 0x53: if (carry_out) act.clear_ram++; return true;
    case 0x57: if (carry_out) act.buzzer++; return true;
    case 0x51:
      if (carry_out) {
        act.erase_journal++;
        // The two lower_bound calls select the stored blocks from kJournalIndex up to but not
        // including kJournalEnd, and work even when neither bound is itself in the map.
        d.blocks.erase(d.blocks.lower_bound(kJournalIndex), d.blocks.lower_bound(kJournalEnd));
      }
      return true;
    default: return false;
  }
}

void answer(Device& d, uint8_t code, const uint8_t* p, size_t n, bool carry_out, Answer* a) {
  switch (code) {
    case 0x3C: answer_scan(d, n, a); return;
    case 0x3A: answer_lan_config(d, p, n, carry_out, a); return;
    case 0x3F: answer_fs_read(d, p, n, a); return;
    case 0x40: answer_fs_write(d, p, n, carry_out, a); return;
    case 0x43: answer_block_read(d, p, n, a); return;
    case 0x44: answer_block_write(d, p, n, carry_out, a); return;
    case 0x47:
      if (n != 0) return;
      a->status = 1;
      a->payload = d.catalogue;
      // Cut to 510 bytes so that marker, status and payload stay within a 512-byte datagram.
      if (a->payload.size() > kMaxPayload) a->payload.resize(kMaxPayload);
      return;
    case 0x48: {
      if (n != 0) return;
      std::array<uint8_t, 6> c = device_clock(d);
      a->status = 1;
      a->payload.assign(c.begin(), c.end());
      return;
    }
    case 0x49: answer_clock_write(d, p, n, carry_out, a); return;
    case 0x4A: answer_com_receive(d, p, n, carry_out, a); return;
    case 0x4B: answer_com_send(d, p, n, carry_out, a); return;
    case 0x4C: answer_com_flush(d, p, n, carry_out, a); return;
    case 0x4E:
      if (n != 1 || p[0] > 1) return;
      a->status = 1;
      if (carry_out) d.actions.devices_disabled = p[0] == 0;
      return;
    case 0x52: answer_block_erase(d, p, n, carry_out, a); return;
    case 0x54:
      if (n != 1) return;
      a->status = 1;
      if (carry_out) {
        d.actions.jumper_requests++;
        d.actions.last_jumper = p[0];
      }
      return;
    case 0x56: {
      if (n != 4) return;
      uint32_t guard = get32(p);
      // The guard is recorded before it is checked, so a wrong one remains visible in the actions
      // although the reply is status 0.
      if (carry_out) d.actions.last_guard = guard;
      if (guard != kFirmwareUpdateGuard) return;
      a->status = 1;
      if (carry_out) d.actions.force_update++;
      return;
    }
    default:
      if (n == 0 && plain_action(d, code, carry_out)) a->status = 1;
      return;  // unknown commands and stray payloads: status 0
  }
}

}  // namespace

Block device_block(const Device& device, uint32_t number) {
  auto it = device.blocks.find(number);
  if (it != device.blocks.end()) return it->second;
  Block erased;
  erased.fill(kErased);
  return erased;
}

// Replaces the whole block instead of merging: shorter data is padded with 0xFF and anything past
// 512 bytes is ignored.
void device_set_block(Device& device, uint32_t number, const uint8_t* data, size_t length) {
  Block b;
  b.fill(kErased);
  memcpy(b.data(), data, std::min(length, kBlockSize));
  device.blocks[number] = b;
}

std::array<uint8_t, 6> device_clock(const Device& device) {
  time_t t = time_t(host_local_seconds() + device.clock_offset);
  struct tm c;
  gmtime_r(&t, &c);
  return {uint8_t(c.tm_mday), uint8_t(c.tm_mon + 1), uint8_t((c.tm_year + 1900 - 2000) & 0xFF),
          uint8_t(c.tm_hour), uint8_t(c.tm_min), uint8_t(c.tm_sec)};
}

bool device_set_clock(Device& device, const uint8_t r[6]) {
  static const uint8_t month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (r[1] < 1 || r[1] > 12 || r[0] < 1 || r[0] > month_days[r[1] - 1] || r[3] > 23 ||
      r[4] > 59 || r[5] > 59)
    return false;
  unsigned year = 2000u + r[2];
  // Two-digit years reach 2255, so the century rule matters: 29 February 2100 is refused, while
  // 2000 and 2024 accept it.
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (r[1] == 2 && r[0] == 29 && !leap) return false;
  struct tm c = {};
  c.tm_mday = r[0];
  c.tm_mon = r[1] - 1;
  c.tm_year = r[2] + 100;
  c.tm_hour = r[3];
  c.tm_min = r[4];
  c.tm_sec = r[5];
  // Only the difference from the host is stored, so the clock advances without being updated.
  // Setting 12:05:00 when the host shows 12:00:00 stores 300, and device_clock adds it back on
  // each read.
  device.clock_offset = int64_t(timegm(&c)) - host_local_seconds();
  return true;
}

void device_handle(Device& device, const uint8_t* request, size_t length, bool carry_out,
                   Reply* reply) {
  reply->send = false;
  reply->bytes.clear();
  if (length < 2 || request[0] != kRequestMarker) return;  // not a request: ignored
  Answer a;
  // An oversized datagram skips the handler but is still answered, with status 0 and no payload.
  if (length <= kMaxDatagram) answer(device, request[1], request + 2, length - 2, carry_out, &a);
  if (a.silent) return;
  reply->send = true;
  reply->bytes.reserve(2 + a.payload.size());
  reply->bytes.push_back(kReplyMarker);
  // Refusal is applied here, after the handler has run, so the payload stays in the reply while
  // the status is forced to 0.
  reply->bytes.push_back(carry_out ? a.status : 0);
  reply->bytes.insert(reply->bytes.end(), a.payload.begin(), a.payload.end());
}

}  // namespace kavrosim
