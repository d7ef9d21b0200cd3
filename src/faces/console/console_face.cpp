// The console's reporter and waits. Lines from runs on several threads go out whole, one
// at a time; the progress bar is drawn on stderr only, and cleared before every line.
#include "faces/console/console_face.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "platform/term/term.h"
#include "services/stop.h"
#include "services/text.h"
#include "services/wait.h"

namespace {

ConsoleOptions g_options;
std::mutex g_out;  // stderr and the bar
std::mutex g_ask;  // one question on the terminal at a time, whichever run asks it
ConsoleReport* g_default = nullptr;
constexpr size_t kHeldLines = 400;  // what a quiet run keeps of its log for a failure
thread_local int t_stops_told = 0;  // the stops this thread's run has said it noticed

// The first stop is Cancel: the run says which item it finishes first, as the busy box's
// Cancel does, once per thread (each run on several terminals says its own).
void tell_first_stop() {
  const int stops = term_stops();
  if (stops == 0 || t_stops_told > 0) return;
  t_stops_told = stops;
  Reporter& r = reporter();
  if (const char* item = r.item()) {
    char text[kLogLineMax + 1];
    snprintf(text, sizeof text, "Cancel pressed: stopping after %s", item);
    r.line(text);
  }
}

void abort_after_stops() {
  if (term_stops() >= g_options.stops_to_abort && !abort_requested()) request_abort();
  tell_first_stop();
}

void console_pump() { abort_after_stops(); }

void console_wait(int fd, uint32_t timeout_ms) {
  term_wait_readable(fd, timeout_ms);
  abort_after_stops();
}

const WaitFace kConsoleWaits = {console_pump, console_wait, nullptr};

// A text as the console shows it: a CR LF inside it (boxes break their lines so) becomes a
// line break, a CR LF at its end goes, as the window's log drops it.
std::string console_text(const char* text) {
  std::string out;
  const size_t n = strlen(text);
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') {
      if (i + 2 < n) out += '\n';
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

void console_face_install(const ConsoleOptions& options) {
  g_options = options;
  if (!g_default) g_default = new ConsoleReport();
  report_set_default(g_default);
  wait_face_install(&kConsoleWaits);
  term_catch_stops();
}

const ConsoleOptions& console_options() { return g_options; }

void console_note(const char* text) {
  std::string shown = console_text(text) + "\n";
  std::lock_guard<std::mutex> lock(g_out);
  // A bar may stand on the line: the note goes over it, and the bar comes back at its next step.
  if (term_is_tty(2)) term_write(2, "\r\033[K", 4);
  term_write(2, shown.data(), shown.size());
}

ConsoleReport::ConsoleReport(const char* prefix, bool bar)
    : prefix_(prefix ? prefix : ""), bar_(bar && term_is_tty(2)) {}

ConsoleReport::~ConsoleReport() {
  std::lock_guard<std::mutex> lock(g_out);
  clear_bar();
}

void ConsoleReport::clear_bar() {
  if (!bar_shown_) return;
  term_write(2, "\r\033[K", 4);
  bar_shown_ = false;
}

void ConsoleReport::draw_bar() {
  if (!bar_ || percent_ < 0) return;
  const int width = term_width(2);
  constexpr int kCells = 30;
  char cells[kCells + 1];
  const int full = percent_ * kCells / 100;
  for (int i = 0; i < kCells; ++i) cells[i] = i < full ? '#' : '.';
  cells[kCells] = 0;
  char text[512];
  int n = snprintf(text, sizeof text, "\r%s[%s] %3d%% %s", prefix_.c_str(), cells, percent_, label_.c_str());
  if (n > width) n = width > 1 ? width - 1 : 1;  // one line, whatever the label
  if (n >= static_cast<int>(sizeof text)) n = sizeof text - 1;
  term_write(2, text, static_cast<size_t>(n));
  term_write(2, "\033[K", 3);
  bar_shown_ = true;
}

void ConsoleReport::say(const char* text, bool failure) {
  std::string shown = prefix_ + console_text(text) + "\n";
  std::lock_guard<std::mutex> lock(g_out);
  if (g_options.quiet && !failure) {
    if (held_.size() == kHeldLines) held_.erase(held_.begin());
    held_.push_back(std::move(shown));
    return;
  }
  clear_bar();
  if (failure)
    for (const std::string& h : held_) term_write(2, h.data(), h.size());
  held_.clear();
  term_write(2, shown.data(), shown.size());
  draw_bar();
}

void ConsoleReport::line(const char* text) {
  if (!text[0] || (text[0] == '\r' && text[1] == '\n' && !text[2])) return;
  say(text, false);
}

void ConsoleReport::busy(int which, const char* text) {
  if (which == 0) return;  // the first line says what the run is; its steps go on the bar
  std::lock_guard<std::mutex> lock(g_out);
  label_ = text;
  if (bar_shown_) draw_bar();
}

void ConsoleReport::busy_end() {
  std::lock_guard<std::mutex> lock(g_out);
  clear_bar();
  percent_ = -1;
  label_.clear();
}

void ConsoleReport::busy_aside() {
  std::lock_guard<std::mutex> lock(g_out);
  clear_bar();
}

void ConsoleReport::progress(int percent) {
  std::lock_guard<std::mutex> lock(g_out);
  percent_ = percent;
  draw_bar();
}

void ConsoleReport::item(const char* name) {
  item_ = name;
  if (!name) return;
  std::lock_guard<std::mutex> lock(g_out);
  label_ = name;
  if (bar_shown_) draw_bar();
}

bool ConsoleReport::cancelled() { return term_stops() > 0; }

int ConsoleReport::box(Box kind, Dialog*, const char* text) {
  if (kind == Box::error) errors_.emplace_back(text);
  say(text, kind == Box::error);
  return 1;
}

void ConsoleReport::box_and_line(Box kind, Dialog* owner, const char* text) { box(kind, owner, text); }

bool ConsoleReport::ask(Dialog*, const char* text) {
  char said[kBoxTextMax + 128];
  if (g_options.yes) {
    // The log shows what was asked, as the window's would, and who answered.
    snprintf(said, sizeof said, "%s Answered Yes: %s.", text, g_options.yes_option);
    say(said, false);
    return true;
  }
  if (term_is_tty(0)) {
    // Runs on several terminals may ask at once: each question has the terminal to itself.
    std::lock_guard<std::mutex> asking(g_ask);
    {
      std::lock_guard<std::mutex> lock(g_out);
      clear_bar();
      std::string prompt = prefix_ + console_text(text) + " [y/N] ";
      term_write(2, prompt.data(), prompt.size());
    }
    char answer[16];
    if (!term_read_line(answer, sizeof answer)) {
      term_write(2, "\n", 1);
      return false;
    }
    return strcasecmp(answer, "y") == 0 || strcasecmp(answer, "yes") == 0;
  }
  declined_ = true;
  snprintf(said, sizeof said, "%s Answered No: there is no terminal to ask; %s answers Yes.", text, g_options.yes_option);
  say(said, true);
  return false;
}
