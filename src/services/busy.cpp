// The busy box calls, formatted here and shown by the calling thread's reporter.
#include "services/busy.h"

#include "services/report.h"

void busy_text(int line, const char* fmt, ...) {
  char text[kBusyLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, sizeof text, fmt, ap);
  va_end(ap);
  reporter().busy(line == 0 ? 0 : 1, text);
}

void busy_hide() { reporter().busy_end(); }
void busy_aside() { reporter().busy_aside(); }
bool busy_cancelled() { return reporter().cancelled(); }
void busy_set_item(const char* name) { reporter().item(name); }
const char* busy_item() { return reporter().item(); }
