// Test seam implementation: records every seen event, answers boxes with OK.
#include "common/capture.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/automation.h"

namespace {

// Plays the user for a test: the hooks in g_seam answer boxes and pickers from queues the test
// filled, and write what they saw into one shared Capture. Boxes, log rows, pickers, opened files,
// busy lines and progress also go into events, so a test can check their order across kinds.
// Nothing reaches these hooks until install() hands the seam over.
Capture g_capture;
// Ten pages by three codes. on_page_callback and shell_page_calls test the same bounds, so all
// three change together.
int g_page_calls[10][3];

// A question uses up one queued answer; info and error boxes return 1 and leave the queue alone.
// With false queued, "Replace?" gives the events "ask: Replace?" and "answer: no", while boxes
// gets only the first.
int on_box(BoxKind kind, const char*, const char* text) {
  if (kind == BoxKind::question) {
    bool yes = true;
    if (!g_capture.question_answers.empty()) {
      yes = g_capture.question_answers.front();
      g_capture.question_answers.pop_front();
    }
    g_capture.boxes.push_back(std::string("ask: ") + text);
    g_capture.events.push_back(std::string("ask: ") + text);
    g_capture.events.push_back(yes ? "answer: yes" : "answer: no");
    return yes ? 1 : 0;
  }
  std::string line = std::string(kind == BoxKind::info ? "info: " : "error: ") + text;
  g_capture.boxes.push_back(line);
  g_capture.events.push_back(line);
  return 1;
}

// An empty queue counts as Cancel, and out is left untouched then.
bool on_pick(const char* title, const char* label, const char*, bool, char* out, unsigned size) {
  g_capture.pick_labels.emplace_back(label ? label : "");
  if (g_capture.answers.empty() || g_capture.answers.front() == "cancel") {
    if (!g_capture.answers.empty()) g_capture.answers.pop_front();
    g_capture.events.push_back(std::string("pick: ") + title + ": cancel");
    return false;
  }
  std::string path = g_capture.answers.front();
  g_capture.answers.pop_front();
  g_capture.events.push_back(std::string("pick: ") + title + ": " + path);
  // Cuts a path that does not fit to size - 1 characters; the event above keeps it whole.
  snprintf(out, size, "%s", path.c_str());
  return true;
}

bool on_open(const char* path) {
  g_capture.events.push_back(std::string("open: ") + path);
  return g_capture.open_result;
}

void on_log(const char* text) {
  g_capture.log.emplace_back(text);
  g_capture.events.push_back(std::string("log: ") + text);
  // Called last, so the callback already finds its own row through logged().
  if (g_capture.on_log) g_capture.on_log(text);
}

void on_modal(Dialog* dlg) {
  if (g_capture.on_modal) g_capture.on_modal(dlg);
}

void on_busy(int line, const char* text) {
  g_capture.events.push_back(std::string(line ? "busy1: " : "busy0: ") + text);
}

void on_busy_hidden() { g_capture.events.push_back("busy: hide"); }

void on_page_callback(int index, int code) {
  if (index >= 0 && index < 10 && code >= 0 && code <= 2) ++g_page_calls[index][code];
}

void on_progress(int n) { g_capture.events.push_back("progress: " + std::to_string(n)); }

AutomationSeam g_seam = [] {
  AutomationSeam s;
  s.message_box = on_box;
  s.pick = on_pick;
  s.open_file = on_open;
  s.log_row = on_log;
  s.busy_line = on_busy;
  s.busy_hidden = on_busy_hidden;
  s.progress = on_progress;
  s.modal_started = on_modal;
  s.page_callback = on_page_callback;
  return s;
}();

}  // namespace

Capture& capture() { return g_capture; }

int shell_page_calls(int index, int code) {
  if (index < 0 || index >= 10 || code < 0 || code > 2) return 0;
  return g_page_calls[index][code];
}

void Capture::install() { automation_install(&g_seam); }
void Capture::uninstall() { automation_install(nullptr); }

// Leaves on_modal and on_log set; a test that installed one must reset it itself.
void Capture::clear() {
  log.clear();
  boxes.clear();
  events.clear();
  answers.clear();
  question_answers.clear();
  pick_labels.clear();
  open_result = true;
}

bool Capture::logged(const std::string& text) const {
  return std::find(log.begin(), log.end(), text) != log.end();
}

int Capture::count_log(const std::string& text) const {
  return static_cast<int>(std::count(log.begin(), log.end(), text));
}

int Capture::event_index(const std::string& text) const {
  auto it = std::find(events.begin(), events.end(), text);
  return it == events.end() ? -1 : static_cast<int>(it - events.begin());
}
