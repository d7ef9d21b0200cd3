// Control tables of every dialog, positions in dialog units of the template font.
#include "resources/templates.h"

#include <iterator>

#include "resources/kavrotool_ids.h"
#include "resources/lan_ids.h"
#include "resources/template_kit.h"

using template_kit::kFont;
using template_kit::kFontSize;
using template_kit::page;

namespace {

// The page frame starts at x 188 and measures 312 by 214, the default page size, so its right edge
// at 500 stays inside the 503-unit window. Changing one size means checking the others.
const CtlDef kMainControls[] = {
    {MainId::tool_list, CtlKind::list, "", 27, 5, 158, 210, 0},
    {MainId::log_window, CtlKind::list, "", 27, 224, 472, 80, 0},
    {MainId::progress, CtlKind::progress, "", 27, 308, 333, 8, 0},
    {kNoId, CtlKind::text, "Device IP", 368, 308, 41, 8, kStyleRight | kStyleNoWrap},
    {MainId::device_ip, CtlKind::edit, "", 417, 306, 83, 12, 0},
    {MainId::clear_log, CtlKind::button, "", 27, 217, 11, 6, 0},
    {MainId::page_frame, CtlKind::group, "", 188, 1, 312, 214, 0},
};

// Both lines start empty because busy_text fills them at run time. They end at x 171, just short
// of the Cancel button at 176, so a longer line has no room to grow.
const CtlDef kBusyControls[] = {
    {BusyId::line0, CtlKind::text, "", 9, 6, 162, 8, kStyleNoWrap},
    {BusyId::line1, CtlKind::text, "", 9, 16, 162, 8, kStyleNoWrap},
    {BusyId::cancel, CtlKind::button, "Cancel", 176, 7, 41, 18, 0},
};

const CtlDef kWelcomeControls[] = {
    {kNoId, CtlKind::text, "Welcome to Kavro Tool\r\nVersion: v1.14H", 74, 100, 162, 39, kStyleCenter},
    {kNoId, CtlKind::group, "Information", 6, 177, 302, 34, 0},
    {kNoId, CtlKind::text,
     "Some of the operations provided  with this tool (like firmware and application updates) can "
     "cause the device to not work properly - if misused. ",
     14, 189, 289, 19, 0},
};

// The three labels differ in x and width but all end at 88 (18 + 70, 13 + 75, 15 + 73), so the
// right-aligned captions line up before the edits at 99.
const CtlDef kLanControls[] = {
    {kNoId, CtlKind::group, "Kavro network configuration", 0, 2, 312, 207, 0},
    {LanId::device_list, CtlKind::list, "", 6, 11, 299, 103, 0},
    {kNoId, CtlKind::group, "LAN settings", 6, 116, 299, 68, 0},
    {LanId::ip_label, CtlKind::text, "IP Address", 18, 132, 70, 8, kStyleRight | kStyleNoWrap},
    {LanId::ip, CtlKind::edit, "", 99, 129, 110, 13, 0},
    {LanId::mask_label, CtlKind::text, "Network mask", 13, 149, 75, 8, kStyleRight | kStyleNoWrap},
    {LanId::mask, CtlKind::edit, "", 99, 146, 110, 13, 0},
    {LanId::gateway_label, CtlKind::text, "Gateway address", 15, 166, 73, 8, kStyleRight | kStyleNoWrap},
    {LanId::gateway, CtlKind::edit, "", 99, 164, 110, 13, 0},
    {LanId::update, CtlKind::button, "Update device", 225, 139, 65, 26, 0},
    {LanId::scan, CtlKind::button, "Scan devices on network", 112, 187, 93, 16, kStyleMultiline},
};

}  // namespace

// Built by hand because page() gives a child dialog without a caption. std::size takes the count
// from the table, so a new row needs no second edit.
const DialogTemplate KAVROTOOL{"KAVROTOOL", "Kavro utilities (H)", kFont, kFontSize, 503, 330,
                               kDlgCaption | kDlgCentred, kMainControls,
                               static_cast<int>(std::size(kMainControls))};
const DialogTemplate MSG{"MSG", nullptr, kFont, kFontSize, 227, 32, kDlgPopupFrame | kDlgCentred,
                         kBusyControls, static_cast<int>(std::size(kBusyControls))};
// Passes its own size, slightly larger than the default page of 312 by 214.
const DialogTemplate OP_WELCOME = page("OP_WELCOME", kWelcomeControls, 317, 215);
const DialogTemplate OP_LANCFG = page("OP_LANCFG", kLanControls);
