// Timer 3 of the pages that work item by item (Backup, Restore, Statistics reset): the
// item in progress and a turning "-\|/" on the busy box's second line.
#pragma once

struct Dialog;

constexpr int kItemTimer = 3;
constexpr int kItemTimerMs = 200;

// One tick. While an item is in progress (item_name not null) the busy box's line 1
// shows "NAME C" with the character at *spinner, which then advances through the four
// characters and round again; with none in progress the tick shows nothing (the run's end
// stops the timer). Once Cancel was pressed the box is left alone: busy_text would show it
// again and clear the flag before the operation's loop has read it.
void item_timer_tick(Dialog* dlg, const char* item_name, int* spinner);
