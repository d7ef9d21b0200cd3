// Control table of the Database imports page, positions in dialog units of the template
// font: the file and the two choices on top with the export beside the database, the preview
// below, the upload at the foot.
#include "resources/import_ids.h"
#include "resources/template_kit.h"
#include "resources/templates.h"

namespace {

using namespace ImportId;

// Left edge of the captions and the preview, and the column of the separator choice.
constexpr int kLeft = 10, kRight = 302;
constexpr int kSepX = 196, kSepW = kRight - kSepX;
// The database choice and the export button share its row, a gap of 8 between them and
// before the separator's column.
constexpr int kDatabaseW = 110;
constexpr int kExportX = kLeft + kDatabaseW + 8, kExportW = kSepX - 8 - kExportX;

const CtlDef kImportControls[] = {
    {kNoId, CtlKind::group, "CSV Import databases", 0, 2, 312, 207, 0},
    {file_caption, CtlKind::text, "Select CSV file to import from", kLeft, 14, 220, 10, kStyleNoWrap},
    {file_name, CtlKind::text, "", kLeft, 27, 266, 9, kStyleNoWrap},
    {choose_file, CtlKind::button, "...", 284, 25, 18, 12, 0},
    {database_caption, CtlKind::text, "Select database to import to", kLeft, 42, 180, 10, kStyleNoWrap},
    {database, CtlKind::combo, "", kLeft, 54, kDatabaseW, 12, 0},
    {export_csv, CtlKind::button, "Export to CSV", kExportX, 54, kExportW, 12, 0},
    {kNoId, CtlKind::text, "Separator", kSepX, 44, kSepW, 8, kStyleNoWrap},
    {separator, CtlKind::combo, "", kSepX, 54, kSepW, 12, 0},
    {kNoId, CtlKind::text, " Import preview", kLeft - 1, 76, 60, 8, kStyleNoWrap},
    {record_counter, CtlKind::text, "(0 records parsed)", 72, 75, 170, 10, kStyleNoWrap},
    {preview, CtlKind::list, "", kLeft, 87, kRight - kLeft, 92, 0},
    {clear_stats, CtlKind::check, "Clear stats for imported records", kLeft, 189, 150, 10, 0},
    {upload, CtlKind::button, "Update Kavro with database", 196, 185, kSepW, 18, 0},
};

}  // namespace

const DialogTemplate OP_IMPORT = template_kit::page("OP_IMPORT", kImportControls);
