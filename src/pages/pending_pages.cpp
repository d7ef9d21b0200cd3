// Pages whose work has not been built yet: their empty dialogs follow the page
// callback contract so that the tool list switches to them like to any other.
#include "pages/pages.h"
#include "resources/templates.h"
#include "shell/page.h"

namespace {

void no_events(Dialog*, const Event&) {}

PageState g_updates, g_import, g_icons, g_diags, g_ejournal;

}  // namespace

void updates_page(int code) { page_contract(g_updates, OP_UPDATE, no_events, code); }
void import_page(int code) { page_contract(g_import, OP_IMPORT, no_events, code); }
void icons_page(int code) { page_contract(g_icons, OP_BITMAPS, no_events, code); }
void diags_page(int code) { page_contract(g_diags, OP_DIAGS, no_events, code); }
void ejournal_page(int code) { page_contract(g_ejournal, OP_EJ, no_events, code); }
