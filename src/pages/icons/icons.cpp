// The Upload icons page: the list of icon files to merge into the device's web file-system
// image, kept by Add and Remove, and the upload handed to its operation.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/fsimage.h"
#include "ops/icons.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/templates.h"
#include "resources/updates_ids.h"
#include "services/boxes.h"
#include "services/text.h"
#include "faces/window/busy_box.h"
#include "faces/window/pickers.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

PageState g_page;
PageRun g_run;

// Works through g_page.dialog, so init_page must have stored the dialog before a run disables or
// enables anything.
void icon_controls_enable(bool enable) {
  for (int id : {IconsId::add, IconsId::remove, IconsId::list, IconsId::upload}) ctl_enable(g_page.dialog, id, enable);
}

// These two match the callback shape PageReport takes in upload_icons. The dialog argument goes
// unused because icon_controls_enable reads g_page.dialog.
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
  // The comparison is exact and case-sensitive, so one file reached through two different
  // spellings of its path counts as two entries.
  for (int row = 0; row < rows; ++row) {
    if (strcmp(list_cell(dlg, IconsId::list, row, 0), path) == 0) {
      error_box(main_window(), "File [%s] already in list..", path);
      return;
    }
  }
  // Refused now rather than at the upload, when the whole list would be held up by it.
  if (!icon_file_name_fits(path)) {
    const char* name = path_file_name(path);
    error_box(main_window(),
              "Icon file name [%s] is longer than %d characters. Rename the file to at most %d characters and add "
              "it again.",
              name ? name : "", kEntryNameMax, kEntryNameMax);
    return;
  }
  list_add_row(dlg, IconsId::list, path, 1);
}

// The list has no row deletion of its own: it is filled again without the row.
void remove_icon_file(Dialog* dlg) {
  // A negative row means nothing is selected, and the list stays as it is.
  const int selected = list_selected(dlg, IconsId::list);
  if (selected < 0) return;
  // The cell texts are copied into strings before list_clear, so the refill does not depend on
  // text held by the list. With rows A, B, C and row 1 selected, kept holds A and C, and the order
  // is preserved.
  std::vector<std::string> kept;
  const int rows = list_row_count(dlg, IconsId::list);
  for (int row = 0; row < rows; ++row)
    if (row != selected) kept.emplace_back(list_cell(dlg, IconsId::list, row, 0));
  list_clear(dlg, IconsId::list);
  for (const std::string& path : kept) list_add_row(dlg, IconsId::list, path.c_str(), 0);
}

void upload_icons(Dialog* dlg) {
  // Without a device address, or while a run is going, the click is dropped silently before the
  // list is read.
  if (!device_ip() || g_run.running) return;
  IconsRequest request;
  request.device = device_address();
  const int rows = list_row_count(dlg, IconsId::list);
  // The paths are copied in list order, so the operation works from its own request and not from
  // the control. An empty list still reaches icons_upload_run, with no paths.
  for (int row = 0; row < rows; ++row) request.paths.emplace_back(list_cell(dlg, IconsId::list, row, 0));
  // The report is a local that outlives icons_upload_run and is destroyed only when this function
  // returns.
  PageReport report(g_run, dlg, disable_controls, enable_controls);
  busy_show_cancel(false);
  icons_upload_run(request, report);
}

void icons_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      init_page(dlg);
      break;
    case EventType::command:
      // Only clicks act; other notifications from the same controls are ignored.
      if (ev.code != kCmdClicked) break;
      switch (ev.id) {
        case IconsId::add: add_icon_file(dlg); break;
        case IconsId::remove: remove_icon_file(dlg); break;
        case IconsId::upload: upload_icons(dlg); break;
        default: break;
      }
      break;
    default:
      break;
  }
}

}  // namespace

void icons_page(int code) { page_contract(g_page, OP_BITMAPS, icons_proc, code); }
