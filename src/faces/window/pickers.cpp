// The pickers, with the paths they return kept in buffers of their documented sizes.
#include "faces/window/pickers.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "faces/window/window_internal.h"
#include "platform/ui/ui.h"
#include "services/boxes.h"

namespace {
// Wraps the toolkit's file dialogs so that callers get a plain path pointer, or null when nothing
// was chosen. Each picker has its own static buffer: a returned path holds until the same picker
// is called again, and callers that need it longer must copy it. Dialogs given no owner go over
// the main window through or_main.
char g_open_path[512];
char g_save_path[PATH_MAX];
char g_folder_path[PATH_MAX];

Dialog* or_main(Dialog* owner) { return owner ? owner : face_main_window(); }

// "*.csv" is offered as "csv files".
void filter_label(const char* pattern, char* label, size_t size) {
  // Skips the "*." in front; a pattern shorter than two characters gives an empty extension
  // instead of a pointer past its end.
  const char* ext = strlen(pattern) >= 2 ? pattern + 2 : "";
  snprintf(label, size, "%s files", ext);
}
}  // namespace

const char* pick_open_file(Dialog* owner, const char* pattern, const char* title) {
  char label[64];
  filter_label(pattern, label, sizeof label);
  if (!ui_pick_open_file(or_main(owner), title, label, pattern, pattern, g_open_path, sizeof g_open_path))
    return nullptr;
  return g_open_path;
}

const char* pick_save_file(Dialog* owner, const char* pattern, const char* title, const char* preset) {
  char label[64];
  filter_label(pattern, label, sizeof label);
  if (!ui_pick_save_file(or_main(owner), title, label, pattern, preset, g_save_path, sizeof g_save_path))
    return nullptr;
  return g_save_path;
}

const char* choose_folder(Dialog* owner, const char* title) {
  if (!ui_choose_folder(or_main(owner), title, g_folder_path, sizeof g_folder_path)) return nullptr;
  return g_folder_path;
}

bool open_with_default(Dialog* owner, const char* path) {
  if (ui_open_with_default(or_main(owner), path)) return true;
  // The box names the path, so the user sees which file had no application.
  error_box(owner, "Error: Could not use default association\r\nFile is [%s]", path);
  return false;
}
