// The Hardware tests page: the SD write/verify test, the COM loopback tests, the clock
// display and its setting from the PC, the print and buzzer tests, and the way into the
// jumper reset request.
#include "pages/diags/diags.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "link/commands.h"
#include "pages/diags/jumper.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/diags_ids.h"
#include "resources/kavrotool_ids.h"
#include "resources/templates.h"
#include "services/log.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/stop.h"
#include "faces/window/window_face.h"
#include "faces/window/busy_box.h"
#include "shell/page.h"
#include "shell/shell.h"

using DiagsId::clock_display;
using DiagsId::clock_group;
using DiagsId::clock_setup;
using DiagsId::com_button;
using DiagsId::com_group;
using DiagsId::com_rx;
using DiagsId::com_tx;
using DiagsId::print_group;
using DiagsId::sd_group;
using DiagsId::test_sd;

namespace {

constexpr int kClockTimer = 0x1234, kClockTimerMs = 1000;
constexpr int kComTimer = 0xDEAD, kComTimerMs = 100;

constexpr uint32_t kSdFirstBlock = 0x1FF0;
constexpr int kSdBlocks = 8;
constexpr uint8_t kComChunk = 32;  // bytes sent per COM tick
constexpr int kIpTextMax = 20;     // what the timers read of the device IP field

constexpr int kTestButtons[8] = {com_button[0], com_button[1], com_button[2], com_button[3],
                                 test_sd,       clock_setup,   DiagsId::print_test, DiagsId::buzzer_test};

PageState g_page;
PageRun g_run;  // running is the page's busy flag: a test is out or the jumper request is open
Font* g_clock_font = nullptr;
bool g_clock_running = false;

int g_com_port = 0;  // 1 to 4 while a COM test runs
int g_com_phase = 0; // 0: send next, 1: receive next
uint32_t g_tx[4], g_rx[4];
uint8_t g_pattern = 1;  // never reset: a later test goes on from where the last one left it

uint8_t g_sd_buffer[512];
uint8_t g_com_buffer[510];

// A timer tick's own command is out. A button clicked meanwhile must not start a second
// exchange inside that wait: the click is held and carried out once the tick's command is
// back.
bool g_tick_out = false;
int g_held_click = 0;

void diag_buttons_enable(Dialog* dlg, bool enable) {
  for (int id : kTestButtons) ctl_enable(dlg, id, enable);
}

void disable_test_buttons(Dialog* dlg) { diag_buttons_enable(dlg, false); }
void enable_test_buttons(Dialog* dlg) { diag_buttons_enable(dlg, true); }

// The busy box of a test that waits for the device. These tests cannot be cancelled
// half-way, so its Cancel button stays hidden while they wait.
void wait_text(const char* line0, const char* line1) {
  busy_text(0, "%s", line0);
  busy_text(1, "%s", line1);
  busy_show_cancel(false);
}

void wait_over() {
  busy_hide();
  busy_show_cancel(true);
}

bool common_start(Dialog* dlg, const char* line0, const char* line1) {
  if (!run_begin(g_run, dlg, disable_test_buttons, line0)) return false;
  busy_text(1, "%s", line1);  // the box keeps the second line of its last use otherwise
  busy_show_cancel(false);
  return true;
}

void common_end(Dialog* dlg) {
  run_end(g_run, dlg, enable_test_buttons);
  busy_show_cancel(true);
}

// The device IP field as the timers read it: the address, or false when it is empty or
// not an address, so that the tick is skipped without a word.
bool field_address(uint32_t* address) {
  char text[kIpTextMax + 1];
  ctl_get_text(main_window(), MainId::device_ip, text, sizeof text);
  return text[0] && ipv4_parse(text, address);
}

void clock_timer_start(Dialog* dlg) {
  if (g_clock_running) return;
  g_clock_running = true;
  dialog_set_timer(dlg, kClockTimer, kClockTimerMs);
}

void clock_timer_stop(Dialog* dlg) {
  g_clock_running = false;
  dialog_kill_timer(dlg, kClockTimer);
}

void diag_sd_test(Dialog* dlg) {
  if (!device_ip()) return;
  if (!common_start(dlg, "Testing SD media. Please wait...", "Writting test blocks..")) return;
  const uint32_t target = device_address();
  const char* failure = nullptr;

  log_line("Writting test blocks..");
  for (int i = 0; i < kSdBlocks && !failure; ++i) {
    for (int k = 0; k < 512; ++k) g_sd_buffer[k] = static_cast<uint8_t>(7 * i + k + 13);
    if (!write_block(target, kSdFirstBlock + i, g_sd_buffer)) failure = "Error writting to SD block";
  }
  if (!failure) {
    log_line("Verifying test blocks..");
    busy_text(1, "Verifying test blocks..");
  }
  for (int i = 0; i < kSdBlocks && !failure; ++i) {
    if (!read_block(target, kSdFirstBlock + i, g_sd_buffer)) {
      failure = "Error reading from SD block";
      break;
    }
    for (int k = 0; k < 512; ++k)
      if (g_sd_buffer[k] != static_cast<uint8_t>(7 * i + k + 13)) {
        failure = "Verify error: contents do not match";
        break;
      }
  }

  if (failure) {
    log_line("%s", failure);
    error_box(main_window(), "%s", failure);
    common_end(dlg);
    return;
  }
  common_end(dlg);
  log_line("SD write/verify test OK");
  info_box(main_window(), "SD write/verify test OK");
}

void com_stop(Dialog* dlg) {
  // The timer goes first: its ticks would otherwise talk to the device inside the
  // re-enable's wait.
  dialog_kill_timer(dlg, kComTimer);
  wait_text("Stopping COM test. Please wait...", "Re-enabling device handlers..");
  if (disable_devices(device_address(), 1)) log_line("Device handler re-enabled");
  set_text(dlg, com_button[g_com_port - 1], "Test COM%d", g_com_port);
  g_com_port = 0;
  run_end(g_run, dlg, enable_test_buttons);
  busy_show_cancel(true);
  log_line("COM test stopped");
}

void com_start(Dialog* dlg, int port) {
  if (!run_begin(g_run, dlg, disable_test_buttons, "Starting COM test. Please wait...")) return;
  busy_show_cancel(false);
  g_com_phase = 0;
  for (int i = 0; i < 4; ++i) {
    g_tx[i] = g_rx[i] = 0;
    ctl_set_text(dlg, com_tx[i], "0");
    ctl_set_text(dlg, com_rx[i], "0");
  }
  const uint32_t target = device_address();
  busy_text(1, "Disabling device handlers..");
  if (disable_devices(target, 0)) log_line("Device handler disabled for COM test");
  busy_text(1, "Flushing COM%d..", port);
  com_flush(target, static_cast<uint8_t>(port));  // a failure is only logged: the test starts anyway
  wait_over();

  g_com_port = port;
  ctl_enable(dlg, com_button[port - 1], true);
  set_text(dlg, com_button[port - 1], "Stop COM%d", port);
  log_line("COM test started");
  dialog_set_timer(dlg, kComTimer, kComTimerMs);
}

void diag_com_toggle(Dialog* dlg, int port) {
  if (!device_ip()) return;
  if (g_com_port) com_stop(dlg);
  else com_start(dlg, port);
}

void diag_com_tick(Dialog* dlg) {
  uint32_t typed;
  if (!g_com_port || !field_address(&typed)) return;
  dialog_kill_timer(dlg, kComTimer);
  // The test talks to the address its start stored, whatever the field says now.
  const uint32_t target = device_address();
  const int p = g_com_port - 1;
  const uint8_t port = static_cast<uint8_t>(g_com_port);
  g_tick_out = true;
  if (g_com_phase == 0) {
    uint8_t chunk[kComChunk];
    memset(chunk, g_pattern, sizeof chunk);
    if (com_send(target, port, kComChunk, chunk)) {
      g_tx[p] += kComChunk;
      set_text(dlg, com_tx[p], "%lu", static_cast<unsigned long>(g_tx[p]));
      g_com_phase = 1;
    }
  } else {
    uint8_t count = 0;
    memset(g_com_buffer, 0, sizeof g_com_buffer);
    if (com_receive(target, port, g_com_buffer, &count) && count > 0) {
      com_count_received(g_com_buffer, count, &g_rx[p], &g_pattern);
      set_text(dlg, com_rx[p], "%lu", static_cast<unsigned long>(g_rx[p]));
      g_com_phase = 0;
    }
  }
  g_tick_out = false;
  dialog_set_timer(dlg, kComTimer, kComTimerMs);
}

void diag_clock_set(Dialog* dlg) {
  if (!device_ip()) return;
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  uint8_t record[6];
  clock_record_from(local, record);
  if (!common_start(dlg, "Updating RTC. Please wait...", "Setting the device clock..")) return;
  if (write_clock(device_address(), record)) {
    common_end(dlg);
    log_line("RTC updated OK");
    info_box(main_window(), "RTC updated OK");
  } else {
    error_box(main_window(), "Failed updating RTC");
    common_end(dlg);
  }
}

void diag_clock_tick(Dialog* dlg) {
  if (g_run.running || !g_clock_running || g_tick_out) return;
  // The display follows the field while the user edits it, not the stored address.
  uint32_t address;
  if (!field_address(&address)) return;
  dialog_kill_timer(dlg, kClockTimer);
  uint8_t clock[6];
  g_tick_out = true;
  const bool read = read_clock(address, clock);
  g_tick_out = false;
  if (read)
    set_text(dlg, clock_display, "%02u-%02u-20%02u  %02u:%02u:%02u", unsigned{clock[0]}, unsigned{clock[1]},
             unsigned{clock[2]}, unsigned{clock[3]}, unsigned{clock[4]}, unsigned{clock[5]});
  else
    ctl_set_text(dlg, clock_display, "- - - - - - - - - - - -");
  if (!g_run.running && g_clock_running) dialog_set_timer(dlg, kClockTimer, kClockTimerMs);
}

void diag_print_test(Dialog* dlg) {
  if (!device_ip()) return;
  if (!common_start(dlg, "Printing test lines. Please wait...", "Sending the print test..")) return;
  if (print_test(device_address())) {
    common_end(dlg);
    log_line("Test printout sent OK");
    info_box(main_window(), "Test printout sent OK");
  } else {
    error_box(main_window(), "Failed issuing test printout");
    common_end(dlg);
  }
}

void diag_buzzer_test(Dialog* dlg) {
  if (!device_ip()) return;
  log_line("---> Buzzer test");
  if (!common_start(dlg, "Buzzer test. Please wait...", "Sounding the buzzer..")) return;
  if (buzzer_test(device_address())) {
    common_end(dlg);
    log_line("Buzzer Beep");
    info_box(main_window(), "((( Beep )))");
  } else {
    error_box(main_window(), "Buzzer test failed");
    common_end(dlg);
  }
}

void open_jumper_request(Dialog* dlg) {
  // A running test keeps the busy flag; the request would clear it on closing and its wait
  // would let COM ticks talk in the middle of it.
  if (g_run.running) {
    log_line("Jumper reset request: stop the running test first");
    return;
  }
  if (!device_ip()) return;
  g_run.running = true;
  jumper_request_run(dlg);
  g_run.running = false;
}

void on_button(Dialog* dlg, int id) {
  switch (id) {
    case test_sd: diag_sd_test(dlg); break;
    case clock_setup: diag_clock_set(dlg); break;
    case DiagsId::print_test: diag_print_test(dlg); break;
    case DiagsId::buzzer_test: diag_buzzer_test(dlg); break;
    case DiagsId::jumper_request: open_jumper_request(dlg); break;
    default:
      for (int p = 0; p < 4; ++p)
        if (id == com_button[p]) diag_com_toggle(dlg, p + 1);
      break;
  }
}

bool is_page_button(int id) {
  if (id == DiagsId::jumper_request) return true;
  for (int b : kTestButtons)
    if (id == b) return true;
  return false;
}

// Keeps a click for the end of the tick whose command is out; the page and the tool list
// wait with it, so nothing else can be started or left meanwhile.
void hold_click(Dialog* dlg, int id) {
  if (g_held_click) return;
  g_held_click = id;
  diag_buttons_enable(dlg, false);
  tool_list_enable(false);
  wait_text("Please wait", "Waiting for the device to answer..");
}

void release_click(Dialog* dlg) {
  // A tick that found another's exchange out returns at once; the click waits for that one.
  if (!g_held_click || g_tick_out) return;
  const int id = g_held_click;
  g_held_click = 0;
  wait_over();
  if (g_com_port) {
    ctl_enable(dlg, com_button[g_com_port - 1], true);
  } else {
    diag_buttons_enable(dlg, true);
    tool_list_enable(true);
  }
  if (!abort_requested()) on_button(dlg, id);
}

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  g_clock_font = font_create("Verdana", 22, 700);
  if (g_clock_font) ctl_set_font(dlg, clock_display, g_clock_font);
  if (Font* font = page_font()) {
    for (int id : {sd_group, com_group, clock_group, print_group}) ctl_set_font(dlg, id, font);
    for (int id : kTestButtons) ctl_set_font(dlg, id, font);
    for (int p = 0; p < 4; ++p) {
      ctl_set_font(dlg, com_tx[p], font);
      ctl_set_font(dlg, com_rx[p], font);
    }
  }
  g_run.running = false;
}

void diags_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      init_page(dlg);
      break;
    case EventType::command:
      if (ev.code != kCmdClicked || !is_page_button(ev.id)) break;
      if (ev.id == DiagsId::jumper_request && g_run.running) on_button(dlg, ev.id);  // refused at once
      else if (g_tick_out) hold_click(dlg, ev.id);
      else on_button(dlg, ev.id);
      break;
    case EventType::timer:
      if (ev.id == kClockTimer) diag_clock_tick(dlg);
      else if (ev.id == kComTimer) diag_com_tick(dlg);
      else break;
      release_click(dlg);
      break;
    default:
      break;
  }
}

}  // namespace

void clock_record_from(const tm& local, uint8_t record[6]) {
  record[0] = static_cast<uint8_t>(local.tm_mday);
  record[1] = static_cast<uint8_t>(local.tm_mon + 1);
  record[2] = static_cast<uint8_t>(local.tm_year + 1900 - 2000);
  record[3] = static_cast<uint8_t>(local.tm_hour);
  record[4] = static_cast<uint8_t>(local.tm_min);
  record[5] = static_cast<uint8_t>(local.tm_sec);
}

void com_count_received(const uint8_t* bytes, int count, uint32_t* rx, uint8_t* pattern) {
  for (int i = 0; i < count; ++i) {
    const int b = bytes[i], want = *pattern;
    if (b == want || b == want - 1 || b == want + 1) ++*rx;
    if (*rx % 32 == 0) *pattern = static_cast<uint8_t>(*pattern + 1);
  }
}

void diags_page(int code) {
  const bool was_shown = g_page.shown;
  const bool created_now = page_contract(g_page, OP_DIAGS, diags_proc, code);
  if (!g_page.dialog) return;
  if (created_now || (!was_shown && g_page.shown)) clock_timer_start(g_page.dialog);
  if (was_shown && !g_page.shown) {
    clock_timer_stop(g_page.dialog);
    dialog_kill_timer(g_page.dialog, kComTimer);
  }
}
