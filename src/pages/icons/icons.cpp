// The Upload icons page: a list of up to 30 icon files merged into the device's web
// file-system image, which is fetched whole, rebuilt, written back and mounted.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/catalogue.h"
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
#include "services/text.h"
#include "faces/window/busy_box.h"
#include "faces/window/pickers.h"
#include "services/le.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

constexpr uint32_t kChunk = 480;  // FS media bytes per request

PageState g_page;
PageRun g_run;
MergeList g_files;  // the icon list as the upload copied it
uint8_t g_catalogue[kCatalogueBufferSize];

void icon_controls_enable(bool enable) {
  for (int id : {IconsId::add, IconsId::remove, IconsId::list, IconsId::upload}) ctl_enable(g_page.dialog, id, enable);
}

void disable_controls(Dialog*) { icon_controls_enable(false); }
void enable_controls(Dialog*) { icon_controls_enable(true); }

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  static const char* const titles[] = {"Filename"};
  static const int widths[] = {1000};
  list_set_columns(dlg, IconsId::list, titles, widths, 1, 0);
  if (Font* font = page_font()) ctl_set_font(dlg, IconsId::caption, font);
}

void add_icon_file(Dialog* dlg) {
  const char* path = pick_open_file(main_window(), "icons*.jpg", "Select icon file..");
  if (!path) return;
  const int rows = list_row_count(dlg, IconsId::list);
  for (int row = 0; row < rows; ++row) {
    if (strcmp(list_cell(dlg, IconsId::list, row, 0), path) == 0) {
      error_box(main_window(), "File [%s] already in list..", path);
      return;
    }
  }
  list_add_row(dlg, IconsId::list, path, 1);
}

// The list has no row deletion of its own: it is filled again without the row.
void remove_icon_file(Dialog* dlg) {
  const int selected = list_selected(dlg, IconsId::list);
  if (selected < 0) return;
  std::vector<std::string> kept;
  const int rows = list_row_count(dlg, IconsId::list);
  for (int row = 0; row < rows; ++row)
    if (row != selected) kept.emplace_back(list_cell(dlg, IconsId::list, row, 0));
  list_clear(dlg, IconsId::list);
  for (const std::string& path : kept) list_add_row(dlg, IconsId::list, path.c_str(), 0);
}

// Reads the device's image into the work buffer; *fetched is how many of its bytes arrived.
bool image_fetch(uint32_t target, uint32_t* fetched) {
  progress(0, 0);
  log_line("Retrieving device file system");
  uint8_t* work = image_work_at(0, kChunk);
  if (!read_fs_block(target, 0, kChunk, work)) {
    error_box(main_window(), "Failed retrieving device file system image");
    log_line("Device file system read FAILED");
    return false;
  }
  const uint32_t total = le32(work + kImgLength);
  *fetched = kChunk;
  // A length the work buffer cannot hold is not fetched at all; the merge refuses it.
  if (total > kImageBufferSize) {
    log_line("Device file system retrieved OK");
    return true;
  }
  uint32_t offset = kChunk;
  for (int64_t remaining = int64_t{total} - kChunk; remaining > 0;) {
    const uint32_t chunk = remaining < kChunk ? static_cast<uint32_t>(remaining) : kChunk;
    if (!read_fs_block(target, offset, chunk, image_work_at(offset, chunk))) {
      error_box(main_window(), "Failed retrieving device file system image");
      log_line("Device file system read FAILED");
      return false;
    }
    offset += chunk;
    remaining -= chunk;
    *fetched = offset;
    progress(static_cast<int32_t>(offset), static_cast<int32_t>(total));
  }
  log_line("Device file system retrieved OK");
  return true;
}

bool image_store(uint32_t target) {
  progress(0, 0);
  log_line("Updating device file system");
  const uint8_t* img = image_rebuilt();
  const uint32_t total = le32(img + kImgLength);
  for (uint32_t offset = 0; offset < total;) {
    const uint32_t chunk = total - offset < kChunk ? total - offset : kChunk;
    if (!write_fs_block(target, offset, chunk, img + offset)) {
      error_box(main_window(), "Failed updating device file system image");
      log_line("Device file system update FAILED");
      return false;
    }
    offset += chunk;
    progress(static_cast<int32_t>(offset), static_cast<int32_t>(total));
  }
  log_line("Device file system updated OK");
  return true;
}

// Copies the list into the merge table; false after a box when an entry could not hold a name.
bool copy_list(Dialog* dlg, int rows) {
  g_files.count = 0;
  for (int row = 0; row < rows; ++row) {
    const char* path = list_cell(dlg, IconsId::list, row, 0);
    const char* name = path_file_name(path);
    if (!name || strlen(name) > static_cast<size_t>(kEntryNameMax)) {
      error_box(main_window(), "Icon file name [%s] is longer than %d characters", name ? name : "", kEntryNameMax);
      return false;
    }
    snprintf(g_files.path[row], sizeof g_files.path[row], "%s", path);
    g_files.placed[row] = false;
    ++g_files.count;
  }
  return true;
}

void upload_failed(Dialog* dlg) {
  log_line("Icon update failed");
  run_end(g_run, dlg, enable_controls);
}

void run_icon_upload(Dialog* dlg) {
  if (!device_ip()) return;
  const uint32_t target = device_address();
  const int rows = list_row_count(dlg, IconsId::list);
  if (rows > kMergeFilesMax) {
    error_box(main_window(), "Too many icon files defined");
    return;
  }
  if (rows == 0) {
    error_box(main_window(), "No icon files defined");
    return;
  }
  if (!copy_list(dlg, rows)) return;

  if (!run_begin(g_run, dlg, disable_controls, "Updating, please wait..")) return;
  busy_text(1, "Retrieving media information");
  busy_show_cancel(false);

  // The catalogue only confirms that the device answers in a way this tool understands.
  if (!get_database_info(target, g_catalogue)) {
    log_line("Failed retrieving device info");
    return upload_failed(dlg);
  }
  busy_text(1, "Retrieving file system image");
  uint32_t fetched = 0;
  if (!image_fetch(target, &fetched)) return upload_failed(dlg);
  if (!image_merge(image_work(), fetched, &g_files)) return upload_failed(dlg);
  busy_text(1, "Saving updated file system image");
  if (!image_store(target)) return upload_failed(dlg);
  busy_text(1, "Mounting new file system on device");
  if (!mount_fs(target)) {
    error_box(main_window(), "Could not mount new file system image");
    return upload_failed(dlg);
  }
  run_end(g_run, dlg, enable_controls);
  info_box(main_window(),
           "Icon files updated OK. Please restart the device.\r\nNote: You need to clear the browser's cache in "
           "order to view the new icons correctly");
}

void icons_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      init_page(dlg);
      break;
    case EventType::command:
      if (ev.code != kCmdClicked) break;
      switch (ev.id) {
        case IconsId::add: add_icon_file(dlg); break;
        case IconsId::remove: remove_icon_file(dlg); break;
        case IconsId::upload: run_icon_upload(dlg); break;
        default: break;
      }
      break;
    default:
      break;
  }
}

}  // namespace

void icons_page(int code) { page_contract(g_page, OP_BITMAPS, icons_proc, code); }
