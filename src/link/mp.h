// The mp exchange: one request and its reply, with the tries and the reply checks, and the
// broadcast discovery of devices.
#pragma once
#include <cstdint>

#include "formats/ipv4.h"
#include "link/endpoint.h"
#include "services/text.h"

constexpr int kMpMaxPayload = 510;
constexpr int kMaxDevices = 100;

// The 74-byte record a device sends in answer to the scan.
struct DeviceRecord {
  uint8_t bytes[74];  // 0-3 IPv4 address (network order), 4-9 device data, 10-73 product ID
};
constexpr int kProductIdOffset = 10;
constexpr int kProductIdSize = 64;

struct DeviceTable {
  DeviceRecord rec[kMaxDevices];
  uint32_t count;
};

// What an exchange brought back: ok when a valid reply arrived, then its status byte, the
// length of its payload (the datagram less 2 bytes), where it came from and the payload.
struct MpReply {
  bool ok = false;
  uint8_t status = 0;
  uint16_t length = 0;
  uint32_t source = 0;
  uint8_t payload[kMpMaxPayload];
};

// Whether a request may go out again before its answer is known: block and file-system
// reads and writes, the catalogue, the clock read. Such a request is tried again as soon
// as the terminal's usual answer time has passed (once it has answered in this run), and a
// reply that repeats the last one is confirmed by asking again. Every other request keeps
// the fixed schedule of 3 tries of 2,000 ms.
enum class Repeat { unsafe, safe };

// The payload lengths a full answer to a request can have; a bare status (a refusal) always
// fits. A reply that may be a leftover of an earlier exchange (one still owed, or a repeat of
// the last) and does not fit is passed over as that leftover: it can only be another
// request's answer.
struct ReplyShape {
  uint16_t min = 0;
  uint16_t max = kMpMaxPayload;
};

// One exchange; payload may be null when length is 0.
MpReply mp_request(uint32_t target, uint8_t command, const void* payload = nullptr, uint16_t length = 0,
                   Repeat repeat = Repeat::unsafe, ReplyShape shape = {});

// Eight broadcast sweeps, fewer when Cancel is asked for between them; true unless the window
// closed or the socket failed (the terminals that answered are stored in table).
bool mp_scan(DeviceTable* table);

// "%s failed: %s" with the operation text and the name of the last socket error.
void mp_error_line(const char* fmt, ...) KT_PRINTF(1, 2);
