// The busy box as the window shows it: the modeless box with two lines and Cancel that a
// page's run puts up, and the box of a device wait that no run covers.
#pragma once
#include "services/text.h"

struct Dialog;

void busy_show();
// Makes the box, hidden, so that the first operation does not wait for it.
void busy_box_prepare();
void busy_show_cancel(bool visible);
Dialog* busy_dialog();  // the busy box, or nullptr before its first use
// Whether an operation holds the busy box: from busy_show to the busy_hide that ends it.
// Cancel hides the box, but the operation holds it until its own busy_hide.
bool busy_held();
// The box of a device wait that no operation's box covers: the text on its first line, the
// second empty, no Cancel button (nothing polls it), the cancelled flag untouched.
// busy_wait_hide takes it away and leaves the box as it was.
void busy_wait_show(const char* fmt, ...) KT_PRINTF(1, 2);
void busy_wait_hide();

// The window face's own side of the box (window_face.cpp's reporter calls these).
void busy_box_line(int line, const char* text);
void busy_box_hide();
bool busy_box_cancelled();
void busy_box_set_item(const char* name);
const char* busy_box_item();
