// Control ids of the Statistics reset page (OP_RESET).
#pragma once

namespace ResetId {
constexpr int select_group = 1070;
constexpr int all_statistics = 1013;
constexpr int select_statistics = 1016;
constexpr int erase = 1035;

// Daily sales have no checkbox: they are erased only under All.
constexpr int stats_items = 1024, stats_groups = 1025, stats_operators = 1026, stats_tenders = 1027;
constexpr int stats_departments = 1028, stats_clients = 1041, stats_deliverers = 1042;
}  // namespace ResetId
