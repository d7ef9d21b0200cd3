// The installed automation seam (none: the real dialogs are shown).
#include "platform/ui/automation.h"

namespace {
const AutomationSeam* g_seam = nullptr;
}

void automation_install(const AutomationSeam* seam) { g_seam = seam; }
const AutomationSeam* automation() { return g_seam; }
