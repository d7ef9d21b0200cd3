// The Database imports page: a CSV file parsed into Items records and shown in the preview,
// then the upload of the last parse into the device's items database, its usage map and,
// when asked, the cleared statistics of the imported records; and the device's items
// exported into a CSV file the import reads back.
#include <climits>
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "formats/importtable.h"
#include "ops/export_items.h"
#include "ops/import.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/import_ids.h"
#include "resources/templates.h"
#include "services/boxes.h"
#include "services/text.h"
#include "faces/window/busy_box.h"
#include "faces/window/window_face.h"
#include "faces/window/pickers.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

using namespace ImportId;

constexpr int kWorkingControls[] = {file_name, choose_file, database, preview, upload, export_csv};
constexpr int kPathSize = 1024;

PageState g_page;
PageRun g_run;
char g_path[kPathSize];
char g_export_path[PATH_MAX];  // as long as the save picker gives

void import_controls_enable(bool enable) {
  for (int id : kWorkingControls) ctl_enable(g_page.dialog, id, enable);
}

void disable_page(Dialog*) { import_controls_enable(false); }
void reenable_page(Dialog*) { import_controls_enable(true); }

void import_preview_columns(ImportDescriptor* d) {
  Dialog* dlg = g_page.dialog;
  list_clear(dlg, preview);
  if (list_column_count(dlg, preview) > 0) return;  // the table never changes once shown
  const char* titles[kMaxImportColumns];
  int widths[kMaxImportColumns];
  int n = 0;
  for (const ImportColumn* c = d->columns; c->name[0] && n < kMaxImportColumns; ++c) {
    if (c->source == kSourceInternal) continue;
    titles[n] = c->name;
    widths[n] = c->preview_width;
    ++n;
  }
  list_set_columns(dlg, preview, titles, widths, n, 0);
}

// The parse's rows go to the preview list and its count to the counter beside it.
class PagePreview : public ImportPreview {
 public:
  explicit PagePreview(Dialog* dlg) : dlg_(dlg) {}
  void row(const char* text) override { list_add_row(dlg_, preview, text, 0); }
  void counted(int32_t records) override {
    set_text(dlg_, record_counter, "(%lu records parsed)", static_cast<unsigned long>(records));
  }

 private:
  Dialog* dlg_;
};

void on_choose_file(Dialog* dlg) {
  const char* picked = pick_open_file(dlg, "*.csv", "Select CSV file..");
  if (!picked) return;
  snprintf(g_path, sizeof g_path, "%s", picked);
  ImportParseRequest request;
  request.path = g_path;
  request.separator = combo_selected(dlg, separator);
  PagePreview rows(dlg);
  request.preview = &rows;
  list_clear(dlg, preview);
  WindowReport report(dlg);  // the parse's boxes belong to the page
  if (import_parse_run(items_import(), request, report).outcome != Outcome::done) {
    // Nothing is left to upload, so no file name and no count may suggest otherwise.
    set_text(dlg, file_name, "%s", "");
    set_text(dlg, record_counter, "(%lu records parsed)", 0ul);
    return;
  }
  set_text(dlg, file_name, "%s", path_file_name(g_path));
  info_box(dlg, "Import file parsed, check preview and then press the UPDATE button to proceed with record upload");
}

void on_upload(Dialog* dlg) {
  ImportDescriptor& d = items_import();
  {
    // Nothing to upload is told before the device field is read.
    WindowReport report(dlg);
    if (!import_records_staged(d, report)) return;
  }
  if (!device_ip() || g_run.running) return;
  ImportUploadRequest request;
  request.device = device_address();
  request.clear_statistics = ctl_checked(dlg, clear_stats);
  PageReport report(g_run, dlg, disable_page, reenable_page, dlg);
  import_upload_run(d, request, report);
}

void on_export(Dialog* dlg) {
  if (g_run.running || !device_ip()) return;
  time_t now = time(nullptr);
  tm today{};
  localtime_r(&now, &today);
  char proposed[64];
  snprintf(proposed, sizeof proposed, "Kavro_items_%04d%02d%02d.csv", today.tm_year + 1900, today.tm_mon + 1,
           today.tm_mday);
  const char* picked = pick_save_file(dlg, "*.csv", "Export items database to CSV file..", proposed);
  if (!picked) return;
  snprintf(g_export_path, sizeof g_export_path, "%s", picked);
  ExportItemsRequest request;
  request.device = device_address();
  request.path = g_export_path;
  PageReport report(g_run, dlg, disable_page, reenable_page, dlg);
  busy_show_cancel(false);  // the export only reads the device, and Cancel would stop nothing
  export_items_run(request, report);
}

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  ImportDescriptor& d = items_import();
  combo_add(dlg, database, d.name);
  combo_select(dlg, database, 0);
  if (Font* font = page_font())
    for (int id : {file_caption, database_caption, record_counter}) ctl_set_font(dlg, id, font);
  combo_add(dlg, separator, "Auto detect");
  combo_add(dlg, separator, "Comma (,)");
  combo_add(dlg, separator, "Semicolon (;)");
  combo_select(dlg, separator, 0);
  ctl_check(dlg, clear_stats, true);
  import_preview_columns(&d);
}

void import_proc(Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      init_page(dlg);
      break;
    case EventType::command:
      if (ev.code != kCmdClicked) break;
      if (ev.id == choose_file) on_choose_file(dlg);
      else if (ev.id == upload) on_upload(dlg);
      else if (ev.id == export_csv) on_export(dlg);
      break;
    default:
      break;
  }
}

}  // namespace

void import_page(int code) { page_contract(g_page, OP_IMPORT, import_proc, code); }
