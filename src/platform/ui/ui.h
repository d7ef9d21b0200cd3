// Dialogs built from templates in dialog units, controls addressed by numeric id,
// dialog procedures fed with events, per-dialog timers, fonts and message boxes.
#pragma once
#include <cstdint>

struct Dialog;
struct Font;

enum class CtlKind : uint8_t { button, check, radio, edit, text, group, list, combo, progress };

// Style flags of a control (combine with |).
enum : uint32_t {
  kStyleRight = 1u << 0,       // right-aligned text
  kStyleCenter = 1u << 1,      // centred text
  kStyleMultiline = 1u << 2,   // edit: several lines; button: text may wrap
  kStyleReadOnly = 1u << 3,    // edit: read-only
  kStyleCheckboxes = 1u << 4,  // list: a check box in every row
  kStyleNoWrap = 1u << 5,      // static text: one line, no word wrap
  kStyleGroup = 1u << 6,       // radio: starts a new group of radio buttons
  kStyleDefault = 1u << 7,     // button: the default push button
  kStyleDisabled = 1u << 8,    // starts disabled
  kStyleHidden = 1u << 9,      // starts hidden
  kStyleVScroll = 1u << 10,    // edit: vertical scroll bar
  kStyleNoHeader = 1u << 11,   // list: no column header
  kStyleManual = 1u << 12,     // radio, check: a click only notifies; the dialog sets the state
  kStyleLive = 1u << 13,       // static text that changes often (a counter, a clock): it paints
                               // its own background, so a change repaints nothing beneath it
};

constexpr int kNoId = -1;

struct CtlDef {
  int id;            // kNoId for controls nobody addresses
  CtlKind kind;
  const char* text;  // "\r\n" breaks a line; "&&" shows one '&'
  int x, y, w, h;    // dialog units
  uint32_t style;
};

enum : uint32_t {
  kDlgCaption = 1u << 0,   // top-level window with a title bar, system menu, minimise box
  kDlgChild = 1u << 1,     // child page without frame
  kDlgPopupFrame = 1u << 2,// modeless panel with a dialog frame and no title bar
  kDlgCentred = 1u << 3,
};

struct DialogTemplate {
  const char* name;
  const char* title;
  const char* font;  // family as the template names it
  int font_size;     // points
  int w, h;          // dialog units
  uint32_t style;
  const CtlDef* controls;
  int count;
};

// list_double_click follows the list_click of the double-click's first press, on the same row.
enum class EventType : uint8_t { init, command, list_click, list_state, timer, move, paint, close, list_double_click };

enum : uint32_t { kRowFocused = 1u << 0, kRowSelected = 1u << 1, kRowChecked = 1u << 2 };

struct Event {
  EventType type;
  int id;          // control id (command, list events) or timer id
  int row;         // list events: the row, -1 for none
  uint32_t state;  // list_state: the row's new state (kRow*)
  uint32_t changed;// list_state: which state bits changed
  int code;        // command: kCmdClicked, kCmdEditChanged or kCmdSelChanged
};

enum : int { kCmdClicked = 0, kCmdEditChanged = 1, kCmdSelChanged = 2 };

using DialogProc = void (*)(Dialog* dlg, const Event& ev);

// Creation. Every function calls proc with EventType::init once the controls exist.
int dialog_run_modal(const DialogTemplate& tpl, Dialog* owner, DialogProc proc);
void dialog_end(Dialog* dlg, int result);
bool dialog_ended(Dialog* dlg);  // dialog_end was called on it
Dialog* dialog_create_child(const DialogTemplate& tpl, Dialog* parent, int frame_id, DialogProc proc);
Dialog* dialog_create_modeless(const DialogTemplate& tpl, Dialog* owner, DialogProc proc);
const DialogTemplate* dialog_template(Dialog* dlg);

void dialog_show(Dialog* dlg, bool visible);
bool dialog_visible(Dialog* dlg);
void dialog_repaint(Dialog* dlg);          // repaints at once
void dialog_set_timer(Dialog* dlg, int id, int ms);
void dialog_kill_timer(Dialog* dlg, int id);

// Controls.
bool ctl_exists(Dialog* dlg, int id);
void ctl_set_text(Dialog* dlg, int id, const char* text);
int ctl_get_text(Dialog* dlg, int id, char* buf, int size);  // returns the length copied
void ctl_set_limit(Dialog* dlg, int id, int chars);
void ctl_enable(Dialog* dlg, int id, bool enable);
bool ctl_enabled(Dialog* dlg, int id);
void ctl_show(Dialog* dlg, int id, bool visible);
void ctl_check(Dialog* dlg, int id, bool checked);
bool ctl_checked(Dialog* dlg, int id);
void ctl_set_font(Dialog* dlg, int id, Font* font);
void ctl_set_colors(Dialog* dlg, int id, uint32_t text_rgb, uint32_t back_rgb);  // 0xRRGGBB
void dialog_set_background(Dialog* dlg, uint32_t back_rgb);

// Report-style lists.
void list_setup(Dialog* dlg, int id, bool checkboxes);
void list_add_column(Dialog* dlg, int id, const char* title, int width, bool right_aligned);
int list_column_count(Dialog* dlg, int id);
int list_insert_row(Dialog* dlg, int id);                  // appends; returns the row
// Appends a row with its cells already filled (count of them), so the view hears of it
// once rather than once per cell; returns the row.
int list_append_row(Dialog* dlg, int id, const char* const* cells, int count);
void list_set_cell(Dialog* dlg, int id, int row, int col, const char* text);
const char* list_cell(Dialog* dlg, int id, int row, int col);  // valid until the next change
int list_row_count(Dialog* dlg, int id);
void list_clear(Dialog* dlg, int id);
void list_ensure_visible(Dialog* dlg, int id, int row);
void list_set_row_state(Dialog* dlg, int id, int row, uint32_t state);  // focused/selected
int list_selected(Dialog* dlg, int id);                    // -1 for none
void list_set_hot(Dialog* dlg, int id, int row);
void list_set_checked(Dialog* dlg, int id, int row, bool checked);
bool list_checked(Dialog* dlg, int id, int row);

// Drop-down lists.
void combo_clear(Dialog* dlg, int id);
void combo_add(Dialog* dlg, int id, const char* text);
void combo_select(Dialog* dlg, int id, int index);
int combo_selected(Dialog* dlg, int id);

// Progress bar (range 0 to 100).
void progress_set(Dialog* dlg, int id, int position);

// Fonts: family as a template names it, Windows-style character cell height in pixels.
Font* font_create(const char* family, int cell_height, int weight);

// Message boxes go through the automation seam first; returns the button pressed (1 = OK).
int ui_message_box(Dialog* owner, const char* title, const char* text, bool error);
// A question with Yes and No, through the automation seam first; true for Yes.
bool ui_question_box(Dialog* owner, const char* title, const char* text);

// Pickers and the desktop; each goes through the automation seam first.
bool ui_pick_open_file(Dialog* owner, const char* title, const char* filter_label,
                       const char* pattern, const char* preset, char* out, unsigned size);
// A file to save to; the window asks nothing about an existing file, the caller does.
bool ui_pick_save_file(Dialog* owner, const char* title, const char* filter_label,
                       const char* pattern, const char* preset, char* out, unsigned size);
bool ui_choose_folder(Dialog* owner, const char* title, char* out, unsigned size);
bool ui_open_with_default(Dialog* owner, const char* path);
// A picker's pattern as the file dialog is given it: each letter as both its cases ("*.kvb" as
// "*.[kK][vV][bB]"), since a desktop's own file dialog (GTK's, the portal's) matches a pattern
// case-sensitively.
// False when out (size bytes) cannot hold it.
bool ui_pattern_any_case(const char* pattern, char* out, unsigned size);
// The names of folder's files (not its folders) that the open picker with pattern lists, each
// through `name`, in no set order; false when the folder could not be listed.
bool ui_picker_listing(const char* folder, const char* pattern, void (*name)(const char* text, void* ctx),
                       void* ctx);

// What a person's hands do, for the scripted driver and the page tests. Each returns false
// when the control does not exist or (for clicks and typing) is disabled or hidden.
bool ui_user_click(Dialog* dlg, int id);
bool ui_user_list_click(Dialog* dlg, int id, int row);
bool ui_user_list_focus(Dialog* dlg, int id, int row);
// A double-click with the mouse on row, which must exist: a click, then the double-click and
// the second click's release.
bool ui_user_list_double_click(Dialog* dlg, int id, int row);
bool ui_user_type(Dialog* dlg, int id, const char* text);
bool ui_user_choose(Dialog* dlg, int id, int index);
void ui_user_close(Dialog* dlg);                // the close box
// Gives control id the keyboard focus and presses and releases key on it (false when the
// control cannot take the focus).
enum class UserKey : uint8_t { space, return_key, keypad_enter, escape };
bool ui_user_key(Dialog* dlg, int id, UserKey key);
// Moves the pointer over the control's middle, where a hand rests to click it.
bool ui_user_point_at(Dialog* dlg, int id);
bool ui_control_usable(Dialog* dlg, int id);    // exists, enabled and visible
Dialog* ui_modal_top();                         // the innermost modal dialog running, or null
Dialog* ui_visible_child(Dialog* dlg, int frame_id);  // page dialog shown in a frame
void ui_run_for(int ms);                        // lets the program run (timers fire)

// Writes the dump lines of every control, in template order, through `line`.
void ui_dump(Dialog* dlg, void (*line)(const char* text, void* ctx), void* ctx);
bool ui_shot(Dialog* dlg, const char* png_path);
// The whole screen as the window system shows it now (every window, as last painted).
bool ui_screen_shot(const char* png_path);

// Painting as the screen has it. While an operation runs, controls change at once but a
// window is painted at most about 30 times a second, and once more after the last change.
int ui_frames_painted(Dialog* dlg);       // frames painted so far of dlg's window
bool ui_screen_shows_latest(Dialog* dlg);  // the screen shows dlg's window as it is now
// Times the scroll bars of list id have been painted so far.
int ui_list_bar_paints(Dialog* dlg, int id);
// The colour (0xRRGGBB) dlg's window shows at point x, y of control id, as painted now.
uint32_t ui_control_pixel(Dialog* dlg, int id, int x, int y);
