// The device command set: builds each command's payload in the shared command
// buffer, makes one mp exchange and applies the command's own success rule.
// The failure lines keep the spelling "writting": technicians and their notes know them so.
#include "link/commands.h"

#include <cstdarg>
#include <cstring>

#include "formats/catalogue.h"
#include "link/mp.h"
#include "services/log.h"
#include "services/stop.h"
#include "services/le.h"

namespace {

// A command's failure line. Once the window is closing nothing more is sent, so a command
// that fails then was never carried out, and nothing is said of it.
void failed(const char* fmt, ...) KT_PRINTF(1, 2);
void failed(const char* fmt, ...) {
  if (abort_requested()) return;
  char text[kLogLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, sizeof text, fmt, ap);
  va_end(ap);
  log_line("%s", text);
}

// The command codes the device understands (the scan's 0x3C belongs to the transport).
enum class Op : uint8_t {
  set_lan_config = 0x3A,
  read_fs_block = 0x3F,
  write_fs_block = 0x40,
  mount_fs = 0x42,
  read_half = 0x43,
  write_half = 0x44,
  get_database_info = 0x47,
  read_clock = 0x48,
  write_clock = 0x49,
  com_receive = 0x4A,
  com_send = 0x4B,
  com_flush = 0x4C,
  print_test = 0x4D,
  disable_devices = 0x4E,
  mount_databases = 0x4F,
  erase_journal = 0x51,
  erase_block = 0x52,
  clear_ram = 0x53,
  jumper_request = 0x54,
  force_firmware_update = 0x56,
  buzzer_test = 0x57,
};

constexpr int kCommandBufferSize = 640;  // payloads are assembled here, cleared before each use
constexpr int kClockSize = 6;
constexpr int kFsHeaderSize = 8;         // offset and length in front of the data
constexpr int kLanConfigSize = 76;       // product ID, address, mask, gateway

// A command's payload, assembled cleared. Replies arrive in the exchange's own value, never
// in the caller's destination, so that a failed or short reply leaves the destination as
// it was. Each call has its own: exchanges with several terminals run on several threads.
struct Payload {
  uint8_t bytes[kCommandBufferSize] = {};
};

// The requests that do the same when they arrive twice: reading and writing blocks and file
// bytes (the same data again), erasing a block, the catalogue and the clock read. The others
// change the device's state in steps (clear RAM, erase the journal, mount, print, sound, the
// COM test, the jumper request, the LAN configuration, the clock setting, the forced update)
// or take data that would be gone (COM receive).
Repeat repeat_of(Op op) {
  switch (op) {
    case Op::read_half:
    case Op::write_half:
    case Op::read_fs_block:
    case Op::write_fs_block:
    case Op::erase_block:
    case Op::get_database_info:
    case Op::read_clock:
      return Repeat::safe;
    default:
      return Repeat::unsafe;
  }
}

// What the answers to the reads that may go out twice carry: a half (of which only 256 bytes
// are kept, however many come), the catalogue, the clock. A file-system read's answer is as
// long as the read. A write's or an erase's acknowledgement is taken with whatever it carries.
ReplyShape shape_of(Op op) {
  switch (op) {
    case Op::read_half:
      return {kHalfBlockSize, kMpMaxPayload};
    case Op::get_database_info:
      return {kDatabaseInfoSize, kMpMaxPayload};
    case Op::read_clock:
      return {kClockSize, kMpMaxPayload};
    default:
      return {};
  }
}

// The status stays 0 when no valid reply arrived, which is the "err" then.
MpReply exchange(uint32_t target, Op op, const Payload& p, uint16_t length, ReplyShape shape) {
  return mp_request(target, static_cast<uint8_t>(op), length ? p.bytes : nullptr, length, repeat_of(op), shape);
}

MpReply exchange(uint32_t target, Op op, const Payload& p, uint16_t length) {
  return exchange(target, op, p, length, shape_of(op));
}

bool done(const MpReply& r) { return r.ok && r.status != 0; }

// The common form: the command is done when a valid reply carries a non-zero status;
// otherwise its failure line, which always ends in the status it got.
bool settle(const MpReply& r, const char* failure) {
  if (done(r)) return true;
  failed("%s (err:%u)", failure, r.status);
  return false;
}

// A command whose payload is already in the buffer and whose reply carries nothing needed.
bool command(uint32_t target, Op op, const Payload& p, uint16_t length, const char* failure) {
  return settle(exchange(target, op, p, length), failure);
}

bool bare_command(uint32_t target, Op op, const char* failure) {
  return command(target, op, Payload{}, 0, failure);
}

bool byte_command(uint32_t target, Op op, uint8_t value, const char* failure) {
  Payload p;
  p.bytes[0] = value;
  return command(target, op, p, 1, failure);
}

enum class HalfResult { done, not_sent, refused };

// One 256-byte half of a block: read into dest when it is given, else written from src.
HalfResult block_half(uint32_t target, Op op, uint32_t block, uint8_t half, const uint8_t* src,
                      uint8_t* dest) {
  Payload p;
  put_le32(p.bytes, block);
  p.bytes[4] = half;
  uint16_t length = 5;
  if (src) {
    memcpy(p.bytes + 5, src, kHalfBlockSize);
    length += kHalfBlockSize;
  }
  const MpReply r = exchange(target, op, p, length);
  if (!r.ok) return HalfResult::not_sent;
  if (r.status == 0) return HalfResult::refused;
  if (dest) {
    // A half that comes back short is a refusal like status 0 (same line), so that
    // no half-filled block is ever handed on.
    if (r.length < kHalfBlockSize) return HalfResult::refused;
    memcpy(dest, r.payload, kHalfBlockSize);
  }
  return HalfResult::done;
}

bool move_block(uint32_t target, Op op, uint32_t block, const uint8_t* src, uint8_t* dest) {
  const bool reading = dest != nullptr;
  for (uint8_t half = 0; half < 2; ++half) {
    const char side = half == 0 ? 'L' : 'H';
    HalfResult result = block_half(target, op, block, half,
                                   src ? src + half * kHalfBlockSize : nullptr,
                                   dest ? dest + half * kHalfBlockSize : nullptr);
    if (result == HalfResult::not_sent) {
      failed("-- Failed sending command for %c-block 0x%04lX", side,
               static_cast<unsigned long>(block));
      return false;
    }
    if (result == HalfResult::refused) {
      if (reading)
        failed("-- Failed reading %c-block 0x%04lX", side, static_cast<unsigned long>(block));
      else
        failed("-- Failed writting %c-block 0x%04lX", side, static_cast<unsigned long>(block));
      return false;
    }
  }
  return true;
}

}  // namespace

bool read_block(uint32_t target, uint32_t block, uint8_t dest[kBlockSize]) {
  return move_block(target, Op::read_half, block, nullptr, dest);
}

bool write_block(uint32_t target, uint32_t block, const uint8_t src[kBlockSize]) {
  return move_block(target, Op::write_half, block, src, nullptr);
}

bool erase_block(uint32_t target, uint32_t block) {
  Payload p;
  put_le32(p.bytes, block);
  const MpReply r = exchange(target, Op::erase_block, p, 4);
  if (!r.ok) {
    failed("-- Failed sending command for erase block 0x%04lX", static_cast<unsigned long>(block));
    return false;
  }
  if (r.status == 0) {
    failed("-- Failed erasing L-block 0x%04lX", static_cast<unsigned long>(block));
    return false;
  }
  return true;
}

bool read_fs_block(uint32_t target, uint32_t offset, uint32_t length, uint8_t* dest) {
  Payload p;
  put_le32(p.bytes, offset);
  put_le32(p.bytes + 4, length);
  const uint16_t asked = length < kMpMaxPayload ? static_cast<uint16_t>(length) : kMpMaxPayload;
  const MpReply r = exchange(target, Op::read_fs_block, p, kFsHeaderSize, {asked, asked});
  // Other than the bytes asked for fails with the status-0 line (err carries the status): a
  // longer reply answers another read (a leftover of an earlier one).
  if (done(r) && r.length == length) {
    memcpy(dest, r.payload, length);
    return true;
  }
  // "err=" rather than "err:" here, as the line has always read.
  failed("-- Failed reading block (err=%u)", r.status);
  return false;
}

bool write_fs_block(uint32_t target, uint32_t offset, uint32_t length, const uint8_t* src) {
  // More than one datagram can carry is refused before anything is sent.
  if (length > static_cast<uint32_t>(kMpMaxPayload - kFsHeaderSize)) {
    failed("-- Failed writting block (err:%u)", 0u);
    return false;
  }
  Payload p;
  put_le32(p.bytes, offset);
  put_le32(p.bytes + 4, length);
  if (length) memcpy(p.bytes + kFsHeaderSize, src, length);
  return command(target, Op::write_fs_block, p, static_cast<uint16_t>(kFsHeaderSize + length),
                 "-- Failed writting block");
}

bool mount_fs(uint32_t target) { return bare_command(target, Op::mount_fs, "-- Failed mounting fs"); }

bool get_database_info(uint32_t target, uint8_t reply[510]) {
  const MpReply r = exchange(target, Op::get_database_info, Payload{}, 0);
  if (done(r)) {
    // A catalogue cut short is as unusable as one of an unknown kind.
    if (r.length >= kDatabaseInfoSize && r.payload[0] == kDatabaseInfoId) {
      memcpy(reply, r.payload, r.length);
      return true;
    }
    log_bad_database_info_id();
  }
  failed("-- Request database info failed");
  return false;
}

bool read_clock(uint32_t target, uint8_t clock[6]) {
  MpReply r = exchange(target, Op::read_clock, Payload{}, 0);
  // A record shorter than 6 bytes fails with the status-0 line (err carries the status).
  if (r.length < kClockSize) r.ok = false;
  if (!settle(r, "-- Failed reading rtc")) return false;
  memcpy(clock, r.payload, kClockSize);
  return true;
}

bool write_clock(uint32_t target, const uint8_t clock[6]) {
  Payload p;
  memcpy(p.bytes, clock, kClockSize);
  return command(target, Op::write_clock, p, kClockSize, "-- Failed writting rtc");
}

bool com_receive(uint32_t target, uint8_t port, uint8_t dest[510], uint8_t* count) {
  Payload p;
  p.bytes[0] = port;
  const MpReply r = exchange(target, Op::com_receive, p, 1);
  if (!settle(r, "-- Failed receiving data from COM port")) return false;
  memcpy(dest, r.payload, r.length);
  *count = static_cast<uint8_t>(r.length);  // the device's count is the low 8 bits
  return true;
}

bool com_send(uint32_t target, uint8_t port, uint8_t count, const uint8_t* data) {
  Payload p;
  p.bytes[0] = port;
  p.bytes[1] = count;
  if (count) memcpy(p.bytes + 2, data, count);
  return command(target, Op::com_send, p, static_cast<uint16_t>(count + 2),
                 "-- Failed sending data to COM port");
}

bool com_flush(uint32_t target, uint8_t port) {
  return byte_command(target, Op::com_flush, port, "-- Failed flushing com port");
}

bool print_test(uint32_t target) {
  return bare_command(target, Op::print_test, "-- Failed issuing print test");
}

bool disable_devices(uint32_t target, uint8_t on_off) {
  return byte_command(target, Op::disable_devices, on_off, "-- Failed disabling devices");
}

bool mount_databases(uint32_t target) {
  return bare_command(target, Op::mount_databases, "-- Failed mounting databases");
}

bool erase_journal(uint32_t target) {
  return bare_command(target, Op::erase_journal, "-- Failed erasing e/j");
}

bool clear_ram(uint32_t target) { return bare_command(target, Op::clear_ram, "-- Failed clearing RAM"); }

bool jumper_request(uint32_t target, uint8_t options) {
  Payload p;
  p.bytes[0] = options;
  // The device may answer status 0 and still take the request: any reply will do.
  const MpReply r = exchange(target, Op::jumper_request, p, 1);
  if (r.ok) return true;
  failed("-- Failed sending JP request (err:%u)", r.status);
  return false;
}

bool force_firmware_update(uint32_t target) {
  Payload p;
  put_le32(p.bytes, kFirmwareUpdateGuard);
  const MpReply r = exchange(target, Op::force_firmware_update, p, 4);
  if (!r.ok) {
    failed("-- Failed sending command for forcing firmware update");
    return false;
  }
  if (r.status == 0) {
    failed("-- Failed forcing firmware update");
    return false;
  }
  return true;
}

bool buzzer_test(uint32_t target) { return bare_command(target, Op::buzzer_test, "-- Buzzer test failed"); }

bool set_lan_config(const uint8_t product_id[64], uint32_t address, uint32_t mask,
                    uint32_t gateway) {
  Payload p;
  memcpy(p.bytes, product_id, kProductIdSize);
  // Already in network order: the four bytes travel as they lie in memory.
  memcpy(p.bytes + 64, &address, 4);
  memcpy(p.bytes + 68, &mask, 4);
  memcpy(p.bytes + 72, &gateway, 4);
  // Sent to every device; the product ID picks the one that takes the new settings.
  return command(kBroadcastAddress, Op::set_lan_config, p, kLanConfigSize,
                 "-- Failed setting LAN configuration");
}
