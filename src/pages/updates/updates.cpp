// The Software updates page: the web-application folder and the firmware file chosen, and
// the updates and the verify handed to their operations, one at a time.
#include <cstdio>
#include <initializer_list>

#include "formats/fsimage.h"
#include "ops/firmware.h"
#include "ops/webapp.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/templates.h"
#include "resources/updates_ids.h"
#include "services/log.h"
#include "services/progress.h"
#include "services/stop.h"
#include "faces/window/window_face.h"
#include "faces/window/busy_box.h"
#include "faces/window/pickers.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

constexpr int kFirmwarePathMax = 999;

PageState g_page;
PageRun g_run;
char g_folder[kFolderTextMax + 1];

void update_controls_enable(bool enable) {
  for (int id : {UpdateId::choose_folder, UpdateId::update_webapp, UpdateId::verify_webapp,
                 UpdateId::choose_firmware, UpdateId::update_firmware})
    ctl_enable(g_page.dialog, id, enable);
}

void disable_controls(Dialog*) { update_controls_enable(false); }
void enable_controls(Dialog*) { update_controls_enable(true); }

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  if (Font* font = page_font())
    for (int id : {UpdateId::webapp_group, UpdateId::firmware_group, UpdateId::update_webapp,
                   UpdateId::verify_webapp, UpdateId::update_firmware})
      ctl_set_font(dlg, id, font);
}

void choose_webapp_folder(Dialog* dlg) {
  const char* path = choose_folder(main_window(), "Select path containing WEBAPP..");
  if (!path) return;
  snprintf(g_folder, sizeof g_folder, "%s", path);
  set_text(dlg, UpdateId::webapp_folder, "%s", g_folder);
}

// The update-busy guard and the first steps every operation of this page shares; false
// when the operation must not go on (busy, or no usable device address). The flag is the
// page's to clear once the operation has returned, its last box included.
bool begin_operation() {
  if (update_busy()) {
    log_line("Busy...");
    return false;
  }
  set_update_busy(true);
  progress(0, 100);
  if (!device_ip()) {
    set_update_busy(false);
    return false;
  }
  return true;
}

// Runs the operation over the page, which has the update-busy flag until it has returned.
template <typename Request, typename Result>
void hand_over(Dialog* dlg, const Request& request, Result (*run)(const Request&, Reporter&)) {
  {
    PageReport report(g_run, dlg, disable_controls, enable_controls);
    busy_show_cancel(false);
    run(request, report);
  }
  set_update_busy(false);
}

void update_webapp(Dialog* dlg) {
  if (!begin_operation()) return;
  WebappRequest request;
  request.device = device_address();
  request.folder = g_folder;
  hand_over(dlg, request, webapp_update_run);
}

void verify_webapp(Dialog* dlg) {
  if (!begin_operation()) return;
  WebappRequest request;
  request.device = device_address();
  request.folder = g_folder;
  hand_over(dlg, request, webapp_verify_run);
}

void choose_firmware_file(Dialog* dlg) {
  const char* path = pick_open_file(main_window(), "*.bin", "Select FIRMWARE image");
  if (path) set_text(dlg, UpdateId::firmware_file, "%s", path);
}

void update_firmware(Dialog* dlg) {
  if (!begin_operation()) return;
  char path[kFirmwarePathMax + 1];
  ctl_get_text(dlg, UpdateId::firmware_file, path, sizeof path);
  FirmwareRequest request;
  request.device = device_address();
  request.path = path;
  request.force = ctl_checked(dlg, UpdateId::force);
  request.step_box_owner = dlg;  // a failed block or force is told over the page
  hand_over(dlg, request, firmware_update_run);
}

void updates_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      init_page(dlg);
      break;
    case EventType::command:
      if (ev.code != kCmdClicked) break;
      switch (ev.id) {
        case UpdateId::choose_folder: choose_webapp_folder(dlg); break;
        case UpdateId::update_webapp: update_webapp(dlg); break;
        case UpdateId::verify_webapp: verify_webapp(dlg); break;
        case UpdateId::choose_firmware: choose_firmware_file(dlg); break;
        case UpdateId::update_firmware: update_firmware(dlg); break;
        default: break;
      }
      break;
    default:
      break;
  }
}

}  // namespace

void updates_page(int code) { page_contract(g_page, OP_UPDATE, updates_proc, code); }
