// The Statistics reset page: the choice of statistics kinds and the run that erases
// their record statistics blocks, under All also the RAM and the electronic journal.
#include <initializer_list>

#include "formats/catalogue.h"
#include "ops/reset.h"
#include "pages/item_choice.h"
#include "pages/item_timer.h"
#include "pages/page_run.h"
#include "pages/pages.h"
#include "resources/reset_ids.h"
#include "resources/templates.h"
#include "services/busy.h"
#include "faces/window/busy_box.h"
#include "shell/page.h"
#include "shell/shell.h"

namespace {

using namespace ResetId;

// The reset items are the statistics kinds of the backup list, in its order.
constexpr int kResetItems = kStatisticsItems;
constexpr int kBoxes[kResetItems] = {stats_items,       stats_groups, stats_operators, stats_tenders,
                                     stats_departments, kNoBox,       stats_clients,   stats_deliverers};

PageState g_page;
ItemChoice g_choice = {{{all_statistics, select_statistics, 0, kBoxes, kResetItems, false}}, 1, {}, 0, {}, nullptr};
PageRun g_run;

void init_page(Dialog* dlg) {
  g_page.dialog = dlg;
  choice_set_all(dlg, g_choice, 0, false);
  choice_show_boxes(dlg, g_choice);
  if (Font* font = page_font())
    for (int id : {select_group, erase}) ctl_set_font(dlg, id, font);
}

void disable_page(Dialog* dlg) {
  choice_enable(dlg, g_choice, false);
  ctl_enable(dlg, erase, false);
}

void reenable_page(Dialog* dlg) {
  choice_enable(dlg, g_choice, true);
  ctl_enable(dlg, erase, true);
}

void on_erase(Dialog* dlg) {
  if (!device_ip()) return;
  ResetRequest request;
  request.device = device_address();
  for (int item = 0; item < kResetItems; ++item) request.chosen[item] = choice_selected(g_choice, item);
  request.all = g_choice.group[0].all;
  PageReport report(g_run, dlg, disable_page, reenable_page);
  busy_show_cancel(true);  // the update pages leave it hidden, and this run can be cancelled
  dialog_set_timer(dlg, kItemTimer, kItemTimerMs);
  reset_run(request, report);
}

void on_timer(Dialog* dlg) { item_timer_tick(dlg, busy_item(), &g_run.spinner); }

const ItemPage kItemPage = {&g_choice, &g_run, init_page, on_timer, {erase, kNoBox}, {on_erase, nullptr}};

void reset_proc(Dialog* dlg, const Event& ev) { item_page_event(kItemPage, dlg, ev); }

}  // namespace

void reset_page(int code) { page_contract(g_page, OP_RESET, reset_proc, code); }
