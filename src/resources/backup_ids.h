// Control ids of the Backup page (OP_BACKUP).
#pragma once

namespace BackupId {
// These values only have to be distinct within one template, because every lookup takes a dialog
// as well as an id. The hardware tests page has 1057 to 1062 for controls of its own.
constexpr int path_label = 1061;
constexpr int path = 1009;
constexpr int databases_group = 1057;
constexpr int statistics_group = 1058;
constexpr int other_group = 1060;
constexpr int devices_group = 1059;
constexpr int tables_group = 1062;
constexpr int all_databases = 1012;
constexpr int choose_databases = 1014;
constexpr int all_statistics = 1013;
constexpr int choose_statistics = 1016;
constexpr int configuration = 1030;
constexpr int devices = 1032;
constexpr int tables = 1036;
constexpr int start = 1008;

// The run is broken: 1032 is devices and 1036 is tables, so a box's id cannot be had by adding an
// item number to db_items. Take it from database_boxes.
constexpr int db_items = 1015, db_groups = 1017, db_operators = 1018, db_tenders = 1019;
constexpr int db_departments = 1020, db_taxes = 1021, db_offers = 1022, db_promotions = 1023;
constexpr int db_ingredients = 1031, db_recipes = 1033, db_recipe_options = 1034;
constexpr int db_promo_groups = 1035, db_clients = 1037, db_deliverers = 1038;

constexpr int stats_items = 1024, stats_groups = 1025, stats_operators = 1026, stats_tenders = 1027;
constexpr int stats_departments = 1028, stats_daily_sales = 1029, stats_clients = 1039;
constexpr int stats_deliverers = 1040;

// The checkboxes in backup item order: items 0 to 13, then 14 to 21.
constexpr int database_boxes[] = {db_items, db_groups, db_operators, db_tenders, db_departments, db_taxes,
                                  db_offers, db_promotions, db_ingredients, db_recipes, db_recipe_options,
                                  db_promo_groups, db_clients, db_deliverers};
// The index here plus 14 is the item number, so stats_daily_sales at index 5 is item 19. An id put
// in the middle renumbers every item after it.
constexpr int statistics_boxes[] = {stats_items, stats_groups, stats_operators, stats_tenders,
                                    stats_departments, stats_daily_sales, stats_clients, stats_deliverers};
}  // namespace BackupId
