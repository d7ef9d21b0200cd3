// Control ids of the Database imports page (OP_IMPORT).
#pragma once

namespace ImportId {
constexpr int file_caption = 1068;      // "Select CSV file to import from"
constexpr int file_name = 1040;         // name of the last file parsed with records
constexpr int choose_file = 1039;       // "...": pick a CSV file and parse it
constexpr int database_caption = 1069;  // "Select database to import to"
constexpr int database = 1038;          // the one entry "Items database"
constexpr int export_csv = 1046;        // "Export to CSV": the device's items into a CSV file
constexpr int record_counter = 1045;    // "(N records parsed)"
constexpr int separator = 1077;         // "Auto detect", "Comma (,)", "Semicolon (;)"
constexpr int preview = 1042;           // one row per parsed record
constexpr int upload = 1044;            // "Update Kavro with database"
constexpr int clear_stats = 1087;       // "Clear stats for imported records"
}  // namespace ImportId
