// Control ids of the E-Journal page (OP_EJ).
#pragma once

namespace EJournalId {
constexpr int reports = 1091;      // one row per Z report
constexpr int from_radio = 1099;   // "From date": a list pick sets the first report
constexpr int from_label = 1101;
constexpr int to_radio = 1098;     // "To date": a list pick sets the last report
constexpr int to_label = 1100;
constexpr int file = 1097;         // output file name
constexpr int open = 1103;
constexpr int download = 1096;
constexpr int confirm = 1102;      // erase confirmation
constexpr int erase = 1093;
}  // namespace EJournalId
