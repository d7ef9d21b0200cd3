// The Hardware tests page: the SD write/verify test, the COM loopback tests, the clock
// display and its setting from the PC, the print and buzzer tests, and the way into the
// jumper reset request.
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "ops/buzzer_test.h"
#include "ops/clock.h"
#include "ops/com_test.h"
#include "ops/print_test.h"
#include "ops/sd_test.h"
#include "pages/diags/jumper.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/diags_ids.h"
#include "resources/kavrotool_ids.h"
#include "resources/templates.h"
#include "services/log.h"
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

constexpr int kIpTextMax = 20;  // what the timers read of the device IP field

constexpr int kTestButtons[8] = {com_button[0], com_button[1], com_button[2], com_button[3],
                                 test_sd,       clock_setup,   DiagsId::print_test, DiagsId::buzzer_test};

PageState g_page;
PageRun g_run;  // running is the page's busy flag: a test is out or the jumper request is open
Font* g_clock_font = nullptr;
bool g_clock_running = false;

// The COM test, kept as long as the program: its pattern goes on from one test to the next.
ComTest g_com;

// What the clock display has told of a terminal that does not answer. Its reads go on every
// second, and each one that waits in vain would put up the "Contacting" box and log the
// transport's hint again: the box shows once a visit of the page, the hint once while the
// reads at one address go unanswered.
struct ClockSilence {
  bool contact_shown = false;  // this visit
  bool hint_told = false;
  uint32_t hint_address = 0;   // where the unanswered reads went
  bool hint_now = false;       // the read in hand went unanswered
};
ClockSilence g_silence;

// The transport's hint after a request nobody answered (link/mp.cpp).
constexpr char kNoAnswerHint[] = "No answer from ";

// What a clock read reports to: the window's face, less what the display has told already.
class ClockReport : public WindowReport {
 public:
  void line(const char* text) override {
    if (strncmp(text, kNoAnswerHint, sizeof kNoAnswerHint - 1) == 0) {
      g_silence.hint_now = true;
      if (g_silence.hint_told) return;
      g_silence.hint_told = true;
    }
    WindowReport::line(text);
  }
  void waiting(const char* text) override {
    // A box already up over the wait (a click held for it) keeps this one away: not shown yet.
    if (g_silence.contact_shown || busy_held()) return;
    g_silence.contact_shown = true;
    WindowReport::waiting(text);
  }
};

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

// The busy box of a click held for a tick's exchange, which cannot be cancelled: its Cancel
// button stays hidden while it waits.
void wait_text(const char* line0, const char* line1) {
  busy_text(0, "%s", line0);
  busy_text(1, "%s", line1);
  busy_show_cancel(false);
}

void wait_over() {
  busy_hide();
  busy_show_cancel(true);
}

// What a test reports to: the window's face. When the test's busy box goes (busy_hide) the
// test is over: ended puts the buttons back and the page and the tool list are given back.
// A box put aside (a COM test started) leaves the page with the test, which runs on.
class TestReport : public WindowReport {
 public:
  TestReport(Dialog* dlg, void (*ended)(Dialog*)) : dlg_(dlg), ended_(ended) {}
  void busy_end() override {
    run_end(g_run, dlg_, ended_);
    busy_show_cancel(true);
  }
  void busy_aside() override {
    WindowReport::busy_aside();
    busy_show_cancel(true);
  }

 private:
  Dialog* dlg_;
  void (*ended_)(Dialog*);
};

// A test's start: the busy flag (false when a test already holds it), the buttons and the
// tool list disabled. These tests cannot be cancelled half-way, so the busy box's Cancel
// button stays hidden while they wait.
bool test_begin(Dialog* dlg) {
  if (g_run.running) return false;
  g_run.running = true;
  disable_test_buttons(dlg);
  tool_list_enable(false);
  busy_show_cancel(false);
  return true;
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
  g_silence.contact_shown = false;  // a new visit
  dialog_set_timer(dlg, kClockTimer, kClockTimerMs);
}

void clock_timer_stop(Dialog* dlg) {
  g_clock_running = false;
  dialog_kill_timer(dlg, kClockTimer);
}

void diag_sd_test(Dialog* dlg) {
  if (!device_ip() || !test_begin(dlg)) return;
  TestReport report(dlg, enable_test_buttons);
  sd_test_run(device_address(), report);
}

// The stopped test's button offers the test again, then every button is back.
void com_stopped(Dialog* dlg) {
  set_text(dlg, com_button[g_com.port - 1], "Test COM%d", g_com.port);
  enable_test_buttons(dlg);
}

void com_stop(Dialog* dlg) {
  // The timer goes first: its ticks would otherwise talk to the device inside the
  // re-enable's wait.
  dialog_kill_timer(dlg, kComTimer);
  busy_show_cancel(false);
  TestReport report(dlg, com_stopped);
  com_test_stop(g_com, device_address(), report);
}

void com_start(Dialog* dlg, int port) {
  if (!test_begin(dlg)) return;
  for (int i = 0; i < kComTestPorts; ++i) {
    ctl_set_text(dlg, com_tx[i], "0");
    ctl_set_text(dlg, com_rx[i], "0");
  }
  {
    TestReport report(dlg, enable_test_buttons);
    com_test_start(g_com, device_address(), port, report);
  }
  ctl_enable(dlg, com_button[port - 1], true);
  set_text(dlg, com_button[port - 1], "Stop COM%d", port);
  dialog_set_timer(dlg, kComTimer, kComTimerMs);
}

void diag_com_toggle(Dialog* dlg, int port) {
  if (!device_ip()) return;
  if (g_com.port) com_stop(dlg);
  else com_start(dlg, port);
}

void diag_com_tick(Dialog* dlg) {
  uint32_t typed;
  if (!g_com.port || !field_address(&typed)) return;
  dialog_kill_timer(dlg, kComTimer);
  const int p = g_com.port - 1;
  g_tick_out = true;
  WindowReport report;
  // The test talks to the address its start stored, whatever the field says now.
  const ComTick tick = com_test_tick(g_com, device_address(), report);
  if (tick == ComTick::sent) set_text(dlg, com_tx[p], "%lu", static_cast<unsigned long>(g_com.tx[p]));
  else if (tick == ComTick::received) set_text(dlg, com_rx[p], "%lu", static_cast<unsigned long>(g_com.rx[p]));
  g_tick_out = false;
  dialog_set_timer(dlg, kComTimer, kComTimerMs);
}

void diag_clock_set(Dialog* dlg) {
  if (!device_ip()) return;
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  if (!test_begin(dlg)) return;
  TestReport report(dlg, enable_test_buttons);
  clock_set_run(device_address(), local, report);
}

void diag_clock_tick(Dialog* dlg) {
  if (g_run.running || !g_clock_running || g_tick_out) return;
  // The display follows the field while the user edits it, not the stored address.
  uint32_t address;
  if (!field_address(&address)) return;
  dialog_kill_timer(dlg, kClockTimer);
  g_tick_out = true;
  // Reads at another address are another terminal's: its silence is told afresh.
  if (address != g_silence.hint_address) g_silence.hint_told = false;
  g_silence.hint_address = address;
  g_silence.hint_now = false;
  ClockReport report;
  const ClockReading clock = clock_read(address, report);
  // A read the terminal answered, even with a refusal, ends the silence.
  if (!g_silence.hint_now) g_silence.hint_told = false;
  g_tick_out = false;
  const uint8_t* c = clock.record;
  if (clock.read)
    set_text(dlg, clock_display, "%02u-%02u-20%02u  %02u:%02u:%02u", unsigned{c[0]}, unsigned{c[1]}, unsigned{c[2]},
             unsigned{c[3]}, unsigned{c[4]}, unsigned{c[5]});
  else
    ctl_set_text(dlg, clock_display, "- - - - - - - - - - - -");
  if (!g_run.running && g_clock_running) dialog_set_timer(dlg, kClockTimer, kClockTimerMs);
}

void diag_print_test(Dialog* dlg) {
  if (!device_ip() || !test_begin(dlg)) return;
  TestReport report(dlg, enable_test_buttons);
  print_test_run(device_address(), report);
}

void diag_buzzer_test(Dialog* dlg) {
  if (!device_ip() || !test_begin(dlg)) return;
  TestReport report(dlg, enable_test_buttons);
  buzzer_test_run(device_address(), report);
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
  if (g_com.port) {
    ctl_enable(dlg, com_button[g_com.port - 1], true);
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
