// The LAN scan and the LAN configuration update, both broadcast exchanges of the link.
#include "ops/lan.h"

#include "formats/ipv4.h"
#include "link/commands.h"
#include "services/boxes.h"
#include "services/busy.h"

namespace {

// False after the box that tells why the settings cannot be sent as they are.
bool settings_acceptable(const LanUpdateRequest& request) {
  char address[16], mask[16], gateway[16], first[16], last[16];
  ipv4_text(request.address, address);
  ipv4_text(request.mask, mask);
  ipv4_text(request.gateway, gateway);
  switch (lan_settings_fault(request.address, request.mask, request.gateway)) {
    case LanSettingsFault::mask_invalid:
      error_box(nullptr, "Invalid MASK specified: %s is not a network mask (ones from the left, then zeros, as in "
                "255.255.255.0)", mask);
      return false;
    case LanSettingsFault::gateway_outside:
      error_box(nullptr,
                "Invalid gateway IP address specified: %s is outside the network of %s (%s to %s with mask %s)",
                gateway, address, ipv4_text(ipv4_network_first(request.address, request.mask), first),
                ipv4_text(ipv4_network_last(request.address, request.mask), last), mask);
      return false;
    case LanSettingsFault::none:
      break;
  }
  if (request.scanned) {
    const int holder = lan_address_holder(*request.scanned, request.address, request.row);
    if (holder != -1) {
      error_box(nullptr, "Invalid IP address specified: %s is already the address of Device #%d in the list", address,
                holder + 1);
      return false;
    }
  }
  return true;
}

}  // namespace

Outcome lan_scan_run(DeviceTable* table, Reporter& reporter) {
  ReportTo to(reporter);
  table->count = 0;
  busy_text(0, "Please wait");
  busy_text(1, "Detecting devices..");
  const bool scanned = mp_scan(table);
  const bool cancelled = busy_cancelled();
  busy_hide();
  if (!scanned) return Outcome::failed;
  return cancelled ? Outcome::cancelled : Outcome::done;
}

Outcome lan_update_run(const LanUpdateRequest& request, Reporter& reporter) {
  ReportTo to(reporter);
  if (!settings_acceptable(request)) return Outcome::failed;
  if (!set_lan_config(request.product_id, request.address, request.mask, request.gateway)) {
    error_box(nullptr, "Failed updating LAN configuration in device..");
    return Outcome::failed;
  }
  info_box(nullptr, "LAN configuration sent, you need to restart the device");
  return Outcome::done;
}
