// Control tables of the Software updates and Upload icons pages, positions in dialog units of the template font.
#include "resources/template_kit.h"
#include "resources/templates.h"

using template_kit::empty_page;

const DialogTemplate OP_UPDATE = empty_page("OP_UPDATE", 318, 234);
const DialogTemplate OP_BITMAPS = empty_page("OP_BITMAPS", 312, 216);
