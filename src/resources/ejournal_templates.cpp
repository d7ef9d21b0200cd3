// Control table of the E-Journal page, positions in dialog units of the template font:
// the list of Z reports on the left, the range and its file and the erase on the right.
#include "resources/ejournal_ids.h"
#include "resources/template_kit.h"
#include "resources/templates.h"

namespace {

using namespace EJournalId;

// The right-hand column: both groups and everything inside them share these edges.
constexpr int kGroupX = 136, kGroupW = 170;
constexpr int kInX = 144, kInW = 154;
constexpr int kLabelX = 194, kLabelW = 104;

const CtlDef kEJournalControls[] = {
    {kNoId, CtlKind::group, "Electronic journal tools", 0, 2, 312, 207, 0},
    {reports, CtlKind::list, "", 6, 12, 124, 192, 0},  // both columns and a scroll bar

    {kNoId, CtlKind::group, "Get journal data from date to date ", kGroupX, 9, kGroupW, 122, 0},
    {kNoId, CtlKind::text, "Click on from/to radio buttons && an entry from the list", kInX, 21, kInW, 17, 0},
    {from_radio, CtlKind::radio, "From date", kInX, 41, 46, 10, kStyleGroup},
    {from_label, CtlKind::text, "(Not selected)", kLabelX, 42, kLabelW, 8, kStyleNoWrap},
    {to_radio, CtlKind::radio, "To date", kInX, 55, 46, 10, 0},
    {to_label, CtlKind::text, "(Not selected)", kLabelX, 56, kLabelW, 8, kStyleNoWrap},
    {kNoId, CtlKind::text, "File", kInX, 73, 40, 8, kStyleNoWrap},
    {file, CtlKind::edit, "", kInX, 83, 126, 12, 0},
    {open, CtlKind::button, "Open", 273, 83, 25, 12, 0},
    {download, CtlKind::button, "Download e-journal data", kInX, 105, kInW, 17, 0},

    {kNoId, CtlKind::group, "Erase electronic journal", kGroupX, 136, kGroupW, 68, 0},
    {confirm, CtlKind::check,
     "Please confirm you want to erase the electronic Journal.  WARNING: Erasing is NOT reversible.", kInX, 147,
     kInW, 30, kStyleMultiline},
    {erase, CtlKind::button, "Erase e-journal data", kInX, 180, kInW, 17, 0},
};

}  // namespace

const DialogTemplate OP_EJ = template_kit::page("OP_EJ", kEJournalControls);
