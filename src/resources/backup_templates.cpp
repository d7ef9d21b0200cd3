// Control tables of the Backup, Restore and Statistics reset pages, positions in
// dialog units of the template font.
#include "resources/templates.h"

#include <cstddef>

namespace {

constexpr const char* kFont = "MS Sans Serif";
constexpr uint32_t kRadio = kStyleManual;
constexpr uint32_t kFirstRadio = kStyleManual | kStyleGroup;

// The database and statistics checkboxes of Backup and Restore share one grid of five
// columns, so both groups line up under each other.
constexpr int kCol1 = 14, kCol2 = 72, kCol3 = 130, kCol4 = 188, kCol5 = 246, kColW = 56;
constexpr int kBoxH = 10;

const CtlDef kBackupControls[] = {
    {kNoId, CtlKind::group, "Backup Kavro databases to file", 0, 2, 312, 207, 0},
    {1061, CtlKind::text, "Select a filename for the backup file", 10, 14, 200, 8, kStyleNoWrap},
    {1009, CtlKind::edit, "", 10, 24, 292, 12, 0},

    {1057, CtlKind::group, "Select databases to backup", 6, 41, 300, 58, 0},
    {1012, CtlKind::radio, "All ", kCol1, 52, 50, kBoxH, kFirstRadio},
    {1014, CtlKind::radio, "Choose databases", kCol2, 52, 100, kBoxH, kRadio},
    {1015, CtlKind::check, "Items", kCol1, 65, kColW, kBoxH, 0},
    {1017, CtlKind::check, "Groups", kCol2, 65, kColW, kBoxH, 0},
    {1018, CtlKind::check, "Operators", kCol3, 65, kColW, kBoxH, 0},
    {1019, CtlKind::check, "Tenders", kCol4, 65, kColW, kBoxH, 0},
    {1020, CtlKind::check, "Departments", kCol5, 65, kColW, kBoxH, 0},
    {1021, CtlKind::check, "Taxes", kCol1, 76, kColW, kBoxH, 0},
    {1022, CtlKind::check, "Offers", kCol2, 76, kColW, kBoxH, 0},
    {1023, CtlKind::check, "Promotions", kCol3, 76, kColW, kBoxH, 0},
    {1031, CtlKind::check, "Ingredients", kCol4, 76, kColW, kBoxH, 0},
    {1033, CtlKind::check, "Recipes", kCol5, 76, kColW, kBoxH, 0},
    {1034, CtlKind::check, "Recipe opts", kCol1, 87, kColW, kBoxH, 0},
    {1035, CtlKind::check, "Prom.Groups", kCol2, 87, kColW, kBoxH, 0},
    {1037, CtlKind::check, "Clients", kCol3, 87, kColW, kBoxH, 0},
    {1038, CtlKind::check, "Deliverers", kCol4, 87, kColW, kBoxH, 0},

    {1058, CtlKind::group, "Select sales statistics to backup", 6, 103, 300, 47, 0},
    {1013, CtlKind::radio, "All", kCol1, 114, 50, kBoxH, kFirstRadio},
    {1016, CtlKind::radio, "Choose statistics", kCol2, 114, 100, kBoxH, kRadio},
    {1024, CtlKind::check, "Items", kCol1, 127, kColW, kBoxH, 0},
    {1025, CtlKind::check, "Groups", kCol2, 127, kColW, kBoxH, 0},
    {1026, CtlKind::check, "Operators", kCol3, 127, kColW, kBoxH, 0},
    {1027, CtlKind::check, "Tenders", kCol4, 127, kColW, kBoxH, 0},
    {1028, CtlKind::check, "Departments", kCol5, 127, kColW, kBoxH, 0},
    {1029, CtlKind::check, "Daily sales", kCol1, 138, kColW, kBoxH, 0},
    {1039, CtlKind::check, "Clients", kCol2, 138, kColW, kBoxH, 0},
    {1040, CtlKind::check, "Deliverers", kCol3, 138, kColW, kBoxH, 0},

    {1060, CtlKind::group, "Other settings", 6, 154, 148, 24, 0},
    {1030, CtlKind::check, "Backup all other kavro settings", kCol1, 165, 136, kBoxH, 0},
    {1059, CtlKind::group, "Connected devices", 158, 154, 148, 24, 0},
    {1032, CtlKind::check, "Backup device settings", 166, 165, 136, kBoxH, 0},
    {1062, CtlKind::group, "Table arrangement", 6, 181, 148, 24, 0},
    {1036, CtlKind::check, "Backup table arrangement", kCol1, 192, 136, kBoxH, 0},
    {1008, CtlKind::button, "Start backup", 226, 185, 80, 18, 0},
};

const CtlDef kRestoreControls[] = {
    {kNoId, CtlKind::group, "Restore Kavro databases from backup", 0, 2, 312, 207, 0},
    {1062, CtlKind::text, "Select a backup file to restore from..", 10, 14, 200, 8, kStyleNoWrap},
    {1009, CtlKind::edit, "", 10, 24, 270, 12, kStyleReadOnly},
    {1033, CtlKind::button, "...", 284, 24, 18, 12, 0},

    {1057, CtlKind::group, "Select databases to restore", 6, 41, 300, 58, 0},
    {1012, CtlKind::radio, "All ", kCol1, 52, 50, kBoxH, kFirstRadio},
    {1014, CtlKind::radio, "Choose databases", kCol2, 52, 100, kBoxH, kRadio},
    {1015, CtlKind::check, "Items", kCol1, 65, kColW, kBoxH, 0},
    {1017, CtlKind::check, "Groups", kCol2, 65, kColW, kBoxH, 0},
    {1018, CtlKind::check, "Operators", kCol3, 65, kColW, kBoxH, 0},
    {1019, CtlKind::check, "Tenders", kCol4, 65, kColW, kBoxH, 0},
    {1020, CtlKind::check, "Departments", kCol5, 65, kColW, kBoxH, 0},
    {1021, CtlKind::check, "Taxes", kCol1, 76, kColW, kBoxH, 0},
    {1022, CtlKind::check, "Offers", kCol2, 76, kColW, kBoxH, 0},
    {1023, CtlKind::check, "Promotions", kCol3, 76, kColW, kBoxH, 0},
    {1031, CtlKind::check, "Ingredients", kCol4, 76, kColW, kBoxH, 0},
    {1035, CtlKind::check, "Recipes", kCol5, 76, kColW, kBoxH, 0},
    {1036, CtlKind::check, "Recipe opts", kCol1, 87, kColW, kBoxH, 0},
    {1037, CtlKind::check, "Prom.Groups", kCol2, 87, kColW, kBoxH, 0},
    {1039, CtlKind::check, "Clients", kCol3, 87, kColW, kBoxH, 0},
    {1040, CtlKind::check, "Deliverers", kCol4, 87, kColW, kBoxH, 0},

    {1058, CtlKind::group, "Select sales statistics to restore", 6, 103, 300, 47, 0},
    {1013, CtlKind::radio, "All", kCol1, 114, 50, kBoxH, kFirstRadio},
    {1016, CtlKind::radio, "Choose statistics", kCol2, 114, 100, kBoxH, kRadio},
    {1024, CtlKind::check, "Items", kCol1, 127, kColW, kBoxH, 0},
    {1025, CtlKind::check, "Groups", kCol2, 127, kColW, kBoxH, 0},
    {1026, CtlKind::check, "Operators", kCol3, 127, kColW, kBoxH, 0},
    {1027, CtlKind::check, "Tenders", kCol4, 127, kColW, kBoxH, 0},
    {1028, CtlKind::check, "Departments", kCol5, 127, kColW, kBoxH, 0},
    {1029, CtlKind::check, "Daily sales", kCol1, 138, kColW, kBoxH, 0},
    {1041, CtlKind::check, "Clients", kCol2, 138, kColW, kBoxH, 0},
    {1042, CtlKind::check, "Deliverers", kCol3, 138, kColW, kBoxH, 0},

    {1066, CtlKind::group, "Other settings", 6, 154, 148, 24, 0},
    {1030, CtlKind::check, "Restore all other kavro settings", kCol1, 165, 136, kBoxH, 0},
    {1065, CtlKind::group, "Connected devices", 158, 154, 148, 24, 0},
    {1032, CtlKind::check, "Restore device settings", 166, 165, 136, kBoxH, 0},
    {1067, CtlKind::group, "Table arrangement", 6, 181, 148, 24, 0},
    {1038, CtlKind::check, "Restore device settings", kCol1, 192, 136, kBoxH, 0},
    {1034, CtlKind::button, "Start restore", 226, 185, 80, 18, 0},
};

const CtlDef kResetControls[] = {
    {kNoId, CtlKind::group, "Reset statistics..", 0, 2, 312, 207, 0},
    {1070, CtlKind::group, "Select sales statistics to erase", 6, 14, 300, 98, 0},
    {1013, CtlKind::radio, "All (this also resets Z reports)", 14, 28, 160, kBoxH, kFirstRadio},
    {1016, CtlKind::radio, "Select (this sets stats to zero)", 14, 44, 160, kBoxH, kRadio},
    {1024, CtlKind::check, "Items", 26, 64, 64, kBoxH, 0},
    {1025, CtlKind::check, "Groups", 94, 64, 64, kBoxH, 0},
    {1026, CtlKind::check, "Operators", 162, 64, 64, kBoxH, 0},
    {1027, CtlKind::check, "Tenders", 230, 64, 64, kBoxH, 0},
    {1028, CtlKind::check, "Departments", 26, 82, 64, kBoxH, 0},
    {1041, CtlKind::check, "Clients", 94, 82, 64, kBoxH, 0},
    {1042, CtlKind::check, "Deliverers", 162, 82, 64, kBoxH, 0},
    {kNoId, CtlKind::group, "", 6, 120, 300, 48, 0},
    {kNoId, CtlKind::text,
     "Note: resetting is NOT a reversible procedure. It is recommended to backup your data "
     "before proceeding with erase. It also might take several minutes to complete.",
     14, 132, 284, 28, 0},
    {1035, CtlKind::button, "Erase statistics", 226, 180, 80, 18, 0},
};

template <size_t N>
constexpr DialogTemplate page(const char* name, const CtlDef (&controls)[N]) {
  return DialogTemplate{name, nullptr, kFont, 10, 312, 214, kDlgChild, controls, static_cast<int>(N)};
}

}  // namespace

const DialogTemplate OP_BACKUP = page("OP_BACKUP", kBackupControls);
const DialogTemplate OP_RESTORE = page("OP_RESTORE", kRestoreControls);
const DialogTemplate OP_RESET = page("OP_RESET", kResetControls);
