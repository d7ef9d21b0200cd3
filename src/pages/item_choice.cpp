// The All/Choose groups and checkboxes of the pages that work item by item.
#include "pages/item_choice.h"

#include "pages/item_timer.h"
#include "pages/page_run.h"
#include "platform/ui/ui.h"

namespace {

// The range is half open: with first_item 4 and count 3 the group owns items 4, 5 and 6, while 7
// falls outside. Null means the item is in no group.
const ItemGroup* group_of(const ItemChoice& c, int item) {
  for (int g = 0; g < c.groups; ++g) {
    const ItemGroup& grp = c.group[g];
    if (item >= grp.first_item && item < grp.first_item + grp.count) return &grp;
  }
  return nullptr;
}

bool available(const ItemChoice& c, int item) { return !c.available || c.available(item); }

// Box k stands for item first_item + k. Even when enable is true, a box stays disabled if its item
// is refused by available.
void enable_boxes(Dialog* dlg, const ItemChoice& c, const ItemGroup& grp, bool enable) {
  for (int k = 0; k < grp.count; ++k)
    if (grp.boxes[k] != kNoBox) ctl_enable(dlg, grp.boxes[k], enable && available(c, grp.first_item + k));
}

// Overwrites selected for every group item that has a box; items without one, and the singles,
// keep their value.
void read_boxes(Dialog* dlg, ItemChoice& c) {
  for (int g = 0; g < c.groups; ++g) {
    const ItemGroup& grp = c.group[g];
    for (int k = 0; k < grp.count; ++k)
      if (grp.boxes[k] != kNoBox) c.selected[grp.first_item + k] = ctl_checked(dlg, grp.boxes[k]);
  }
}

}  // namespace

// All overrides selected without changing it, so the individual choices count again once Choose is
// picked. The item indexes selected unchecked, so it must lie from 0 to kChoiceItemsMax - 1.
bool choice_selected(const ItemChoice& c, int item) {
  const ItemGroup* grp = group_of(c, item);
  return (grp && grp->all) || c.selected[item];
}

bool choice_group_chosen(const ItemChoice& c, int g) {
  const ItemGroup& grp = c.group[g];
  for (int k = 0; k < grp.count; ++k)
    if (choice_selected(c, grp.first_item + k)) return true;
  return false;
}

// Keeps the flag, the radios and the boxes in step; choice_enable relies on this, since it reads
// the All radio and not the flag.
void choice_set_all(Dialog* dlg, ItemChoice& c, int g, bool all) {
  ItemGroup& grp = c.group[g];
  grp.all = all;
  ctl_check(dlg, grp.all_radio, all);
  ctl_check(dlg, grp.choose_radio, !all);
  enable_boxes(dlg, c, grp, !all);
}

void choice_show_boxes(Dialog* dlg, const ItemChoice& c) {
  for (int g = 0; g < c.groups; ++g) {
    const ItemGroup& grp = c.group[g];
    for (int k = 0; k < grp.count; ++k)
      if (grp.boxes[k] != kNoBox) ctl_check(dlg, grp.boxes[k], c.selected[grp.first_item + k]);
  }
}

void choice_check_singles(Dialog* dlg, ItemChoice& c) {
  for (int s = 0; s < c.singles; ++s) {
    const bool on = available(c, c.single[s].item);
    ctl_check(dlg, c.single[s].box, on);
    c.selected[c.single[s].item] = on;
  }
}

void choice_enable(Dialog* dlg, const ItemChoice& c, bool enable) {
  for (int g = 0; g < c.groups; ++g) {
    const ItemGroup& grp = c.group[g];
    ctl_enable(dlg, grp.all_radio, enable);
    ctl_enable(dlg, grp.choose_radio, enable);
    enable_boxes(dlg, c, grp, enable && !ctl_checked(dlg, grp.all_radio));
  }
  for (int s = 0; s < c.singles; ++s) ctl_enable(dlg, c.single[s].box, enable);
}

// Radios are tried first, then singles. A group's box is not looked up by id: any other id rereads
// all group boxes, which changes nothing if none was toggled.
void choice_command(Dialog* dlg, ItemChoice& c, int id) {
  for (int g = 0; g < c.groups; ++g) {
    if (id == c.group[g].all_radio || id == c.group[g].choose_radio) {
      choice_set_all(dlg, c, g, id == c.group[g].all_radio);
      return;
    }
  }
  for (int s = 0; s < c.singles; ++s) {
    if (id == c.single[s].box) {
      c.selected[c.single[s].item] = ctl_checked(dlg, id);
      return;
    }
  }
  read_boxes(dlg, c);
}

void item_page_event(const ItemPage& page, Dialog* dlg, const Event& ev) {
  switch (ev.type) {
    case EventType::init:
      page.init(dlg);
      break;
    case EventType::command:
      for (int b = 0; b < 2; ++b) {
        // The kNoBox test keeps an unused slot from matching an id of -1 and calling its handler.
        if (page.buttons[b] != kNoBox && ev.id == page.buttons[b]) {
          // A press during a run is still consumed by the return below, so it never reaches
          // choice_command.
          if (!page.run->running) page.pressed[b](dlg);
          return;
        }
      }
      choice_command(dlg, *page.choice, ev.id);
      break;
    case EventType::timer:
      // Ticks of other timers are ignored.
      if (ev.id == kItemTimer) page.item_tick(dlg);
      break;
    default:
      break;
  }
}
