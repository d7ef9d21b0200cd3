// The shared steps of every page callback: create the page dialog lazily in the
// page frame, then show (1) or hide (0) it; refresh (2) is left to the page.
#pragma once
#include "platform/ui/ui.h"

struct PageState {
  Dialog* dialog = nullptr;
  bool created = false;
  bool shown = false;
};

// One row of the tool registry; the page's callback gets 0 (hide), 1 (show) or 2 (refresh).
struct PageRow {
  const char* title;
  const char* description;
  void (*callback)(int code);
};
constexpr int kPageCount = 10;
// The registry the shell shows, supplied by the pages (pages/registry.cpp) and handed to
// shell_run by the program's entry: kPageCount rows, then one of nulls.
extern const PageRow kPageTable[kPageCount + 1];

// Returns true when this call created the dialog.
bool page_contract(PageState& page, const DialogTemplate& tpl, DialogProc proc, int code);
