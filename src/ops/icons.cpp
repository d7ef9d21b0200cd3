// The icon upload: the list checked, the catalogue asked for, the device's image fetched
// into the work buffer, the files merged into the rebuild buffer, stored and mounted.
#include "ops/icons.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "formats/catalogue.h"
#include "formats/fsimage.h"
#include "link/commands.h"
#include "link/transfer.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/le.h"
#include "services/log.h"
#include "services/progress.h"
#include "services/text.h"

namespace {

// Copies the list into the merge table; false after a box when it cannot be merged.
bool copy_list(const IconsRequest& request, MergeList* files) {
  const size_t rows = request.paths.size();
  if (rows > static_cast<size_t>(kMergeFilesMax)) {
    error_box(nullptr, "Too many icon files defined");
    return false;
  }
  if (rows == 0) {
    error_box(nullptr, "No icon files defined");
    return false;
  }
  files->count = 0;
  for (size_t row = 0; row < rows; ++row) {
    const char* path = request.paths[row].c_str();
    if (!icon_file_name_fits(path)) {
      const char* name = path_file_name(path);
      error_box(nullptr, "Icon file name [%s] is longer than %d characters", name ? name : "", kEntryNameMax);
      return false;
    }
    snprintf(files->path[row], sizeof files->path[row], "%s", path);
    files->placed[row] = false;
    ++files->count;
  }
  return true;
}

bool fetch_failed() {
  error_box(nullptr, "Failed retrieving device file system image");
  log_line("Device file system read FAILED");
  return false;
}

// Reads the device's image into the work buffer; *fetched is how many of its bytes arrived.
bool image_fetch(uint32_t target, uint32_t* fetched) {
  progress(0, 0);
  log_line("Retrieving device file system");
  // The first piece tells the image's length; the bar starts with the rest.
  uint8_t* work = image_work();
  if (!read_fs_block(target, 0, kChunk, work)) return fetch_failed();
  const uint32_t total = le32(work + kImgLength);
  *fetched = kChunk;
  // A length the work buffer cannot hold is not fetched at all; the merge refuses it.
  if (total > kImageBufferSize) {
    log_line("Device file system retrieved OK");
    return true;
  }
  if (!fs_read(target, work, kChunk, total)) return fetch_failed();
  if (total > kChunk) *fetched = total;
  log_line("Device file system retrieved OK");
  return true;
}

bool image_store(uint32_t target) {
  progress(0, 0);
  log_line("Updating device file system");
  const uint8_t* img = image_rebuilt();
  if (!fs_write(target, img, le32(img + kImgLength))) {
    error_box(nullptr, "Failed updating device file system image");
    log_line("Device file system update FAILED");
    return false;
  }
  log_line("Device file system updated OK");
  return true;
}

IconsResult upload_failed(IconsResult result) {
  log_line("Icon update failed");
  busy_hide();
  return result;
}

}  // namespace

bool icon_file_name_fits(const char* path) {
  const char* name = path_file_name(path);
  return name && strlen(name) <= static_cast<size_t>(kEntryNameMax);
}

IconsResult icons_upload_run(const IconsRequest& request, Reporter& reporter) {
  ReportTo to(reporter);
  IconsResult result;
  const uint32_t target = request.device;
  const auto files = std::make_unique<MergeList>();  // 60 KB of paths
  if (!copy_list(request, files.get())) return result;

  busy_text(0, "Updating, please wait..");
  busy_text(1, "Retrieving media information");
  // The catalogue only confirms that the device answers in a way this tool understands.
  uint8_t catalogue[kCatalogueBufferSize];
  if (!get_database_info(target, catalogue)) {
    log_line("Failed retrieving device info");
    return upload_failed(result);
  }
  busy_text(1, "Retrieving file system image");
  uint32_t fetched = 0;
  if (!image_fetch(target, &fetched)) return upload_failed(result);
  if (!image_merge(image_work(), fetched, files.get())) return upload_failed(result);
  busy_text(1, "Saving updated file system image");
  if (!image_store(target)) return upload_failed(result);
  busy_text(1, "Mounting new file system on device");
  if (!mount_fs(target)) {
    error_box(nullptr, "Could not mount new file system image");
    return upload_failed(result);
  }
  busy_hide();
  result.outcome = Outcome::done;
  info_box(nullptr,
           "Icon files updated OK. Please restart the device.\r\nNote: You need to clear the browser's cache in "
           "order to view the new icons correctly");
  return result;
}
