// The device command set: builds each command's payload in the shared command
// buffer, makes one mp exchange and applies the command's own success rule.
#include "link/commands.h"

#include <cstring>

#include "link/mp.h"
#include "services/feedback.h"

namespace {

constexpr int kCommandBufferSize = 640;  // payloads are assembled here, cleared before each use
constexpr int kHalfSize = 256;
constexpr int kClockSize = 6;
constexpr int kDatabaseInfoSize = 454;   // identifier, header fields and 23 info records
constexpr uint8_t kDatabaseInfoId = 0x9E;
constexpr int kFsHeaderSize = 8;         // offset and length in front of the data

uint8_t g_payload[kCommandBufferSize];
// Replies land here, never in the caller's destination, so that a failed or short
// reply leaves the destination as it was.
uint8_t g_reply[kMpMaxPayload];

struct Reply {
  bool valid = false;
  uint16_t length = 0;
  uint8_t status = 0;  // stays 0 when no valid reply arrived, which is the "err" then
};

uint8_t* fresh_payload() {
  memset(g_payload, 0, sizeof g_payload);
  return g_payload;
}

void put_u32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

Reply exchange(uint32_t target, uint8_t command, uint16_t length) {
  Reply r;
  r.valid = mp_request(target, command, length ? g_payload : nullptr, length, g_reply,
                       &r.length, nullptr, &r.status);
  return r;
}

bool done(const Reply& r) { return r.valid && r.status != 0; }

enum class HalfResult { done, not_sent, refused };

// One 256-byte half of a block: read into dest when it is given, else written from src.
HalfResult block_half(uint32_t target, uint8_t command, uint32_t block, uint8_t half,
                      const uint8_t* src, uint8_t* dest) {
  uint8_t* p = fresh_payload();
  put_u32(p, block);
  p[4] = half;
  uint16_t length = 5;
  if (src) {
    memcpy(p + 5, src, kHalfSize);
    length += kHalfSize;
  }
  Reply r = exchange(target, command, length);
  if (!r.valid) return HalfResult::not_sent;
  if (r.status == 0) return HalfResult::refused;
  if (dest) {
    // A half that comes back short is a refusal like status 0 (same line), so that
    // no half-filled block is ever handed on.
    if (r.length < kHalfSize) return HalfResult::refused;
    memcpy(dest, g_reply, kHalfSize);
  }
  return HalfResult::done;
}

bool move_block(uint32_t target, uint8_t command, uint32_t block, const uint8_t* src,
                uint8_t* dest) {
  const bool reading = dest != nullptr;
  for (uint8_t half = 0; half < 2; ++half) {
    const char side = half == 0 ? 'L' : 'H';
    HalfResult result = block_half(target, command, block, half,
                                   src ? src + half * kHalfSize : nullptr,
                                   dest ? dest + half * kHalfSize : nullptr);
    if (result == HalfResult::not_sent) {
      log_line("-- Failed sending command for %c-block 0x%04lX", side,
               static_cast<unsigned long>(block));
      return false;
    }
    if (result == HalfResult::refused) {
      if (reading)
        log_line("-- Failed reading %c-block 0x%04lX", side, static_cast<unsigned long>(block));
      else
        log_line("-- Failed writting %c-block 0x%04lX", side, static_cast<unsigned long>(block));
      return false;
    }
  }
  return true;
}

}  // namespace

bool read_block(uint32_t target, uint32_t block, uint8_t dest[512]) {
  return move_block(target, 0x43, block, nullptr, dest);
}

bool write_block(uint32_t target, uint32_t block, const uint8_t src[512]) {
  return move_block(target, 0x44, block, src, nullptr);
}

bool erase_block(uint32_t target, uint32_t block) {
  put_u32(fresh_payload(), block);
  Reply r = exchange(target, 0x52, 4);
  if (!r.valid) {
    log_line("-- Failed sending command for erase block 0x%04lX", static_cast<unsigned long>(block));
    return false;
  }
  if (r.status == 0) {
    log_line("-- Failed erasing L-block 0x%04lX", static_cast<unsigned long>(block));
    return false;
  }
  return true;
}

bool read_fs_block(uint32_t target, uint32_t offset, uint32_t length, uint8_t* dest) {
  uint8_t* p = fresh_payload();
  put_u32(p, offset);
  put_u32(p + 4, length);
  Reply r = exchange(target, 0x3F, kFsHeaderSize);
  // Fewer bytes than asked for fails with the status-0 line (err carries the status).
  if (done(r) && r.length >= length) {
    memcpy(dest, g_reply, length);
    return true;
  }
  log_line("-- Failed reading block (err=%u)", r.status);
  return false;
}

bool write_fs_block(uint32_t target, uint32_t offset, uint32_t length, const uint8_t* src) {
  // More than one datagram can carry is refused before anything is sent.
  if (length > static_cast<uint32_t>(kMpMaxPayload - kFsHeaderSize)) {
    log_line("-- Failed writting block (err:%u)", 0u);
    return false;
  }
  uint8_t* p = fresh_payload();
  put_u32(p, offset);
  put_u32(p + 4, length);
  if (length) memcpy(p + kFsHeaderSize, src, length);
  Reply r = exchange(target, 0x40, static_cast<uint16_t>(kFsHeaderSize + length));
  if (done(r)) return true;
  log_line("-- Failed writting block (err:%u)", r.status);
  return false;
}

bool mount_fs(uint32_t target) {
  fresh_payload();
  Reply r = exchange(target, 0x42, 0);
  if (done(r)) return true;
  log_line("-- Failed mounting fs (err:%u)", r.status);
  return false;
}

bool get_database_info(uint32_t target, uint8_t reply[510]) {
  fresh_payload();
  Reply r = exchange(target, 0x47, 0);
  if (done(r)) {
    // A catalogue cut short is as unusable as one of an unknown kind.
    if (r.length >= kDatabaseInfoSize && g_reply[0] == kDatabaseInfoId) {
      memcpy(reply, g_reply, r.length);
      return true;
    }
    log_line("WARNING! FIRMWARE version not compatible with KAVRO TOOL version (Bad database info ID)");
  }
  log_line("-- Request database info failed");
  return false;
}

bool read_clock(uint32_t target, uint8_t clock[6]) {
  fresh_payload();
  Reply r = exchange(target, 0x48, 0);
  // A record shorter than 6 bytes fails with the status-0 line (err carries the status).
  if (done(r) && r.length >= kClockSize) {
    memcpy(clock, g_reply, kClockSize);
    return true;
  }
  log_line("-- Failed reading rtc (err:%u)", r.status);
  return false;
}

bool write_clock(uint32_t target, const uint8_t clock[6]) {
  memcpy(fresh_payload(), clock, kClockSize);
  Reply r = exchange(target, 0x49, kClockSize);
  if (done(r)) return true;
  log_line("-- Failed writting rtc (err:%u)", r.status);
  return false;
}

bool com_receive(uint32_t target, uint8_t port, uint8_t dest[510], uint8_t* count) {
  fresh_payload()[0] = port;
  Reply r = exchange(target, 0x4A, 1);
  if (done(r)) {
    memcpy(dest, g_reply, r.length);
    *count = static_cast<uint8_t>(r.length);  // the device's count is the low 8 bits
    return true;
  }
  log_line("-- Failed receiving data from COM port (err:%u)", r.status);
  return false;
}

bool com_send(uint32_t target, uint8_t port, uint8_t count, const uint8_t* data) {
  uint8_t* p = fresh_payload();
  p[0] = port;
  p[1] = count;
  if (count) memcpy(p + 2, data, count);
  Reply r = exchange(target, 0x4B, static_cast<uint16_t>(count + 2));
  if (done(r)) return true;
  log_line("-- Failed sending data to COM port (err:%u)", r.status);
  return false;
}

bool com_flush(uint32_t target, uint8_t port) {
  fresh_payload()[0] = port;
  Reply r = exchange(target, 0x4C, 1);
  if (done(r)) return true;
  log_line("-- Failed flushing com port (err:%u)", r.status);
  return false;
}

bool print_test(uint32_t target) {
  fresh_payload();
  Reply r = exchange(target, 0x4D, 0);
  if (done(r)) return true;
  log_line("-- Failed issuing print test (err:%u)", r.status);
  return false;
}

bool disable_devices(uint32_t target, uint8_t on_off) {
  fresh_payload()[0] = on_off;
  Reply r = exchange(target, 0x4E, 1);
  if (done(r)) return true;
  log_line("-- Failed disabling devices (err:%u)", r.status);
  return false;
}

bool mount_databases(uint32_t target) {
  fresh_payload();
  Reply r = exchange(target, 0x4F, 0);
  if (done(r)) return true;
  log_line("-- Failed mounting databases (err:%u)", r.status);
  return false;
}

bool erase_journal(uint32_t target) {
  fresh_payload();
  Reply r = exchange(target, 0x51, 0);
  if (done(r)) return true;
  log_line("-- Failed erasing e/j (err:%u)", r.status);
  return false;
}

bool clear_ram(uint32_t target) {
  fresh_payload();
  Reply r = exchange(target, 0x53, 0);
  if (done(r)) return true;
  log_line("-- Failed clearing RAM (err:%u)", r.status);
  return false;
}

bool jumper_request(uint32_t target, uint8_t options) {
  fresh_payload()[0] = options;
  // The device may answer status 0 and still take the request: any reply will do.
  Reply r = exchange(target, 0x54, 1);
  if (r.valid) return true;
  log_line("-- Failed sending JP request (err:%u)", r.status);
  return false;
}

bool force_firmware_update(uint32_t target) {
  put_u32(fresh_payload(), kFirmwareUpdateGuard);
  Reply r = exchange(target, 0x56, 4);
  if (!r.valid) {
    log_line("-- Failed sending command for forcing firmware update");
    return false;
  }
  if (r.status == 0) {
    log_line("-- Failed forcing firmware update");
    return false;
  }
  return true;
}

bool buzzer_test(uint32_t target) {
  fresh_payload();
  Reply r = exchange(target, 0x57, 0);
  if (done(r)) return true;
  log_line("-- Buzzer test failed (err:%u)", r.status);
  return false;
}

bool set_lan_config(const uint8_t product_id[64], uint32_t address, uint32_t mask,
                    uint32_t gateway) {
  uint8_t* p = fresh_payload();
  memcpy(p, product_id, kProductIdSize);
  // Already in network order: the four bytes travel as they lie in memory.
  memcpy(p + 64, &address, 4);
  memcpy(p + 68, &mask, 4);
  memcpy(p + 72, &gateway, 4);
  // Sent to every device; the product ID picks the one that takes the new settings.
  Reply r = exchange(kBroadcastAddress, 0x3A, 76);
  if (done(r)) return true;
  log_line("-- Failed setting LAN configuration (err:%u)", r.status);
  return false;
}
