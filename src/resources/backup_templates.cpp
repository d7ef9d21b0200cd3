// Control tables of the Backup, Restore and Statistics reset pages, positions in
// dialog units of the template font.
#include "resources/backup_ids.h"
#include "resources/reset_ids.h"
#include "resources/restore_ids.h"
#include "resources/template_kit.h"
#include "resources/templates.h"

using template_kit::page;

namespace {

// With kStyleManual a click only sends a command event and leaves the radio as it was. The page's
// procedure has to set the new state itself with ctl_check, or the click appears to do nothing.
constexpr uint32_t kRadio = kStyleManual;
// The first radio of each pair carries kStyleGroup and the second, with kRadio, continues that
// group. Without the flag on the "All" of the statistics, those two radios would belong to the
// group of the database radios above them, although the two choices are independent.
constexpr uint32_t kFirstRadio = kStyleManual | kStyleGroup;

// The database and statistics checkboxes of Backup and Restore share one grid of five
// columns, so both groups line up under each other.
constexpr int kCol1 = 14, kCol2 = 72, kCol3 = 130, kCol4 = 188, kCol5 = 246, kColW = 56;
// Rows of checkboxes are 11 units apart (65, 76, 87 and 127, 138), so a height of 10 leaves one
// unit between them. A taller box needs a wider row step in both tables, where the row positions
// are plain numbers. Columns are 58 apart and 56 wide, which leaves two units, and the fifth ends
// at 246 + 56 = 302, inside the group's right edge at 306.
constexpr int kBoxH = 10;

// The order of the rows matters: build_controls creates the widgets in this order and ui_dump
// lists them in it, so each group box stands before the controls drawn inside it. Positions count
// from the page's corner, not from the enclosing group: db_items at y 65 lies 24 units below the
// top of its group at 41. Moving a group therefore means moving each of its controls as well. The
// checkboxes have no kStyleManual, so unlike the radios they change by themselves on a click. The
// path field has style 0 and can be typed into.
const CtlDef kBackupControls[] = {
    {kNoId, CtlKind::group, "Backup Kavro databases to file", 0, 2, 312, 207, 0},
    {BackupId::path_label, CtlKind::text, "Select a filename for the backup file", 10, 14, 200, 8, kStyleNoWrap},
    {BackupId::path, CtlKind::edit, "", 10, 24, 292, 12, 0},

    {BackupId::databases_group, CtlKind::group, "Select databases to backup", 6, 41, 300, 58, 0},
    // "All " with its space, as users know the page.
    {BackupId::all_databases, CtlKind::radio, "All ", kCol1, 52, 50, kBoxH, kFirstRadio},
    {BackupId::choose_databases, CtlKind::radio, "Choose databases", kCol2, 52, 100, kBoxH, kRadio},
    {BackupId::db_items, CtlKind::check, "Items", kCol1, 65, kColW, kBoxH, 0},
    {BackupId::db_groups, CtlKind::check, "Groups", kCol2, 65, kColW, kBoxH, 0},
    {BackupId::db_operators, CtlKind::check, "Operators", kCol3, 65, kColW, kBoxH, 0},
    {BackupId::db_tenders, CtlKind::check, "Tenders", kCol4, 65, kColW, kBoxH, 0},
    {BackupId::db_departments, CtlKind::check, "Departments", kCol5, 65, kColW, kBoxH, 0},
    {BackupId::db_taxes, CtlKind::check, "Taxes", kCol1, 76, kColW, kBoxH, 0},
    {BackupId::db_offers, CtlKind::check, "Offers", kCol2, 76, kColW, kBoxH, 0},
    {BackupId::db_promotions, CtlKind::check, "Promotions", kCol3, 76, kColW, kBoxH, 0},
    {BackupId::db_ingredients, CtlKind::check, "Ingredients", kCol4, 76, kColW, kBoxH, 0},
    {BackupId::db_recipes, CtlKind::check, "Recipes", kCol5, 76, kColW, kBoxH, 0},
    {BackupId::db_recipe_options, CtlKind::check, "Recipe opts", kCol1, 87, kColW, kBoxH, 0},
    {BackupId::db_promo_groups, CtlKind::check, "Prom.Groups", kCol2, 87, kColW, kBoxH, 0},
    {BackupId::db_clients, CtlKind::check, "Clients", kCol3, 87, kColW, kBoxH, 0},
    {BackupId::db_deliverers, CtlKind::check, "Deliverers", kCol4, 87, kColW, kBoxH, 0},

    {BackupId::statistics_group, CtlKind::group, "Select sales statistics to backup", 6, 103, 300, 47, 0},
    {BackupId::all_statistics, CtlKind::radio, "All", kCol1, 114, 50, kBoxH, kFirstRadio},
    {BackupId::choose_statistics, CtlKind::radio, "Choose statistics", kCol2, 114, 100, kBoxH, kRadio},
    {BackupId::stats_items, CtlKind::check, "Items", kCol1, 127, kColW, kBoxH, 0},
    {BackupId::stats_groups, CtlKind::check, "Groups", kCol2, 127, kColW, kBoxH, 0},
    {BackupId::stats_operators, CtlKind::check, "Operators", kCol3, 127, kColW, kBoxH, 0},
    {BackupId::stats_tenders, CtlKind::check, "Tenders", kCol4, 127, kColW, kBoxH, 0},
    {BackupId::stats_departments, CtlKind::check, "Departments", kCol5, 127, kColW, kBoxH, 0},
    {BackupId::stats_daily_sales, CtlKind::check, "Daily sales", kCol1, 138, kColW, kBoxH, 0},
    {BackupId::stats_clients, CtlKind::check, "Clients", kCol2, 138, kColW, kBoxH, 0},
    {BackupId::stats_deliverers, CtlKind::check, "Deliverers", kCol3, 138, kColW, kBoxH, 0},

    {BackupId::other_group, CtlKind::group, "Other settings", 6, 154, 148, 24, 0},
    {BackupId::configuration, CtlKind::check, "Backup all other kavro settings", kCol1, 165, 136, kBoxH, 0},
    {BackupId::devices_group, CtlKind::group, "Connected devices", 158, 154, 148, 24, 0},
    {BackupId::devices, CtlKind::check, "Backup device settings", 166, 165, 136, kBoxH, 0},
    {BackupId::tables_group, CtlKind::group, "Table arrangement", 6, 181, 148, 24, 0},
    {BackupId::tables, CtlKind::check, "Backup table arrangement", kCol1, 192, 136, kBoxH, 0},
    {BackupId::start, CtlKind::button, "Start backup", 226, 185, 80, 18, 0},
};

// The layout repeats the Backup table with ids from RestoreId, so a change to the grid rows has to
// be made in both tables to keep the pages alike. The path row is the part that differs. The field
// is 22 units narrower and ends at 280, and after a gap of 4 the "..." button runs from 284 to
// 302, the same right edge as Backup's field at 10 + 292. The field is read-only, so a person
// cannot type a path here and the text has to be placed with ctl_set_text.
const CtlDef kRestoreControls[] = {
    {kNoId, CtlKind::group, "Restore Kavro databases from backup", 0, 2, 312, 207, 0},
    {RestoreId::path_label, CtlKind::text, "Select a backup file to restore from..", 10, 14, 200, 8, kStyleNoWrap},
    {RestoreId::path, CtlKind::edit, "", 10, 24, 270, 12, kStyleReadOnly},
    {RestoreId::choose_file, CtlKind::button, "...", 284, 24, 18, 12, 0},

    {RestoreId::databases_group, CtlKind::group, "Select databases to restore", 6, 41, 300, 58, 0},
    {RestoreId::all_databases, CtlKind::radio, "All ", kCol1, 52, 50, kBoxH, kFirstRadio},
    {RestoreId::choose_databases, CtlKind::radio, "Choose databases", kCol2, 52, 100, kBoxH, kRadio},
    {RestoreId::db_items, CtlKind::check, "Items", kCol1, 65, kColW, kBoxH, 0},
    {RestoreId::db_groups, CtlKind::check, "Groups", kCol2, 65, kColW, kBoxH, 0},
    {RestoreId::db_operators, CtlKind::check, "Operators", kCol3, 65, kColW, kBoxH, 0},
    {RestoreId::db_tenders, CtlKind::check, "Tenders", kCol4, 65, kColW, kBoxH, 0},
    {RestoreId::db_departments, CtlKind::check, "Departments", kCol5, 65, kColW, kBoxH, 0},
    {RestoreId::db_taxes, CtlKind::check, "Taxes", kCol1, 76, kColW, kBoxH, 0},
    {RestoreId::db_offers, CtlKind::check, "Offers", kCol2, 76, kColW, kBoxH, 0},
    {RestoreId::db_promotions, CtlKind::check, "Promotions", kCol3, 76, kColW, kBoxH, 0},
    {RestoreId::db_ingredients, CtlKind::check, "Ingredients", kCol4, 76, kColW, kBoxH, 0},
    {RestoreId::db_recipes, CtlKind::check, "Recipes", kCol5, 76, kColW, kBoxH, 0},
    {RestoreId::db_recipe_options, CtlKind::check, "Recipe opts", kCol1, 87, kColW, kBoxH, 0},
    {RestoreId::db_promo_groups, CtlKind::check, "Prom.Groups", kCol2, 87, kColW, kBoxH, 0},
    {RestoreId::db_clients, CtlKind::check, "Clients", kCol3, 87, kColW, kBoxH, 0},
    {RestoreId::db_deliverers, CtlKind::check, "Deliverers", kCol4, 87, kColW, kBoxH, 0},

    {RestoreId::statistics_group, CtlKind::group, "Select sales statistics to restore", 6, 103, 300, 47, 0},
    {RestoreId::all_statistics, CtlKind::radio, "All", kCol1, 114, 50, kBoxH, kFirstRadio},
    {RestoreId::choose_statistics, CtlKind::radio, "Choose statistics", kCol2, 114, 100, kBoxH, kRadio},
    {RestoreId::stats_items, CtlKind::check, "Items", kCol1, 127, kColW, kBoxH, 0},
    {RestoreId::stats_groups, CtlKind::check, "Groups", kCol2, 127, kColW, kBoxH, 0},
    {RestoreId::stats_operators, CtlKind::check, "Operators", kCol3, 127, kColW, kBoxH, 0},
    {RestoreId::stats_tenders, CtlKind::check, "Tenders", kCol4, 127, kColW, kBoxH, 0},
    {RestoreId::stats_departments, CtlKind::check, "Departments", kCol5, 127, kColW, kBoxH, 0},
    {RestoreId::stats_daily_sales, CtlKind::check, "Daily sales", kCol1, 138, kColW, kBoxH, 0},
    {RestoreId::stats_clients, CtlKind::check, "Clients", kCol2, 138, kColW, kBoxH, 0},
    {RestoreId::stats_deliverers, CtlKind::check, "Deliverers", kCol3, 138, kColW, kBoxH, 0},

    {RestoreId::other_group, CtlKind::group, "Other settings", 6, 154, 148, 24, 0},
    {RestoreId::configuration, CtlKind::check, "Restore all other kavro settings", kCol1, 165, 136, kBoxH, 0},
    {RestoreId::devices_group, CtlKind::group, "Connected devices", 158, 154, 148, 24, 0},
    {RestoreId::devices, CtlKind::check, "Restore device settings", 166, 165, 136, kBoxH, 0},
    {RestoreId::tables_group, CtlKind::group, "Table arrangement", 6, 181, 148, 24, 0},
    // The same text as the devices box above: kept as users know the page.
    {RestoreId::tables, CtlKind::check, "Restore device settings", kCol1, 192, 136, kBoxH, 0},
    {RestoreId::start, CtlKind::button, "Start restore", 226, 185, 80, 18, 0},
};

// This page has a grid of its own, with four columns 68 units apart starting at 26 and boxes 64
// wide, so the last column ends at 230 + 64 = 294. The boxes are indented 12 units from the radios
// at 14, which shows that they belong to the second choice. There are seven statistics boxes and
// none for daily sales, which Backup and Restore do have, so statistics_boxes of BackupId does not
// map onto this page index by index. The note is one string made of two adjacent literals, and the
// space at the end of the first keeps the words apart. It lacks kStyleNoWrap, so it wraps within
// its 284 by 28 units.
const CtlDef kResetControls[] = {
    {kNoId, CtlKind::group, "Reset statistics..", 0, 2, 312, 207, 0},
    {ResetId::select_group, CtlKind::group, "Select sales statistics to erase", 6, 14, 300, 98, 0},
    {ResetId::all_statistics, CtlKind::radio, "All (this also resets Z reports)", 14, 28, 160, kBoxH, kFirstRadio},
    {ResetId::select_statistics, CtlKind::radio, "Select (this sets stats to zero)", 14, 44, 160, kBoxH, kRadio},
    {ResetId::stats_items, CtlKind::check, "Items", 26, 64, 64, kBoxH, 0},
    {ResetId::stats_groups, CtlKind::check, "Groups", 94, 64, 64, kBoxH, 0},
    {ResetId::stats_operators, CtlKind::check, "Operators", 162, 64, 64, kBoxH, 0},
    {ResetId::stats_tenders, CtlKind::check, "Tenders", 230, 64, 64, kBoxH, 0},
    {ResetId::stats_departments, CtlKind::check, "Departments", 26, 82, 64, kBoxH, 0},
    {ResetId::stats_clients, CtlKind::check, "Clients", 94, 82, 64, kBoxH, 0},
    {ResetId::stats_deliverers, CtlKind::check, "Deliverers", 162, 82, 64, kBoxH, 0},
    {kNoId, CtlKind::group, "", 6, 120, 300, 48, 0},
    {kNoId, CtlKind::text,
     "Note: resetting is NOT a reversible procedure. It is recommended to backup your data "
     "before proceeding with erase. It also might take several minutes to complete.",
     14, 132, 284, 28, 0},
    {ResetId::erase, CtlKind::button, "Erase statistics", 226, 180, 80, 18, 0},
};

}  // namespace

// A DialogTemplate holds a bare pointer to its controls, and each Ctl record points back to its
// CtlDef. The tables therefore have to outlive every dialog built from them, which arrays at
// namespace scope do. A table built inside a function would leave those pointers dangling.
const DialogTemplate OP_BACKUP = page("OP_BACKUP", kBackupControls);
// A const at namespace scope is private to its source file unless an extern declaration was seen
// first. A further template needs such a declaration before its definition if other files are to
// use it.
const DialogTemplate OP_RESTORE = page("OP_RESTORE", kRestoreControls);
// The outer frame is the same in all three tables, 312 by 207 units at 0, 2, so the border stays
// in place when one page replaces another.
const DialogTemplate OP_RESET = page("OP_RESET", kResetControls);
