// Control tables of the Database imports page, positions in dialog units of the template font.
#include "resources/template_kit.h"
#include "resources/templates.h"

using template_kit::empty_page;

const DialogTemplate OP_IMPORT = empty_page("OP_IMPORT");
