// The LAN settings page: finds devices by broadcast and gives the chosen one a new
// address, network mask and gateway, also by broadcast, naming it by product ID; a
// double-click on a device makes it the one the other pages work on.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ops/lan.h"
#include "pages/pages.h"
#include "resources/lan_ids.h"
#include "resources/templates.h"
#include "services/boxes.h"
#include "services/log.h"
#include "faces/window/window_face.h"
#include "faces/window/busy_box.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

constexpr int kPageControls[] = {LanId::device_list, LanId::scan, LanId::ip, LanId::mask, LanId::gateway, LanId::update};

PageState g_page;
DeviceTable g_devices;
int g_selected = -1;
int g_notify_guard = 0;

void select_device(int index) {
  g_selected = index;
  for (int id : {LanId::ip, LanId::mask, LanId::gateway, LanId::update}) ctl_enable(g_page.dialog, id, index != -1);
}

void enable_page(bool enable) {
  for (int id : kPageControls) ctl_enable(g_page.dialog, id, enable);
}

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  static const char* const titles[] = {"<Device", "<IP address", "<Product ID"};
  static const int widths[] = {80, 120, 1000};
  list_set_columns(dlg, LanId::device_list, titles, widths, 3, 0);
  if (Font* font = page_font())
    for (int id : {LanId::ip_label, LanId::mask_label, LanId::gateway_label, LanId::update, LanId::scan})
      ctl_set_font(dlg, id, font);
  select_device(-1);
}

void on_scan(Dialog* dlg) {
  tool_list_enable(false);
  enable_page(false);
  busy_show_cancel(true);  // the update pages leave it hidden, and the box may be dismissed
  {
    WindowReport report;
    lan_scan_run(&g_devices, report);
  }
  tool_list_enable(true);
  enable_page(true);

  ++g_notify_guard;
  list_clear(dlg, LanId::device_list);
  char row[16 + 16 + 4 + 2 * kProductIdSize + 8];
  for (uint32_t i = 0; i < g_devices.count; ++i) {
    const uint8_t* rec = g_devices.rec[i].bytes;
    char ip[16];
    ipv4_text(device_record_address(g_devices.rec[i]), ip);
    // Two terminals answering from one address: neither can be reached by it reliably.
    const char* dup = lan_row_duplicate(g_devices, i) ? " DUP" : "";
    int n = snprintf(row, sizeof row, "Device #%u\t%s%s\t ", i + 1, ip, dup);
    for (int b = 0; b < kProductIdSize; ++b) n += snprintf(row + n, sizeof row - n, "%02X", rec[kProductIdOffset + b]);
    list_add_row(dlg, LanId::device_list, row, 0);
  }
  if (g_devices.count > 0) {
    select_device(0);
    // Show which device the Update button will address.
    list_set_row_state(dlg, LanId::device_list, 0, kRowSelected | kRowFocused);
  } else {
    select_device(-1);
  }
  --g_notify_guard;
}

// Reads one address field; false after the box that names what is wrong.
bool read_address(Dialog* dlg, int id, const char* missing, const char* invalid, uint32_t* out) {
  char text[20];
  ctl_get_text(dlg, id, text, sizeof text);
  if (!text[0]) {
    error_box(main_window(), "%s", missing);
    return false;
  }
  if (!ipv4_parse(text, out)) {
    error_box(main_window(), "%s", invalid);
    return false;
  }
  return true;
}

void on_update(Dialog* dlg) {
  tool_list_enable(false);
  enable_page(false);
  LanUpdateRequest request;
  if (g_selected != -1 && g_selected < static_cast<int>(g_devices.count) &&
      read_address(dlg, LanId::ip, "No IP specified", "Invalid IP address specified", &request.address) &&
      read_address(dlg, LanId::mask, "No MASK specified", "Invalid MASK specified", &request.mask) &&
      read_address(dlg, LanId::gateway, "No gateway IP address specified", "Invalid gateway IP address specified",
                   &request.gateway)) {
    memcpy(request.product_id, g_devices.rec[g_selected].bytes + kProductIdOffset, kProductIdSize);
    request.scanned = &g_devices;
    request.row = g_selected;
    WindowReport report;
    lan_update_run(request, report);
  }
  tool_list_enable(true);
  enable_page(true);
}

// The terminal double-clicked becomes the one the other pages work on.
void use_device(int index) {
  if (index < 0 || index >= static_cast<int>(g_devices.count)) return;
  char ip[16];
  ipv4_text(device_record_address(g_devices.rec[index]), ip);
  shell_set_device_ip(ip);
  if (lan_row_duplicate(g_devices, static_cast<uint32_t>(index)))
    log_line("Device IP set to %s (Device #%d); another terminal answers at this address too", ip, index + 1);
  else
    log_line("Device IP set to %s (Device #%d)", ip, index + 1);
}

void lan_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      init_page(dlg);
      break;
    case EventType::command:
      if (ev.code != kCmdClicked) break;
      if (ev.id == LanId::scan) on_scan(dlg);
      else if (ev.id == LanId::update) on_update(dlg);
      break;
    case EventType::list_click:
      if (ev.id == LanId::device_list && !g_notify_guard) select_device(ev.row);
      break;
    case EventType::list_double_click:
      if (ev.id == LanId::device_list && !g_notify_guard) use_device(ev.row);
      break;
    case EventType::list_state:
      if (ev.id == LanId::device_list && !g_notify_guard && (ev.changed & kRowFocused) && (ev.state & kRowFocused))
        select_device(ev.row);
      break;
    default:
      break;
  }
}

}  // namespace

void lan_page(int code) { page_contract(g_page, OP_LANCFG, lan_proc, code); }
