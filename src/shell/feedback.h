// The reporting services every page uses: log window, message boxes, busy box,
// progress bar, tool list switch, message pump, file pickers and line reader.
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
int info_box(Dialog* owner, const char* fmt, ...) KT_PRINTF(2, 3);
int error_box(Dialog* owner, const char* fmt, ...) KT_PRINTF(2, 3);
bool set_text(Dialog* dlg, int id, const char* fmt, ...) KT_PRINTF(3, 4);

void busy_show();
void busy_text(int line, const char* fmt, ...) KT_PRINTF(2, 3);
void busy_hide();
bool busy_cancelled();
void busy_show_cancel(bool visible);
Dialog* busy_dialog();  // the busy box, or nullptr before its first use

void progress(int32_t done, int32_t total);
int progress_position(int32_t done, int32_t total);  // the percentage progress() sets
void tool_list_enable(bool enable);
void pump_pending_messages();

const char* pick_open_file(Dialog* owner, const char* pattern, const char* title);
const char* choose_folder(Dialog* owner, const char* title);
bool open_with_default(Dialog* owner, const char* path);
const char* path_file_name(const char* path);
bool read_text_line(FILE* file, char* buf, size_t size);
