// Fuzz target: the LAN page's rows. It links the page with stand-ins for the window and
// the LAN operations, whose scan fills the device table from the input (any count up to
// 100, any record bytes); each row the page writes must be "Device #n", the record's
// address in dotted form and its product ID in 128 hex digits.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ops/lan.h"
#include "pages/pages.h"
#include "platform/ui/ui.h"
#include "resources/lan_ids.h"
#include "resources/templates.h"
#include "services/boxes.h"
#include "faces/window/busy_box.h"
#include "faces/window/window_face.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

const uint8_t* g_data;
size_t g_size;
uint32_t g_count;
uint32_t g_rows;
DeviceTable g_table;
DialogProc g_proc;
Dialog* const kDialog = reinterpret_cast<Dialog*>(0x1000);

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

const DialogTemplate OP_LANCFG{};

Outcome lan_scan_run(DeviceTable* table, Reporter&) {
  table->count = g_count;
  for (uint32_t i = 0; i < g_count; ++i)
    for (size_t b = 0; b < sizeof table->rec[i].bytes; ++b) {
      const size_t at = i * sizeof table->rec[i].bytes + b;
      table->rec[i].bytes[b] = at < g_size ? g_data[at] : static_cast<uint8_t>(at * 31);
    }
  g_table = *table;
  return Outcome::done;
}

void list_add_row(Dialog* dlg, int id, const char* text, int) {
  check(dlg == kDialog && id == LanId::device_list && g_rows < g_count);
  const uint8_t* rec = g_table.rec[g_rows].bytes;
  char want[48];
  snprintf(want, sizeof want, "Device #%u\t%u.%u.%u.%u\t ", g_rows + 1, rec[0], rec[1], rec[2], rec[3]);
  const size_t head = strlen(want);
  check(strncmp(text, want, head) == 0);
  check(strlen(text) == head + 2 * kProductIdSize);
  for (int b = 0; b < kProductIdSize; ++b) {
    const char* pair = text + head + 2 * b;
    check(hex_digit(pair[0]) && hex_digit(pair[1]));
    unsigned v = 0;
    sscanf(pair, "%2X", &v);
    check(v == rec[kProductIdOffset + b]);
  }
  g_rows++;
}

bool page_contract(PageState& page, const DialogTemplate&, DialogProc proc, int) {
  page.dialog = kDialog;
  g_proc = proc;
  return true;
}

// The dotted form as the transport writes it (fuzz_transport runs the transport's own).
const char* ipv4_text(uint32_t address, char buf[16]) {
  uint8_t b[4];
  memcpy(b, &address, 4);
  snprintf(buf, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

// The rest of the window does nothing here.
void list_clear(Dialog*, int) {}
void list_set_row_state(Dialog*, int, int, uint32_t) {}
void list_set_columns(Dialog*, int, const char* const*, const int*, int, int) {}
void ctl_enable(Dialog*, int, bool) {}
void ctl_set_font(Dialog*, int, Font*) {}
int ctl_get_text(Dialog*, int, char* buf, int size) {
  if (size > 0) buf[0] = 0;
  return 0;
}
Font* page_font() { return nullptr; }
Dialog* main_window() { return kDialog; }
bool ipv4_parse(const char*, uint32_t*) { return false; }
Outcome lan_update_run(const LanUpdateRequest&, Reporter&) { return Outcome::failed; }
void tool_list_enable(bool) {}
void busy_show_cancel(bool) {}
int error_box(Dialog*, const char*, ...) { return 0; }
void Reporter::box_and_line(Box, Dialog*, const char*) {}
void WindowReport::line(const char*) {}
void WindowReport::busy(int, const char*) {}
void WindowReport::busy_end() {}
void WindowReport::busy_aside() {}
void WindowReport::progress(int) {}
void WindowReport::item(const char*) {}
const char* WindowReport::item() const { return nullptr; }
bool WindowReport::cancelled() { return false; }
int WindowReport::box(Box, Dialog*, const char*) { return 0; }
bool WindowReport::ask(Dialog*, const char*) { return false; }
void WindowReport::waiting(const char*) {}
void WindowReport::waiting_over() {}

// Layout of an input: one byte of count (taken modulo 101), then the records' bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_count = data[0] % (kMaxDevices + 1);
  g_data = data + 1;
  g_size = size - 1;
  g_rows = 0;
  if (!g_proc) lan_page(1);
  check(g_proc != nullptr);
  Event init{};
  init.type = EventType::init;
  g_proc(kDialog, init);
  Event scan{};
  scan.type = EventType::command;
  scan.id = LanId::scan;
  scan.code = kCmdClicked;
  g_proc(kDialog, scan);
  check(g_rows == g_count);
  return 0;
}
