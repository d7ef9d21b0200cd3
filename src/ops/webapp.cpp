// The web application update and verify: the folder packed into the image work buffer,
// the image and the byte after it sent in pieces, read back and compared, then mounted.
#include "ops/webapp.h"

#include <cstdio>

#include "formats/fsimage.h"
#include "link/commands.h"
#include "link/transfer.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/le.h"
#include "services/log.h"
#include "services/progress.h"

namespace {

// The packer appends a separator to the folder it is given, so it gets a copy.
bool pack(const WebappRequest& request) {
  char folder[kFolderTextMax + 1];
  snprintf(folder, sizeof folder, "%s", request.folder ? request.folder : "");
  return image_pack_folder(folder, sizeof folder);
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

WebappResult ended(WebappResult result, const char* line) {
  busy_hide();
  log_line("%s", line);
  progress(0, 100);
  return result;
}

WebappResult update_failed(WebappResult result) { return ended(result, "Update failed"); }
WebappResult verify_failed(WebappResult result) { return ended(result, "Verify FAILED"); }

}  // namespace

WebappResult webapp_update_run(const WebappRequest& request, Reporter& reporter) {
  ReportTo to(reporter);
  WebappResult result;
  const uint32_t target = request.device;
  busy_text(0, "Updating, please wait..");
  busy_text(1, "Writting file system to remote media");  // kept as devices' users know it

  if (!pack(request)) return update_failed(result);
  log_summary();
  log_line("Creating virtual FS image on remote media...");

  const uint32_t total = transfer_total();
  if (!fs_write(target, image_work(), total)) {
    error_box(nullptr, "Web app update FAILED..\r\nCommunication error");
    return update_failed(result);
  }
  result.bytes = total;
  log_line("%lu data written in device's virtual FS image media", static_cast<unsigned long>(total));

  busy_text(1, "Verifying file system");
  progress(0, 0);
  log_line("Verifying FS image...");
  switch (fs_compare(target, image_work(), total)) {
    case Compare::failed:
      error_box(nullptr, "Web app update FAILED..\r\nCommunication error");
      return update_failed(result);
    case Compare::differs:
      error_box(nullptr, "Failed in verification");
      log_line("-- Verify failed");
      return update_failed(result);
    case Compare::same:
      break;
  }
  log_line("FS image verified OK");

  if (!mount_fs(target)) {
    error_box(nullptr, "Update FAILED..\r\nCould not mount virtual image");
    return update_failed(result);
  }
  busy_hide();
  result.outcome = Outcome::done;
  info_box(nullptr, "Update completed OK\r\nPlease RESTART the device");
  log_line("Done");
  return result;
}

WebappResult webapp_verify_run(const WebappRequest& request, Reporter& reporter) {
  ReportTo to(reporter);
  WebappResult result;
  busy_text(0, "Verifying, please wait..");
  busy_text(1, "Comparing folder with remote file system");

  if (!pack(request)) return verify_failed(result);
  log_summary();
  progress(0, 0);
  log_line("Verifying FS image...");
  const uint32_t total = transfer_total();
  switch (fs_compare(request.device, image_work(), total)) {
    case Compare::failed:
      error_box(nullptr, "Verify FAILED..\r\nCommunication error");
      return verify_failed(result);
    case Compare::differs:
      error_box(nullptr, "Verify FAILED..\r\nContents from folder and device do NOT match");
      return verify_failed(result);
    case Compare::same:
      break;
  }
  busy_hide();
  result.outcome = Outcome::done;
  result.bytes = total;
  info_box(nullptr, "Verify completed OK\r\nFolder contents match device contents");
  log_line("Done, verified OK");
  return result;
}
