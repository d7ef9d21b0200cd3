// What the fuzz targets share: the check that stops the run on a broken promise (naming it,
// so the crash report says which), and a reporter that keeps what an operation told.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "services/report.h"
#include "services/text.h"

[[noreturn]] inline void fuzz_failed(const char* what, const char* file, int line) {
  fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  __builtin_trap();
}
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : fuzz_failed(#cond, __FILE__, __LINE__))

// Log lines and box texts in order (boxes as "box: TEXT"), within the services' limits; the
// busy box's ends and the device-wait box, which must never be left up.
class Told final : public Reporter {
 public:
  void clear() {
    lines.clear();
    boxes = busy_ends = 0;
    waiting_ = false;
  }
  bool waiting_up() const { return waiting_; }
  bool has(const char* text) const {
    for (const std::string& l : lines)
      if (l == text) return true;
    return false;
  }
  bool has_start(const char* text) const {
    for (const std::string& l : lines)
      if (l.compare(0, strlen(text), text) == 0) return true;
    return false;
  }

  void line(const char* text) override {
    FUZZ_CHECK(strlen(text) <= static_cast<size_t>(kLogLineMax));
    lines.emplace_back(text);
  }
  void busy(int which, const char* text) override {
    FUZZ_CHECK((which == 0 || which == 1) && strlen(text) <= static_cast<size_t>(kBusyLineMax));
  }
  void busy_end() override { ++busy_ends; }
  int box(Box, Dialog*, const char* text) override {
    FUZZ_CHECK(strlen(text) <= static_cast<size_t>(kBoxTextMax));
    lines.push_back(std::string("box: ") + text);
    ++boxes;
    return 0;
  }
  bool ask(Dialog*, const char*) override { return false; }
  void waiting(const char* text) override {
    FUZZ_CHECK(!waiting_ && strncmp(text, "Contacting ", 11) == 0);
    waiting_ = true;
  }
  void waiting_over() override {
    FUZZ_CHECK(waiting_);
    waiting_ = false;
  }

  std::vector<std::string> lines;
  int boxes = 0;
  int busy_ends = 0;

 private:
  bool waiting_ = false;
};
