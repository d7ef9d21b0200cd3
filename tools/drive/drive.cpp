// kavrotool-drive: runs the real main window and its pages from a script, answering
// every box and picker at once and printing what a person would have seen.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "link/link_settings.h"
#include "platform/ui/automation.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "services/progress.h"
#include "faces/window/busy_box.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

std::vector<std::string> g_script;
size_t g_pc = 0;
bool g_failed = false;
bool g_closing = false;
std::deque<std::string> g_answers;
std::deque<bool> g_question_answers;

struct Trigger {
  std::string text;
  std::string command;
};
std::vector<Trigger> g_triggers;

std::string escape(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default: out += *p;
    }
  }
  return out;
}

// The transcript is held back and written in one go when the driver is about to sit
// waiting (the loop sleeps, a wait command, the script's end, exit), before the toolkit says
// something on stderr, when a box, question or picker comes up, at an echo, and when what is
// held is older than kHoldMs: a write for every line costs more than the exchange with the
// device it reports on, and wakes whoever reads the transcript as often.
constexpr uint32_t kHoldMs = 100;
char g_held[1 << 16];
size_t g_held_length = 0;  // grows only after the bytes are in place, for the signal handler
uint32_t g_held_since = 0;

void write_all(const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

bool g_flush_armed = false;  // a flush is due kHoldMs after the first line held

void flush_transcript() {
  if (g_held_length == 0) return;
  write_all(g_held, g_held_length);
  g_held_length = 0;
}

void on_hold_over() {
  g_flush_armed = false;
  flush_transcript();
}

void out(const std::string& text) {
  if (text.size() > sizeof g_held - g_held_length) flush_transcript();
  if (text.size() > sizeof g_held) {
    write_all(text.data(), text.size());
    return;
  }
  if (g_held_length == 0) {
    g_held_since = ui_tick_ms();
    // Said within kHoldMs also while an operation keeps the loop from sleeping.
    if (!g_flush_armed) ui_call_after(static_cast<int>(kHoldMs), on_hold_over);
    g_flush_armed = true;
  }
  memcpy(g_held + g_held_length, text.data(), text.size());
  g_held_length += text.size();
  if (ui_tick_ms() - g_held_since >= kHoldMs) flush_transcript();
}

// Stopped from outside (a timeout, Ctrl+C): what was held is still said.
void on_stop_signal(int sig) {
  if (g_held_length) (void)!write(STDOUT_FILENO, g_held, g_held_length);
  signal(sig, SIG_DFL);
  raise(sig);
}

void say(const std::string& kind, const char* text) { out(kind + ": " + escape(text) + "\n"); }

void echo_raw(const std::string& line) { out(line + "\n"); }

void fail(const std::string& why) {
  say("fail", why.c_str());
  flush_transcript();
  g_failed = true;
}

bool run_command(const std::string& line);

// ---- the seam ----

int on_box(BoxKind kind, const char*, const char* text) {
  if (kind == BoxKind::question) {
    bool yes = true;  // a question nobody queued an answer for is answered Yes
    if (!g_question_answers.empty()) {
      yes = g_question_answers.front();
      g_question_answers.pop_front();
    }
    say("ask", text);
    echo_raw(yes ? "answer: yes" : "answer: no");
    flush_transcript();
    return yes ? 1 : 0;
  }
  say(kind == BoxKind::info ? "info" : "error", text);
  flush_transcript();
  return 1;
}

bool on_pick(const char* title, const char*, const char*, bool, char* out, unsigned size) {
  std::string answer = "cancel";
  if (!g_answers.empty()) {
    answer = g_answers.front();
    g_answers.pop_front();
  }
  say("pick", (std::string(title ? title : "") + ": " + answer).c_str());
  flush_transcript();
  if (answer == "cancel" || answer.size() >= size) return false;
  memcpy(out, answer.c_str(), answer.size() + 1);
  return true;
}

bool on_open(const char* path) {
  say("open", path);
  flush_transcript();
  return true;
}

void on_log(const char* text) {
  say("log", text);
  // Every armed trigger whose text the line holds fires now, in the order they were armed.
  std::vector<std::string> due;
  for (auto it = g_triggers.begin(); it != g_triggers.end();) {
    if (strstr(text, it->text.c_str())) {
      due.push_back(it->command);
      it = g_triggers.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& command : due)
    if (!g_failed) run_command(command);
}

void on_busy(int line, const char* text) { say(line ? "busy1" : "busy0", text); }
void on_busy_hidden() { echo_raw("busy: hide"); }
void on_progress(int position) { echo_raw("progress: " + std::to_string(position)); }
void on_blocked(const char* address) { say("blocked", address); }

void run_script(Dialog* modal);
void on_modal(Dialog* dlg) {
  flush_transcript();
  run_script(dlg);
}

// ---- commands ----

Dialog* resolve(const std::string& name) {
  if (name == "main") return main_window();
  if (name == "page") return current_page_dialog();
  if (name == "busy") return busy_dialog();
  if (name == "modal") {
    Dialog* top = ui_modal_top();
    return top != main_window() ? top : nullptr;
  }
  return nullptr;
}

// Splits off the next word; the last argument takes the rest of the line.
std::string next_word(std::string& rest) {
  size_t sp = rest.find(' ');
  std::string word = rest.substr(0, sp);
  rest = sp == std::string::npos ? std::string() : rest.substr(sp + 1);
  return word;
}

bool to_int(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(s.c_str(), &end, 10);
  if (*end || errno) return false;
  *out = v;
  return true;
}

bool dialog_and_control(std::string& rest, Dialog** dlg, std::string* dname, int* id) {
  *dname = next_word(rest);
  *dlg = resolve(*dname);
  if (!*dlg) {
    fail("unknown dialog " + *dname);
    return false;
  }
  long v;
  std::string idw = next_word(rest);
  if (!to_int(idw, &v)) {
    fail("bad control id " + idw);
    return false;
  }
  if (!ctl_exists(*dlg, static_cast<int>(v))) {
    fail("no control " + idw + " in " + *dname);
    return false;
  }
  *id = static_cast<int>(v);
  return true;
}

void ignored(const std::string& dname, int id) { echo_raw("ignored: " + dname + " " + std::to_string(id)); }

void dump_line(const char* text, void*) { echo_raw(escape(text)); }

bool run_command(const std::string& line) {
  echo_raw("> " + line);
  std::string rest = line;
  std::string cmd = next_word(rest);
  Dialog* dlg = nullptr;
  std::string dname;
  int id = 0;
  long n = 0;
  if (cmd == "page") {
    if (!to_int(rest, &n)) { fail("bad row " + rest); return false; }
    if (!ui_user_list_click(main_window(), MainId::tool_list, static_cast<int>(n))) ignored("main", MainId::tool_list);
  } else if (cmd == "row" || cmd == "focus") {
    if (!dialog_and_control(rest, &dlg, &dname, &id)) return false;
    if (!to_int(rest, &n)) { fail("bad row " + rest); return false; }
    bool ok = cmd == "row" ? ui_user_list_click(dlg, id, static_cast<int>(n))
                           : ui_user_list_focus(dlg, id, static_cast<int>(n));
    if (!ok) {
      if (!ui_control_usable(dlg, id)) ignored(dname, id);
      else { fail("no row " + rest + " in list " + std::to_string(id)); return false; }
    }
  } else if (cmd == "type") {
    if (!dialog_and_control(rest, &dlg, &dname, &id)) return false;
    if (!ui_user_type(dlg, id, rest.c_str())) ignored(dname, id);
  } else if (cmd == "click") {
    if (!dialog_and_control(rest, &dlg, &dname, &id)) return false;
    if (!ui_user_click(dlg, id)) ignored(dname, id);
  } else if (cmd == "choose") {
    if (!dialog_and_control(rest, &dlg, &dname, &id)) return false;
    if (!to_int(rest, &n)) { fail("bad entry " + rest); return false; }
    if (!ui_user_choose(dlg, id, static_cast<int>(n))) {
      if (!ui_control_usable(dlg, id)) ignored(dname, id);
      else { fail("no entry " + rest + " in drop-down list " + std::to_string(id)); return false; }
    }
  } else if (cmd == "file") {
    if (rest.empty()) { fail("file needs a path"); return false; }
    g_answers.push_back(rest);
  } else if (cmd == "answer") {
    if (rest != "yes" && rest != "no") { fail("answer needs yes or no"); return false; }
    g_question_answers.push_back(rest == "yes");
  } else if (cmd == "wait") {
    if (!to_int(rest, &n) || n < 0) { fail("bad wait " + rest); return false; }
    flush_transcript();
    ui_run_for(static_cast<int>(n));
  } else if (cmd == "when") {
    size_t arrow = rest.find(" => ");
    if (arrow == std::string::npos || arrow == 0) { fail("when needs TEXT => COMMAND"); return false; }
    g_triggers.push_back({rest.substr(0, arrow), rest.substr(arrow + 4)});
  } else if (cmd == "dump") {
    dlg = resolve(rest);
    if (!dlg) {
      fail(rest == "busy"    ? "the busy box has not been shown yet"
           : rest == "modal" ? "no modal dialog open"
                             : "unknown dialog " + rest);
      return false;
    }
    ui_dump(dlg, dump_line, nullptr);
  } else if (cmd == "shot") {
    Dialog* target = main_window();
    std::string path = rest;
    if (rest.rfind("screen ", 0) == 0) {  // every window as the screen shows it, the busy box too
      path = rest.substr(7);
      if (path.empty() || !ui_screen_shot(path.c_str())) { fail("cannot write " + path); return false; }
      return true;
    }
    if (rest.rfind("modal ", 0) == 0) {
      target = resolve("modal");
      path = rest.substr(6);
      if (!target) { fail("no modal dialog open"); return false; }
    }
    if (path.empty()) { fail("shot needs a path"); return false; }
    if (!ui_shot(target, path.c_str())) { fail("cannot write " + path); return false; }
  } else if (cmd == "echo") {
    say("echo", rest.c_str());
    flush_transcript();
  } else if (cmd == "close") {
    g_closing = true;
    ui_user_close(main_window());
  } else {
    { fail("unknown command " + cmd); return false; }
  }
  return true;
}

// Runs script lines inside the modal run of `modal` until the script ends, a command
// fails, or that dialog closes. Commands that open a modal dialog continue the script
// inside it (through on_modal) and return once it has closed.
void run_script(Dialog* modal) {
  while (!g_failed && !g_closing && !dialog_ended(modal) && g_pc < g_script.size()) {
    std::string line = g_script[g_pc++];
    if (line.empty() || line[0] == '#') continue;
    run_command(line);
  }
  flush_transcript();
  if (dialog_ended(modal)) return;
  if (modal != main_window()) {
    // The script ended (or failed) inside a dialog: close it, as the main window goes too.
    ui_user_close(modal);
    if (!dialog_ended(modal)) dialog_end(modal, 2);
    return;
  }
  if (!g_closing) {
    g_closing = true;
    ui_user_close(modal);
  }
}

AutomationSeam make_seam() {
  AutomationSeam s;
  s.message_box = on_box;
  s.pick = on_pick;
  s.open_file = on_open;
  s.log_row = on_log;
  s.busy_line = on_busy;
  s.busy_hidden = on_busy_hidden;
  s.progress = on_progress;
  s.modal_started = on_modal;
  return s;
}

bool parse_ipv4(const char* text, uint32_t* out) { return ipv4_parse(text, out); }

constexpr const char* kUsage = "usage: kavrotool-drive [--local-port N] [--device-port N] [--broadcast ADDR]\n"
                               "                       [--allow-network] [--time-scale F] [SCRIPT|-]\n";

int usage() {
  fputs(kUsage, stderr);
  return 2;
}

void help() {
  fputs(kUsage, stdout);
  fputs("Runs the KavroTool main window from a script (a file, or standard input without one or\n"
        "with -) and prints a transcript of everything a person would have seen.\n"
        "\n"
        "  --local-port N      the UDP port the tool binds on any local address (default 39204)\n"
        "  --device-port N     the UDP port devices listen on (default 39205)\n"
        "  --broadcast ADDR    where scan and LAN configuration broadcasts go (default 255.255.255.255)\n"
        "  --allow-network     send outside 127.0.0.0/8 too (by default such datagrams are blocked)\n"
        "  --time-scale F      multiply the protocol's fixed waits by F, a decimal such as 0.05 (default 1)\n"
        "  --help              print this help and exit\n",
        stdout);
}

// Every option error names the option and the value it was given.
int bad_option(const char* option, const char* value, const char* why) {
  if (value) fprintf(stderr, "kavrotool-drive: %s: %s %s\n", option, value, why);
  else fprintf(stderr, "kavrotool-drive: %s %s\n", option, why);
  return usage();
}

bool read_script(const char* path) {
  std::istream* in = &std::cin;
  std::ifstream file;
  if (path && strcmp(path, "-") != 0) {
    file.open(path);
    if (!file) {
      fprintf(stderr, "kavrotool-drive: cannot read %s\n", path);
      return false;
    }
    in = &file;
  }
  std::string line;
  while (std::getline(*in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    g_script.push_back(line);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  LinkSettings& link = link_settings();
  link.confine_to_loopback = true;
  const char* script = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const bool takes_value = a == "--local-port" || a == "--device-port" || a == "--broadcast" || a == "--time-scale";
    if (takes_value && i + 1 >= argc) return bad_option(a.c_str(), nullptr, "needs a value");
    if (a == "--local-port" || a == "--device-port") {
      const char* text = argv[++i];
      char* end = nullptr;
      long v = strtol(text, &end, 10);
      if (!*text || *end || v < 1 || v > 65535) return bad_option(a.c_str(), text, "is not a port from 1 to 65535");
      (a == "--local-port" ? link.local_port : link.device_port) = static_cast<uint16_t>(v);
    } else if (a == "--broadcast") {
      uint32_t address;
      const char* text = argv[++i];
      if (strcmp(text, "255.255.255.255") == 0) address = 0xFFFFFFFFu;
      else if (!parse_ipv4(text, &address)) return bad_option("--broadcast", text, "is not an IPv4 address");
      link.broadcast = address;
    } else if (a == "--allow-network") {
      link.confine_to_loopback = false;
    } else if (a == "--time-scale") {
      const char* text = argv[++i];
      char* end = nullptr;
      double f = strtod(text, &end);
      if (!*text || *end || !(f > 0)) return bad_option("--time-scale", text, "is not a positive decimal such as 0.05");
      link.time_scale = f;
    } else if (a == "-h" || a == "--help") {
      help();
      return 0;
    } else if (!script && (a == "-" || a[0] != '-')) {
      script = argv[i];
    } else if (a[0] == '-') {
      return bad_option(a.c_str(), nullptr, "is not an option (see --help)");
    } else {
      return bad_option(a.c_str(), nullptr, "is a second script; give one");
    }
  }
  if (!read_script(script)) return 2;
  link.on_blocked = on_blocked;
  // A signal the driver was started ignoring stays ignored.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    if (signal(sig, on_stop_signal) == SIG_IGN) signal(sig, SIG_IGN);
  ui_set_output_flush(flush_transcript);

  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int result = ui_main(argc, argv, [] {
    static const AutomationSeam seam = make_seam();
    automation_install(&seam);
    return shell_run(kPageTable);
  });
  int code = g_failed ? 2 : result;
  echo_raw("exit: " + std::to_string(code));
  flush_transcript();
  return code;
}
