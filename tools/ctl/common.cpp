// What the commands share: the exit status of an outcome, file names as they are told, the
// question before a file is replaced and the result lines.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "commands.h"
#include "formats/ipv4.h"
#include "platform/term/term.h"
#include "services/boxes.h"

int exit_status(Outcome outcome) {
  if (outcome == Outcome::done) return 0;
  if (outcome == Outcome::cancelled || term_stops() > 0) return 130;
  return 1;
}

std::string full_path(const std::string& path) {
  char out[PATH_MAX];
  if (path != "-" && realpath(path.c_str(), out)) return out;
  return path;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool may_replace(const std::string& path) {
  return !file_exists(path) || question_box(nullptr, "The file %s already exists. Replace it?", path.c_str());
}

void result_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  putchar('\n');
  fflush(stdout);
}

std::string last_error(const ConsoleReport& report, const char* fallback) {
  if (report.errors().empty()) return fallback;
  std::string text;
  for (char c : report.errors().back()) {
    if (c == '\r') continue;
    text += c == '\n' ? ' ' : c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string dotted(uint32_t address) {
  char ip[16];
  return ipv4_text(address, ip);
}
