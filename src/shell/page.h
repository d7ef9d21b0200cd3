// The shared steps of every page callback: create the page dialog lazily in the
// page frame, then show (1) or hide (0) it; refresh (2) is left to the page.
#pragma once
#include "platform/ui/ui.h"

struct PageState {
  Dialog* dialog = nullptr;
  bool created = false;
  bool shown = false;
};

// Returns true when this call created the dialog.
bool page_contract(PageState& page, const DialogTemplate& tpl, DialogProc proc, int code);
