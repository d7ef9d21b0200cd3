// Backup items as a terminal holds them: its catalogue decoded, the one block the table
// arrangement needs read, and every refusal logged where the item's turn comes.
#include "ops/items.h"

#include "link/commands.h"
#include "services/busy.h"
#include "services/log.h"

bool device_item_sections(uint32_t target, int item, const uint8_t* catalogue, size_t length, SectionList* out) {
  out->count = 0;
  Refusal why;
  if (item < 0 || item >= kBackupItemCount) {
    item_sections(item, Catalogue{}, nullptr, out, &why);
    log_line("%s", why.text);
    return false;
  }
  Catalogue cat;
  if (!catalogue_parse(catalogue, length, &cat)) return false;
  uint8_t head[kBlockSize];
  const bool table = kBackupItems[item].kind == ItemKind::table_arrangement;
  if (table && !read_block(target, cat.tblbase, head)) return false;
  if (item_sections(item, cat, table ? head : nullptr, out, &why)) return true;
  log_line("%s", why.text);
  return false;
}

bool read_run_catalogue(uint32_t target, uint8_t* catalogue) {
  busy_text(1, "Retrieving database usage");
  return get_database_info(target, catalogue);
}
