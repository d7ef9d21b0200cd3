// Placeholder until this page is built: its empty dialog follows the page callback
// contract so that the tool list switches to it like to any other.
#include "pages/pages.h"
#include "resources/templates.h"
#include "shell/page.h"

namespace {

void no_events(Dialog*, const Event&) {}

PageState g_page;

}  // namespace

void updates_page(int code) { page_contract(g_page, OP_UPDATE, no_events, code); }
