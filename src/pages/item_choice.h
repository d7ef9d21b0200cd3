// Which items a page's run works on: groups of items under an "All" and a "Choose" radio,
// each item of a group with its checkbox (or none), and items with a checkbox of their own.
#pragma once

struct Dialog;
struct Event;
struct PageRun;

constexpr int kNoBox = -1;
constexpr int kChoiceItemsMax = 32;
constexpr int kChoiceGroupsMax = 2;
constexpr int kChoiceSinglesMax = 4;

struct ItemGroup {
  int all_radio;
  int choose_radio;
  int first_item;    // the item of boxes[0]; the group's items follow it
  const int* boxes;  // one per item of the group, kNoBox where an item has none
  int count;
  bool all;          // "All" chosen: every item of the group counts as selected
};

struct ItemBox {
  int item;
  int box;
};

struct ItemChoice {
  ItemGroup group[kChoiceGroupsMax];
  int groups;
  ItemBox single[kChoiceSinglesMax];
  int singles;
  bool selected[kChoiceItemsMax];  // what each item's checkbox last said
  // Null, or whether an item can be chosen at all: a group's box of an item it refuses
  // stays disabled under Choose.
  bool (*available)(int item);
};

// Under All every item of the group counts, otherwise (and outside the groups) its checkbox.
bool choice_selected(const ItemChoice& c, int item);
// Whether some item of group g counts as selected.
bool choice_group_chosen(const ItemChoice& c, int g);

// All (true) or Choose (false) for group g: the flag, both radios, and the group's boxes
// disabled under All, enabled for the available items under Choose.
void choice_set_all(Dialog* dlg, ItemChoice& c, int g, bool all);
// Checks every group's boxes as item selected says.
void choice_show_boxes(Dialog* dlg, const ItemChoice& c);
// Checks the single boxes of the available items, unchecks the others, and selects
// their items to match.
void choice_check_singles(Dialog* dlg, ItemChoice& c);
// Disables (false) the radios and every box, or enables them again (true), a group's
// boxes only while its All radio is unchecked.
void choice_enable(Dialog* dlg, const ItemChoice& c, bool enable);
// A command of the page that is not its own: a radio chooses All or Choose, a single box
// is read into its item, anything else reads every group's boxes.
void choice_command(Dialog* dlg, ItemChoice& c, int id);

// The events of a page whose runs go item by item: its initialisation, the item timer,
// its own buttons (each refused while the page's run goes) and every other command to
// its choice.
struct ItemPage {
  ItemChoice* choice;
  const PageRun* run;
  void (*init)(Dialog*);
  void (*item_tick)(Dialog*);
  int buttons[2];                 // kNoBox where there is none
  void (*pressed[2])(Dialog*);
};

void item_page_event(const ItemPage& page, Dialog* dlg, const Event& ev);
