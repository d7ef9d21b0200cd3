// The names kavroctl gives the 26 backup items (made from the names the Backup page shows) and
// the --items lists built of them and of the groups all, databases, stats and settings.
#pragma once
#include <string>

#include "formats/catalogue.h"

// "db-items", "stats-daily-sales", "settings-tables", "headers", ... for item 0 to 25.
std::string item_key(int item);
// The item of a key; -1 for none.
int item_of_key(const std::string& key);

// What a --items list chose. Groups and keys add up; an item named twice counts once.
struct ItemChoice {
  bool chosen[kBackupItemCount] = {};
  bool everything = false;  // the list held "all"
  bool stats_group = false; // the list held "stats"
};

// Reads the comma-separated list; false with why naming the word it could not take.
bool parse_items(const std::string& list, ItemChoice* out, std::string* why);
