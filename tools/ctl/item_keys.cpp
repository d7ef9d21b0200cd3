// Item keys: the Backup page's names in lower case with the kind's prefix shortened, so that
// a key stays what the page's name says and the two cannot drift apart.
#include "item_keys.h"

#include <cctype>
#include <cstring>

namespace {

struct Prefix {
  const char* name;
  const char* key;
};
constexpr Prefix kPrefixes[] = {{"Database: ", "db-"}, {"Stats: ", "stats-"}, {"Settings: ", "settings-"}};

struct Group {
  const char* word;
  int first, count;
};
// "all" stops just short of the headers item, and "settings" runs from kConfigurationItem up to
// it, so headers is chosen only by its own key.
constexpr Group kGroups[] = {{"all", 0, kHeadersItem},
                             {"databases", 0, kDatabaseItems},
                             {"stats", kFirstStatisticsItem, kStatisticsItems},
                             {"settings", kConfigurationItem, kHeadersItem - kConfigurationItem}};

}  // namespace

std::string item_key(int item) {
  if (item == kHeadersItem) return "headers";
  const char* name = kBackupItems[item].name;
  std::string key;
  // The prefix is swapped and the rest put in lower case with dashes for blanks: a name "Stats:
  // Daily sales" gives stats-daily-sales. A name with none of the prefixes is kept whole.
  for (const Prefix& p : kPrefixes) {
    if (strncmp(name, p.name, strlen(p.name)) == 0) {
      key = p.key;
      name += strlen(p.name);
      break;
    }
  }
  // tolower is defined for unsigned char values and EOF, hence the inner cast.
  for (; *name; ++name) key += *name == ' ' ? '-' : static_cast<char>(tolower(static_cast<unsigned char>(*name)));
  return key;
}

int item_of_key(const std::string& key) {
  for (int item = 0; item < kBackupItemCount; ++item)
    if (item_key(item) == key) return item;
  return -1;
}

bool parse_items(const std::string& list, ItemChoice* out, std::string* why) {
  *out = ItemChoice{};
  size_t start = 0;
  bool any = false;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // An empty list, a doubled comma and a trailing one all end here: "stats," gives the word
    // stats and then an empty one. What was chosen before the bad word stays in out, so a caller
    // must not use out after false.
    if (word.empty()) {
      *why = list.empty() ? "no item given" : "an empty item in \"" + list + "\"";
      return false;
    }
    bool known = false;
    // Groups are tried first, so an item key equal to a group's word would not be looked up.
    for (const Group& g : kGroups) {
      if (word != g.word) continue;
      for (int i = g.first; i < g.first + g.count; ++i) out->chosen[i] = true;
      if (word == "all") out->everything = true;
      if (word == "stats") out->stats_group = true;
      known = true;
    }
    if (!known) {
      const int item = item_of_key(word);
      if (item < 0) {
        *why = "unknown item " + word + " (kavroctl items lists them)";
        return false;
      }
      out->chosen[item] = true;
    }
    any = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return any;
}
