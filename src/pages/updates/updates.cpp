// The Software updates page: the web application packed from a folder, written to the
// device's FS image media, read back and mounted (or only compared), and the firmware
// stored block by block on the SD media, read back and optionally forced.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "formats/fsimage.h"
#include "link/commands.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/templates.h"
#include "resources/updates_ids.h"
#include "services/log.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/progress.h"
#include "services/stop.h"
#include "faces/window/window_face.h"
#include "faces/window/busy_box.h"
#include "faces/window/pickers.h"
#include "services/le.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

constexpr uint32_t kChunk = 480;  // FS media bytes per request
constexpr uint32_t kFirmwareMax = 500000;
constexpr uint32_t kFirmwareBlocks = (kFirmwareMax + 511) / 512;  // 977
constexpr uint32_t kFirmwareBase = 0x2000;
constexpr int kFirmwarePathMax = 999;

PageState g_page;
PageRun g_run;
char g_folder[kFolderTextMax + 1];
uint8_t g_chunk[kChunk];
// Whole blocks: the bytes after the file up to the end of its last block go out as zeros.
uint8_t g_firmware[kFirmwareBlocks * 512];
uint8_t g_block[512];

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
// when the operation must not go on (busy, or no usable device address).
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

void end_operation() {
  run_end(g_run, g_page.dialog, enable_controls);
  set_update_busy(false);
}

void log_summary() {
  const uint8_t* img = image_work();
  log_line("Virtual image file created:");
  log_line("------------------------------------");
  log_line("Image size (in mem):      %10lu", static_cast<unsigned long>(le32(img + kImgTransferLength)));
  log_line("Files in image:           %10lu", static_cast<unsigned long>(le16(img + kImgEntryCount)));
  log_line("------------------------------------");
}

// The packed image and the byte after it. That byte has no meaning of its own; when the
// image fills the whole media it is left out rather than sent past the media's end.
uint32_t transfer_total() {
  const uint32_t length = le32(image_work() + kImgLength);
  return length < kImageBufferSize ? length + 1 : length;
}

uint32_t chunk_at(uint32_t offset, uint32_t total) { return total - offset < kChunk ? total - offset : kChunk; }

enum class Compare { same, differs, failed };

// Reads the media back from offset 0 and compares it with the work buffer.
Compare compare_with_device(uint32_t target, uint32_t total) {
  const uint8_t* img = image_work();
  for (uint32_t offset = 0; offset < total;) {
    const uint32_t chunk = chunk_at(offset, total);
    if (!read_fs_block(target, offset, chunk, g_chunk)) return Compare::failed;
    if (memcmp(g_chunk, img + offset, chunk) != 0) return Compare::differs;
    offset += chunk;
    progress(static_cast<int32_t>(offset), static_cast<int32_t>(total));
  }
  return Compare::same;
}

bool write_to_device(uint32_t target, uint32_t total) {
  const uint8_t* img = image_work();
  for (uint32_t offset = 0; offset < total;) {
    const uint32_t chunk = chunk_at(offset, total);
    if (!write_fs_block(target, offset, chunk, img + offset)) return false;
    offset += chunk;
    progress(static_cast<int32_t>(offset), static_cast<int32_t>(total));
  }
  return true;
}

void update_failed() {
  end_operation();
  log_line("Update failed");
  progress(0, 100);
}

void update_webapp(Dialog* dlg) {
  if (!begin_operation()) return;
  const uint32_t target = device_address();
  run_begin(g_run, dlg, disable_controls, "Updating, please wait..");
  busy_text(1, "Writting file system to remote media");  // kept as devices' users know it
  busy_show_cancel(false);

  if (!image_pack_folder(g_folder, sizeof g_folder)) return update_failed();
  log_summary();
  log_line("Creating virtual FS image on remote media...");

  const uint32_t total = transfer_total();
  if (!write_to_device(target, total)) {
    error_box(main_window(), "Web app update FAILED..\r\nCommunication error");
    return update_failed();
  }
  log_line("%lu data written in device's virtual FS image media", static_cast<unsigned long>(total));

  busy_text(1, "Verifying file system");
  progress(0, 0);
  log_line("Verifying FS image...");
  switch (compare_with_device(target, total)) {
    case Compare::failed:
      error_box(main_window(), "Web app update FAILED..\r\nCommunication error");
      return update_failed();
    case Compare::differs:
      error_box(main_window(), "Failed in verification");
      log_line("-- Verify failed");
      return update_failed();
    case Compare::same:
      break;
  }
  log_line("FS image verified OK");

  if (!mount_fs(target)) {
    error_box(main_window(), "Update FAILED..\r\nCould not mount virtual image");
    return update_failed();
  }
  run_end(g_run, dlg, enable_controls);
  info_box(main_window(), "Update completed OK\r\nPlease RESTART the device");
  log_line("Done");
  set_update_busy(false);
}

void verify_failed() {
  end_operation();
  log_line("Verify FAILED");
  progress(0, 100);
}

void verify_webapp(Dialog* dlg) {
  if (!begin_operation()) return;
  const uint32_t target = device_address();
  run_begin(g_run, dlg, disable_controls, "Verifying, please wait..");
  busy_text(1, "Comparing folder with remote file system");
  busy_show_cancel(false);

  if (!image_pack_folder(g_folder, sizeof g_folder)) return verify_failed();
  log_summary();
  progress(0, 0);
  log_line("Verifying FS image...");
  switch (compare_with_device(target, transfer_total())) {
    case Compare::failed:
      error_box(main_window(), "Verify FAILED..\r\nCommunication error");
      return verify_failed();
    case Compare::differs:
      error_box(main_window(), "Verify FAILED..\r\nContents from folder and device do NOT match");
      return verify_failed();
    case Compare::same:
      break;
  }
  run_end(g_run, dlg, enable_controls);
  info_box(main_window(), "Verify completed OK\r\nFolder contents match device contents");
  log_line("Done, verified OK");
  set_update_busy(false);
}

void choose_firmware_file(Dialog* dlg) {
  const char* path = pick_open_file(main_window(), "*.bin", "Select FIRMWARE image");
  if (path) set_text(dlg, UpdateId::firmware_file, "%s", path);
}

void firmware_failed(FILE* file) {
  end_operation();
  if (file) fclose(file);
  // An information box, not an error box, as users of the device know it; the spelling too.
  info_box(main_window(), "Fimware update failed..");
}

// Reads the whole file into the firmware buffer; 0 when it is empty, unreadable or too long
// for the buffer (a firmware cut short must never be stored).
uint32_t read_firmware(FILE* file, const char* path) {
  const size_t got = fread(g_firmware, 1, kFirmwareMax, file);
  if (got == 0 || ferror(file)) {
    log_line("ERROR: Could not read FIRMWARE image file [%s]", path);
    return 0;
  }
  if (got == kFirmwareMax && fgetc(file) != EOF) {
    log_line("ERROR: FIRMWARE image file [%s] is larger than %u bytes", path, kFirmwareMax);
    return 0;
  }
  return static_cast<uint32_t>(got);
}

void update_firmware(Dialog* dlg) {
  if (!begin_operation()) return;
  const uint32_t target = device_address();
  run_begin(g_run, dlg, disable_controls, "Updating, please wait..");
  busy_text(1, "Writting firmware image to remote media");
  busy_show_cancel(false);

  memset(g_firmware, 0, sizeof g_firmware);
  char path[kFirmwarePathMax + 1];
  ctl_get_text(dlg, UpdateId::firmware_file, path, sizeof path);
  if (!path[0]) {
    log_line("ERROR: No FIRMWARE image name specified");
    return firmware_failed(nullptr);
  }
  FILE* file = fopen(path, "rb");
  if (!file) {
    log_line("ERROR: Could not open FIRMWARE image file [%s]", path);
    return firmware_failed(nullptr);
  }
  const uint32_t size = read_firmware(file, path);
  if (size == 0) return firmware_failed(file);
  fclose(file);

  const uint32_t n = (size + 511) / 512;
  for (uint32_t k = 0; k < n; ++k) {
    const unsigned long block = kFirmwareBase + k;
    if (!write_block(target, static_cast<uint32_t>(block), g_firmware + 512 * k)) {
      log_line("-- Failed updating firmware on device (block 0x%lX write failed)", block);
      error_box(dlg, "-- Failed updating firmware on device (block 0x%lX write failed)", block);
      return firmware_failed(nullptr);
    }
    progress(static_cast<int32_t>(k), static_cast<int32_t>(n));
  }
  progress(100, 100);
  busy_text(1, "Verifying firmware update..");
  progress(0, 100);

  for (uint32_t k = 0; k < n; ++k) {
    const unsigned long block = kFirmwareBase + k;
    if (!read_block(target, static_cast<uint32_t>(block), g_block)) {
      log_line("-- Failed verifying firmware on device (block 0x%lX read failed)", block);
      error_box(dlg, "-- Failed verifying firmware on device (block 0x%lX read failed)", block);
      return firmware_failed(nullptr);
    }
    if (memcmp(g_block, g_firmware + 512 * k, 512) != 0) {
      log_line("-- Failed verifying firmware on device (block 0x%lX mismatch). Please retry updating", block);
      error_box(dlg, "-- Failed verifying firmware on device (block 0x%lX mismatch). Please retry updating", block);
      return firmware_failed(nullptr);
    }
    progress(static_cast<int32_t>(k), static_cast<int32_t>(n));
  }
  progress(100, 100);

  if (ctl_checked(dlg, UpdateId::force)) {
    log_line("-- Forcing update..");
    if (!force_firmware_update(target)) {
      busy_hide();
      log_line("-- Failed forcing update on device");
      error_box(dlg,
                "Warning: Failed forcing update on device;\r\nHowever, the new firmware has been uploaded OK to SD "
                "media. Try restarting the device & check if firmware update process continues normally");
      end_operation();
      return;
    }
  }
  run_end(g_run, dlg, enable_controls);
  info_box(main_window(),
           "Firmware saved OK on KAVRO's SD media. Please power down/power up Kavro device so the bootloader can "
           "flash the firmware");
  set_update_busy(false);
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
