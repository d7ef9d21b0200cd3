// The mp transport: the program's one UDP endpoint, the request/reply exchange
// with its tries and reply checks, and the broadcast discovery of devices.
#pragma once
#include <cstdint>
#include "services/text.h"

constexpr uint32_t kBroadcastAddress = 0xFFFFFFFFu;  // all ones: send to the broadcast address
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

// One exchange with up to 3 tries. Out-arguments may be null and are untouched on failure.
// reply, when given, must hold kMpMaxPayload bytes.
bool mp_request(uint32_t target, uint8_t command, const void* payload, uint16_t length,
                void* reply, uint16_t* reply_length = nullptr, uint32_t* source = nullptr,
                uint8_t* status = nullptr);

// Eight broadcast sweeps; true when the scan ran to its end (count stored in table).
bool mp_scan(DeviceTable* table);

// "%s failed: %s" with the operation text and the name of the last socket error.
void mp_error_line(const char* fmt, ...) KT_PRINTF(1, 2);

// Formats a network-order IPv4 address in dotted decimal form into buf (16 bytes).
const char* ipv4_text(uint32_t address, char buf[16]);
