// The LAN settings of the devices on the network: the scan that finds them by broadcast,
// and a new address, network mask and gateway for one of them, also by broadcast, naming it
// by its product ID.
#pragma once
#include <cstdint>
#include <cstring>

// The scan's table as the LAN page lists it: DeviceTable, its DeviceRecord layout
// (kProductIdOffset, kProductIdSize) and kMaxDevices.
#include "link/mp.h"
#include "ops/outcome.h"
#include "services/report.h"

// The table emptied, the busy box's lines, the broadcast sweeps into it and the box's end.
// Cancel stops the scan at its next sweep: cancelled, and the table holds the devices that
// answered before. Failed when the scan could not run (the table holds what came before).
Outcome lan_scan_run(DeviceTable* table, Reporter& reporter);

// The address a device answered the scan with (network order).
inline uint32_t device_record_address(const DeviceRecord& record) {
  uint32_t address;
  memcpy(&address, record.bytes, 4);
  return address;
}

// The first row of the table, other than row `except`, whose device answered with address;
// -1 when there is none.
inline int lan_address_holder(const DeviceTable& table, uint32_t address, int except) {
  for (uint32_t i = 0; i < table.count; ++i)
    if (static_cast<int>(i) != except && device_record_address(table.rec[i]) == address) return static_cast<int>(i);
  return -1;
}

// Whether another answer of the scan gave row's address too: two terminals that share an
// address, which the lists mark "DUP".
inline bool lan_row_duplicate(const DeviceTable& table, uint32_t row) {
  if (row >= table.count) return false;
  return lan_address_holder(table, device_record_address(table.rec[row]), static_cast<int>(row)) != -1;
}

struct LanUpdateRequest {
  uint8_t product_id[kProductIdSize] = {};  // the device that takes the settings
  uint32_t address = 0;                     // network order, as are the mask and gateway
  uint32_t mask = 0;
  uint32_t gateway = 0;
  // The scan the device was chosen from and its row there: an address another device of that
  // scan answered with is refused (null: no scan to hold the address against).
  const DeviceTable* scanned = nullptr;
  int row = -1;
};

// The settings checked (a mask of ones from the top, the gateway in the new address's network,
// the address no other scanned device's), each fault refused with a box before anything is
// sent; then the settings sent and the box that tells how it went. No busy box: one exchange.
Outcome lan_update_run(const LanUpdateRequest& request, Reporter& reporter);
