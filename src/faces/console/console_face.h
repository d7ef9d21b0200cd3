// The console's face of the services, for the command line: log lines on stderr, a progress
// bar on stderr when it is a terminal, questions asked on the terminal (or answered by an
// option), Cancel by Ctrl-C or SIGTERM, and the transport's waits on the socket and the signals.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "services/report.h"

struct ConsoleOptions {
  bool quiet = false;       // lines only when something failed
  bool yes = false;         // every question answered Yes
  int stops_to_abort = 2;   // stop signals after which every device wait gives up at once
  const char* yes_option = "--yes";  // named when a question had to be answered No
};

// Makes the console's reporter the program's, the console's waits the transport's, and
// starts catching the stop signals.
void console_face_install(const ConsoleOptions& options);
const ConsoleOptions& console_options();

// One line on stderr that is no run's (a datagram the confinement kept back, say): told
// whole, over the progress bar, also when quiet.
void console_note(const char* text);

// What an operation on the command line reports to. prefix (may be null) goes before every
// line, for runs on several terminals at once; bar: a progress bar while stderr is a terminal.
class ConsoleReport : public Reporter {
 public:
  explicit ConsoleReport(const char* prefix = nullptr, bool bar = true);
  ~ConsoleReport() override;
  void line(const char* text) override;
  void busy(int which, const char* text) override;
  void busy_end() override;
  void busy_aside() override;
  void progress(int percent) override;
  void item(const char* name) override;
  const char* item() const override { return item_; }
  bool cancelled() override;
  int box(Box kind, Dialog* owner, const char* text) override;
  void box_and_line(Box kind, Dialog* owner, const char* text) override;
  bool ask(Dialog* owner, const char* text) override;

  // A question was answered No because nobody could be asked.
  bool declined() const { return declined_; }
  // The error boxes of the run, in order (a command tells the last one as its failure).
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  void say(const char* text, bool failure);
  void draw_bar();
  void clear_bar();

  std::string prefix_;
  bool bar_;
  bool bar_shown_ = false;
  int percent_ = -1;
  std::string label_;
  const char* item_ = nullptr;
  bool declined_ = false;
  std::vector<std::string> held_;  // quiet: the lines so far, told when something fails
  std::vector<std::string> errors_;
};
