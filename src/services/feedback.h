// What every layer above reports through: log window, message boxes, busy box,
// progress bar, tool list switch, message pump, file pickers, line reader, and the
// abort and update-busy flags.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstddef>

struct Dialog;

#define KT_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Text limits of the services (formatted length without the NUL).
constexpr int kLogLineMax = 4999;
constexpr int kBoxTextMax = 499;
constexpr int kBusyLineMax = 1499;
constexpr int kSetTextMax = 59999;

int log_line(const char* fmt, ...) KT_PRINTF(1, 2);
// While held, log lines are formatted and dropped: for a dry pass over rules that tell
// their refusals in the log, which the real pass then tells in their place.
void log_hold(bool hold);
int info_box(Dialog* owner, const char* fmt, ...) KT_PRINTF(2, 3);
int error_box(Dialog* owner, const char* fmt, ...) KT_PRINTF(2, 3);
// A question with Yes and No (title "KavroTool"); true when the user answered Yes. After the
// window has closed no box opens and the answer is No.
bool question_box(Dialog* owner, const char* fmt, ...) KT_PRINTF(2, 3);
bool set_text(Dialog* dlg, int id, const char* fmt, ...) KT_PRINTF(3, 4);

void busy_show();
void busy_text(int line, const char* fmt, ...) KT_PRINTF(2, 3);
void busy_hide();
bool busy_cancelled();
void busy_show_cancel(bool visible);
Dialog* busy_dialog();  // the busy box, or nullptr before its first use
// The item a page's run has in progress (null: none), which the log names at once when
// Cancel is pressed: the run stops only once that item is done.
void busy_set_item(const char* name);
// Whether an operation holds the busy box: from busy_show to the busy_hide that ends it.
// Cancel hides the box, but the operation holds it until its own busy_hide.
bool busy_held();
// The box of a device wait that no operation's box covers: the text on its first line, the
// second empty, no Cancel button (nothing polls it), the cancelled flag untouched.
// busy_wait_hide takes it away and leaves the box as it was.
void busy_wait_show(const char* fmt, ...) KT_PRINTF(1, 2);
void busy_wait_hide();

// The main window whose log window, progress bar and tool list these services use, and
// the owner of boxes and pickers given none. Set by the shell at start-up.
void feedback_set_main_window(Dialog* dlg);

// The abort flag: set only when the main window closes; every device wait gives up.
bool abort_requested();
void request_abort();
// Set by the transport while a request to a device is out. The transport's buffers serve
// one exchange at a time, so a handler that would start another (a page switch during a
// page's periodic read) waits until this is clear.
void set_device_wait(bool waiting);
bool device_wait_active();
// Set while a software update runs, so that a second one is refused.
bool update_busy();
void set_update_busy(bool busy);

void progress(int32_t done, int32_t total);
int progress_position(int32_t done, int32_t total);  // the percentage progress() sets
void tool_list_enable(bool enable);
void pump_pending_messages();

const char* pick_open_file(Dialog* owner, const char* pattern, const char* title);
const char* choose_folder(Dialog* owner, const char* title);
bool open_with_default(Dialog* owner, const char* path);
const char* path_file_name(const char* path);
bool read_text_line(FILE* file, char* buf, size_t size);
