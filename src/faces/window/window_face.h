// The window's face of the services: what an operation reports, shown in the main window
// (log window, message boxes, busy box, progress bar), and the window's own services the
// pages use beside it (the tool list, texts of controls).
#pragma once
#include "services/report.h"
#include "services/text.h"

// Makes the window's reporter the program's and the message loop its waits. Idempotent.
void window_face_install();

// The main window whose log window, progress bar and tool list the face uses, and the owner
// of boxes and pickers given none. Set by the shell at start-up.
void feedback_set_main_window(Dialog* dlg);

// What a page's operation reports to: the window's face, with its boxes over owner (null:
// the main window) unless a call names its own.
class WindowReport : public Reporter {
 public:
  explicit WindowReport(Dialog* owner = nullptr) : owner_(owner) {}
  void line(const char* text) override;
  void busy(int which, const char* text) override;
  void busy_end() override;
  void busy_aside() override;
  void progress(int percent) override;
  void item(const char* name) override;
  const char* item() const override;
  bool cancelled() override;
  int box(Box kind, Dialog* owner, const char* text) override;
  bool ask(Dialog* owner, const char* text) override;
  void waiting(const char* text) override;
  void waiting_over() override;

 private:
  Dialog* owner_;
};

void tool_list_enable(bool enable);
// Sets the text of control id from a format (at most kSetTextMax characters); false when
// the control does not exist.
bool set_text(Dialog* dlg, int id, const char* fmt, ...) KT_PRINTF(3, 4);
