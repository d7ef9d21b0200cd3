// The jumper reset request dialog: the option byte built from the RAM check box and the
// three storage radio buttons, and the one request that carries it to the device.
#include "pages/diags/jumper.h"

#include <cstdint>
#include <initializer_list>

#include "faces/window/window_face.h"
#include "ops/jumper.h"
#include "platform/ui/ui.h"
#include "resources/diags_ids.h"
#include "resources/templates.h"
#include "shell/shell.h"

namespace {

uint8_t g_options = 0;
bool g_sending = false;  // the request is out: its wait pumps messages, a second must not start

void set_storage_bits(uint8_t bits) { g_options = static_cast<uint8_t>((g_options & kJumperRamClear) | bits); }

// While the request waits for the device every control stays still, so the choices on
// screen are the byte that was sent.
void enable_controls(Dialog* dlg, bool enable) {
  for (int id : {JpemuId::ram_clear, JpemuId::keep_storage, JpemuId::default_records, JpemuId::demo_records,
                 JpemuId::set_request, JpemuId::cancel})
    ctl_enable(dlg, id, enable);
}

// What the request reports to: the window's face with its boxes over the dialog, whose
// controls come back when the exchange is over (busy_hide), before its box.
class RequestReport : public WindowReport {
 public:
  explicit RequestReport(Dialog* dlg) : WindowReport(dlg), dlg_(dlg) {
    g_sending = true;
    enable_controls(dlg, false);
  }
  ~RequestReport() override {
    if (g_sending) busy_end();
  }
  RequestReport(const RequestReport&) = delete;
  RequestReport& operator=(const RequestReport&) = delete;
  void busy_end() override {
    enable_controls(dlg_, true);
    g_sending = false;
  }

 private:
  Dialog* dlg_;
};

void set_request(Dialog* dlg) {
  Outcome sent;
  {
    RequestReport report(dlg);
    sent = jumper_run(device_address(), g_options, report);
  }
  if (sent == Outcome::done) dialog_end(dlg, 1);
}

void jumper_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      g_options = 0;
      g_sending = false;
      break;
    case EventType::command:
      if (ev.code != kCmdClicked || g_sending) break;
      switch (ev.id) {
        case JpemuId::ram_clear:
          g_options = static_cast<uint8_t>(ctl_checked(dlg, JpemuId::ram_clear) ? g_options | kJumperRamClear
                                                                                 : g_options & ~kJumperRamClear);
          break;
        case JpemuId::keep_storage: set_storage_bits(0); break;
        case JpemuId::default_records: set_storage_bits(kJumperEraseStorage); break;
        case JpemuId::demo_records: set_storage_bits(kJumperEraseStorage | kJumperDemoRecords); break;
        case JpemuId::set_request: set_request(dlg); break;
        case JpemuId::cancel: dialog_end(dlg, 2); break;
        default: break;
      }
      break;
    case EventType::close:
      if (!g_sending) dialog_end(dlg, 2);
      break;
    default:
      break;
  }
}

}  // namespace

void jumper_request_run(Dialog* owner) { dialog_run_modal(JPEMU, owner, jumper_proc); }
