// Boxes are formatted here, within their limit, and shown by the reporter.
#include "services/boxes.h"

#include "services/report.h"
#include "services/stop.h"

namespace {

int show(Box kind, Dialog* owner, const char* fmt, va_list ap) {
  // Once the window is closing, no box may hold it open.
  if (abort_requested()) return 0;
  char text[kBoxTextMax + 1];
  format_text(text, sizeof text, fmt, ap);
  return reporter().box(kind, owner, text);
}

void show_and_log(Box kind, Dialog* owner, const char* fmt, va_list ap) {
  char text[kLogLineMax + 1];  // the line keeps what the box cuts off
  format_text(text, sizeof text, fmt, ap);
  // The line is told even when no box may open any more.
  if (abort_requested()) reporter().line(text);
  else reporter().box_and_line(kind, owner, text);
}

}  // namespace

int info_box(Dialog* owner, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = show(Box::info, owner, fmt, ap);
  va_end(ap);
  return r;
}

int error_box(Dialog* owner, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = show(Box::error, owner, fmt, ap);
  va_end(ap);
  return r;
}

bool question_box(Dialog* owner, const char* fmt, ...) {
  if (abort_requested()) return false;
  char text[kBoxTextMax + 1];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, sizeof text, fmt, ap);
  va_end(ap);
  return reporter().ask(owner, text);
}

void error_box_and_line(Dialog* owner, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  show_and_log(Box::error, owner, fmt, ap);
  va_end(ap);
}

void info_box_and_line(Dialog* owner, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  show_and_log(Box::info, owner, fmt, ap);
  va_end(ap);
}
