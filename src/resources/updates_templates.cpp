// Control tables of the Software updates and Upload icons pages, positions in dialog units of the template font.
#include "resources/template_kit.h"
#include "resources/templates.h"
#include "resources/updates_ids.h"

namespace {

using namespace UpdateId;

const CtlDef kUpdateControls[] = {
    {kNoId, CtlKind::group, "Firmware / Software updates", 0, 2, 312, 210, 0},
    {webapp_group, CtlKind::group, "Kavro WEB application update", 6, 13, 297, 82, 0},
    {kNoId, CtlKind::text, "WEB App folder ", 15, 33, 68, 9, 0},
    {webapp_folder, CtlKind::text, "", 16, 47, 251, 11, kStyleNoWrap},
    {choose_folder, CtlKind::button, "...", 272, 46, 21, 11, 0},
    {update_webapp, CtlKind::button, "Update WEB App", 74, 68, 74, 17, 0},
    {verify_webapp, CtlKind::button, "Verify WEB App", 153, 68, 74, 17, 0},
    {firmware_group, CtlKind::group, "Kavro FIRMWARE update", 6, 104, 297, 82, 0},
    // Wider than the original 38 and 157 units: the desktop's fallback font runs wider.
    {kNoId, CtlKind::text, "Firmware file", 14, 129, 60, 8, 0},
    {firmware_file, CtlKind::text, "", 14, 142, 253, 11, kStyleNoWrap},
    {choose_firmware, CtlKind::button, "...", 272, 141, 21, 11, 0},
    {update_firmware, CtlKind::button, "Update Firmware", 43, 160, 74, 17, 0},
    {force, CtlKind::check, "Force update even if newer firmware is installed", 130, 164, 170, 10, 0},
};

const CtlDef kIconControls[] = {
    {kNoId, CtlKind::group, "Upload custom icons", 1, 2, 307, 206, 0},
    // Wider than the original 107 units, for the bold page font in the desktop's fallback family.
    {IconsId::caption, CtlKind::text, "Selected image sets to upload..", 8, 18, 160, 8, 0},
    {IconsId::list, CtlKind::list, "", 6, 32, 241, 110, 0},
    {IconsId::add, CtlKind::button, "Add", 252, 32, 50, 18, 0},
    {IconsId::remove, CtlKind::button, "Remove", 252, 55, 50, 19, 0},
    {IconsId::upload, CtlKind::button, "Upload icons", 119, 150, 74, 19, 0},
    {kNoId, CtlKind::group, "", 12, 171, 288, 30, 0},
    {kNoId, CtlKind::text,
     "Note: You need to clear the browser's cache in order for the new icons to become visible in the web "
     "application.",
     16, 179, 282, 19, 0},
};

}  // namespace

const DialogTemplate OP_UPDATE = template_kit::page("OP_UPDATE", kUpdateControls, 318, 234);
const DialogTemplate OP_BITMAPS = template_kit::page("OP_BITMAPS", kIconControls, 312, 216);
