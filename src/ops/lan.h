// The LAN settings of the devices on the network: the scan that finds them by broadcast,
// and a new address, network mask and gateway for one of them, also by broadcast, naming it
// by its product ID.
#pragma once
#include <cstdint>

// The scan's table as the LAN page lists it: DeviceTable, its DeviceRecord layout
// (kProductIdOffset, kProductIdSize) and kMaxDevices.
#include "link/mp.h"
#include "ops/outcome.h"
#include "services/report.h"

// The table emptied, the busy box's lines, the broadcast sweeps into it and the box's end.
// Failed when the scan could not run to its end (the table holds what came before).
Outcome lan_scan_run(DeviceTable* table, Reporter& reporter);

struct LanUpdateRequest {
  uint8_t product_id[kProductIdSize] = {};  // the device that takes the settings
  uint32_t address = 0;                     // network order, as are the mask and gateway
  uint32_t mask = 0;
  uint32_t gateway = 0;
};

// The settings sent, then the box that tells how it went. No busy box: it is one exchange.
Outcome lan_update_run(const LanUpdateRequest& request, Reporter& reporter);
