// The reporter: everything an operation tells and asks while it runs, whoever shows it
// (the window's log, boxes and busy box, or a console's stderr and terminal). Each thread
// reports to one reporter at a time; the services' calls (log_line, busy_text, progress,
// the boxes, the Cancel poll) go to the calling thread's.
#pragma once
#include <cstdint>

struct Dialog;

enum class Box { info, error };

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void line(const char* text) = 0;                 // one log line, as formatted
  virtual void busy(int which, const char* text) { (void)which, (void)text; }  // line 0 or 1
  virtual void busy_end() {}                               // the run's busy box goes: it is over
  virtual void busy_aside() {}                             // the box goes for a while, the run on
  virtual void progress(int percent) { (void)percent; }    // 0 to 100
  virtual void item(const char* name) { (void)name; }      // the item in hand; null: none
  virtual const char* item() const { return nullptr; }
  virtual bool cancelled() { return false; }               // Cancel asked for
  // A message box (info or error) over owner (null: the reporter's own); returns the button.
  virtual int box(Box kind, Dialog* owner, const char* text) = 0;
  // A box and a log line of the same text, as results are told; the box shows at most
  // kBoxTextMax characters of it.
  virtual void box_and_line(Box kind, Dialog* owner, const char* text);
  virtual bool ask(Dialog* owner, const char* text) = 0;   // Yes (true) or No
  // A device wait that has gone on a while with nothing covering it, and its end.
  virtual void waiting(const char* text) { (void)text; }
  virtual void waiting_over() {}
};

// The calling thread's reporter: the one a ReportTo put in place, else the program's.
Reporter& reporter();
// The program's reporter, for threads that put none in place (null: lines are dropped).
void report_set_default(Reporter* r);
Reporter* report_default();

// Puts r in place for the calling thread while it lives.
class ReportTo {
 public:
  explicit ReportTo(Reporter& r);
  ~ReportTo();
  ReportTo(const ReportTo&) = delete;
  ReportTo& operator=(const ReportTo&) = delete;

 private:
  Reporter* before_;
};
