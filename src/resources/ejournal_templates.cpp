// Control tables of the E-Journal page, positions in dialog units of the template font.
#include "resources/template_kit.h"
#include "resources/templates.h"

using template_kit::empty_page;

const DialogTemplate OP_EJ = empty_page("OP_EJ");
