// The automation seam: everything a person answers or sees passes here. With no
// seam installed the real dialogs are shown; tests and the driver install their own.
#pragma once

struct Dialog;

enum class BoxKind { info, error, question };

struct AutomationSeam {
  // A message box is about to open; return the button to answer it without showing it:
  // 1 = OK for information and error boxes, 1 = Yes and 0 = No for a question.
  int (*message_box)(BoxKind kind, const char* title, const char* text) = nullptr;
  // A file picker (with its filter label and pattern) or a folder browser (both null); return
  // true and fill `out` (size bytes) to answer with a path, false to answer Cancel.
  bool (*pick)(const char* title, const char* filter_label, const char* pattern, bool folder, char* out,
               unsigned size) = nullptr;
  // Opening a file with its associated application; return whether it worked.
  bool (*open_file)(const char* path) = nullptr;
  // Observers (may be null).
  void (*log_row)(const char* text) = nullptr;
  void (*busy_line)(int line, const char* text) = nullptr;
  void (*busy_hidden)() = nullptr;
  void (*progress)(int position) = nullptr;
  void (*modal_started)(Dialog* dialog) = nullptr;  // called inside the modal run, once it runs
  void (*page_callback)(int index, int code) = nullptr;  // the shell called page index with code
};

// Installs a seam (nullptr: back to the real dialogs). The seam object must outlive its use.
void automation_install(const AutomationSeam* seam);
const AutomationSeam* automation();
