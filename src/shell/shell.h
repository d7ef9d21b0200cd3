// Shell state every page shares (current page, device address, abort and
// update-busy flags, page font) and the main window's list operations.
#pragma once
#include <cstdint>

#include "formats/ipv4.h"  // the address fields' notation, which pages read with device_ip


struct Dialog;
struct Font;

Dialog* main_window();          // nullptr until the main window's start-up
Dialog* page_frame_parent();    // the dialog that holds the page frame (the main window)

int current_page();
void select_page(int index);
Dialog* current_page_dialog();  // the dialog of the page shown now, or nullptr

// Stores the field's address, or tells why there is none (box and line) and returns false.
// A text that a leading 0 makes octal is logged with how it was read, once until another
// text is used.
bool device_ip();
uint32_t device_address();      // network byte order, as device_ip() stored it
// Puts text into the Device IP field, as typing it would; the next device_ip() reads it.
void shell_set_device_ip(const char* text);

Font* page_font();

void list_set_columns(Dialog* dlg, int id, const char* const* titles, const int* widths,
                      int count, int checkboxes);
void list_add_row(Dialog* dlg, int id, const char* text, int scroll);

struct PageRow;
// Runs the main window modally with the pages of the tool registry (kPageCount rows, then
// one of nulls); returns its result (0 after a normal close).
int shell_run(const PageRow* pages);
