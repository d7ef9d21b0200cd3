// Control tables of the Hardware tests page and the jumper reset request, positions in dialog units of the template font.
#include "resources/template_kit.h"
#include "resources/templates.h"

using template_kit::empty_page;

const DialogTemplate OP_DIAGS = empty_page("OP_DIAGS");
