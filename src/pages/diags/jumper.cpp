// The jumper reset request dialog: the option byte built from the RAM check box and the
// three storage radio buttons, and the one request that carries it to the device.
#include "pages/diags/jumper.h"

#include <cstdint>
#include <initializer_list>

#include "link/commands.h"
#include "platform/ui/ui.h"
#include "resources/diags_ids.h"
#include "resources/templates.h"
#include "services/boxes.h"
#include "shell/shell.h"

namespace {

constexpr uint8_t kRamClear = 0x01;     // JP1
constexpr uint8_t kEraseStorage = 0x02; // JP2
constexpr uint8_t kDemoRecords = 0x04;  // JP3

uint8_t g_options = 0;
bool g_sending = false;  // the request is out: its wait pumps messages, a second must not start

void set_storage_bits(uint8_t bits) { g_options = static_cast<uint8_t>((g_options & kRamClear) | bits); }

// While the request waits for the device every control stays still, so the choices on
// screen are the byte that was sent.
void enable_controls(Dialog* dlg, bool enable) {
  for (int id : {JpemuId::ram_clear, JpemuId::keep_storage, JpemuId::default_records, JpemuId::demo_records,
                 JpemuId::set_request, JpemuId::cancel})
    ctl_enable(dlg, id, enable);
}

void set_request(Dialog* dlg) {
  g_sending = true;
  enable_controls(dlg, false);
  const bool sent = jumper_request(device_address(), g_options);
  enable_controls(dlg, true);
  g_sending = false;
  if (sent) {
    info_box(dlg, "Request for reset done. Power up device to execute");
    dialog_end(dlg, 1);
  } else {
    error_box(dlg, "Failed requesting reset..");
  }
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
          g_options = static_cast<uint8_t>(ctl_checked(dlg, JpemuId::ram_clear) ? g_options | kRamClear
                                                                                 : g_options & ~kRamClear);
          break;
        case JpemuId::keep_storage: set_storage_bits(0); break;
        case JpemuId::default_records: set_storage_bits(kEraseStorage); break;
        case JpemuId::demo_records: set_storage_bits(kEraseStorage | kDemoRecords); break;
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
