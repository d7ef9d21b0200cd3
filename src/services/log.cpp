// Formats log lines into a buffer of their documented size and hands them on.
#include "services/log.h"

#include "services/report.h"

int log_line(const char* fmt, ...) {
  char buf[kLogLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  int n = format_text(buf, sizeof buf, fmt, ap);
  va_end(ap);
  reporter().line(buf);
  return n;
}
