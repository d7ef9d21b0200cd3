// The file and folder pickers of the window and opening a file with its application.
#pragma once

struct Dialog;

// A file picker with one filter ("*.kvb": "kvb files"); the chosen path, or null after Cancel.
const char* pick_open_file(Dialog* owner, const char* pattern, const char* title);
// A file to save to, preset (may be null) proposed as its name; the chosen path, or null after
// Cancel. Whether an existing file may be replaced is the caller's question.
const char* pick_save_file(Dialog* owner, const char* pattern, const char* title, const char* preset);
const char* choose_folder(Dialog* owner, const char* title);
// Opens path with the application the desktop associates with it; an error box when it cannot.
bool open_with_default(Dialog* owner, const char* path);
