// The LAN scan and the LAN configuration update, both broadcast exchanges of the link.
#include "ops/lan.h"

#include "link/commands.h"
#include "services/boxes.h"
#include "services/busy.h"

Outcome lan_scan_run(DeviceTable* table, Reporter& reporter) {
  ReportTo to(reporter);
  table->count = 0;
  busy_text(0, "Please wait");
  busy_text(1, "Detecting devices..");
  const bool scanned = mp_scan(table);
  busy_hide();
  return scanned ? Outcome::done : Outcome::failed;
}

Outcome lan_update_run(const LanUpdateRequest& request, Reporter& reporter) {
  ReportTo to(reporter);
  if (!set_lan_config(request.product_id, request.address, request.mask, request.gateway)) {
    error_box(nullptr, "Failed updating LAN configuration in device..");
    return Outcome::failed;
  }
  info_box(nullptr, "LAN configuration sent, you need to restart the device");
  return Outcome::done;
}
