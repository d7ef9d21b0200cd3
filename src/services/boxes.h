// Message and question boxes, and the one call that shows a result in a box and in the
// log at once. Owner null: the reporter's own (the main window in the window).
#pragma once
#include "services/text.h"

struct Dialog;

int info_box(Dialog* owner, const char* fmt, ...) KT_PRINTF(2, 3);   // title "KavroTool"
int error_box(Dialog* owner, const char* fmt, ...) KT_PRINTF(2, 3);  // title " Error "
// A question with Yes and No (title "KavroTool"); true when the user answered Yes. After the
// window has closed no box opens and the answer is No.
bool question_box(Dialog* owner, const char* fmt, ...) KT_PRINTF(2, 3);

// The box, then the log line of the same text.
void error_box_and_line(Dialog* owner, const char* fmt, ...) KT_PRINTF(2, 3);
void info_box_and_line(Dialog* owner, const char* fmt, ...) KT_PRINTF(2, 3);
