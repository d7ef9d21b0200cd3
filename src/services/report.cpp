// Which reporter the services' calls reach: the thread's own, else the program's, else none.
#include "services/report.h"

#include <cstdio>

#include "services/text.h"

namespace {

// Drops everything and answers No: what a program with no face of its own reports to.
class Silent final : public Reporter {
 public:
  void line(const char*) override {}
  int box(Box, Dialog*, const char*) override { return 0; }
  bool ask(Dialog*, const char*) override { return false; }
};

Silent g_silent;
Reporter* g_default = nullptr;
thread_local Reporter* t_current = nullptr;

}  // namespace

void Reporter::box_and_line(Box kind, Dialog* owner, const char* text) {
  char boxed[kBoxTextMax + 1];
  snprintf(boxed, sizeof boxed, "%s", text);
  box(kind, owner, boxed);
  line(text);
}

Reporter& reporter() {
  if (t_current) return *t_current;
  return g_default ? *g_default : g_silent;
}

void report_set_default(Reporter* r) { g_default = r; }
Reporter* report_default() { return g_default; }

ReportTo::ReportTo(Reporter& r) : before_(t_current) { t_current = &r; }
ReportTo::~ReportTo() { t_current = before_; }
