// Test seam: answers every box and picker at once and records what the user would see.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct Capture {
  std::vector<std::string> log;          // log rows, in order
  std::vector<std::string> boxes;        // "info: TEXT" / "error: TEXT"
  std::vector<std::string> events;       // everything above plus busy/progress/open/pick lines
  std::deque<std::string> answers;       // queued picker answers ("cancel" = Cancel)
  std::deque<bool> question_answers;     // queued answers to questions (none queued: Yes)
  bool open_result = true;
  std::vector<std::string> pick_labels;  // filter label of each file picker
  std::function<void(struct Dialog*)> on_modal;  // runs inside each modal run once it runs
  std::function<void(const std::string&)> on_log;  // runs for each log row, inside the operation

  void install();                        // becomes the automation seam
  void uninstall();
  void clear();
  bool logged(const std::string& text) const;   // some log row equals text
  int count_log(const std::string& text) const;
  int event_index(const std::string& text) const;  // first event equal to text, or -1
};

Capture& capture();

// How many times the shell called the callback of page `index` with `code` (0 hide, 1 show,
// 2 refresh) since the seam was first installed; clear() leaves these counts alone.
int shell_page_calls(int index, int code);
