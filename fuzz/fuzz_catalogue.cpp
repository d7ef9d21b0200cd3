// Fuzz target: catalogue_parse over arbitrary get_database_info replies, then item_sections and
// item_fits for every backup item over the catalogue and an arbitrary first block of the table
// arrangement's file: every run holds a block at least and stays within the block numbers.
#include <cstdint>
#include <cstring>

#include "formats/catalogue.h"
#include "fuzz_check.h"
#include "services/le.h"

namespace {

SectionList g_list;
SectionList g_scratch;

// The checks every accepted item shares, and those of its kind.
void check_sections(int item, const Catalogue& cat, const uint8_t* head) {
  FUZZ_CHECK(g_list.count >= 0 && g_list.count <= kMaxItemSections);
  for (int k = 0; k < g_list.count; ++k) {
    FUZZ_CHECK(g_list.s[k].count != 0);
    FUZZ_CHECK(run_fits(g_list.s[k].first, g_list.s[k].count));
  }
  const BackupItem& it = kBackupItems[item];
  switch (it.kind) {
    case ItemKind::database:
      FUZZ_CHECK(g_list.count <= 2);
      break;
    case ItemKind::statistics:
      if (g_list.count) {
        const uint32_t n = it.record == 0 ? 1u : cat.db[related_record(it.record)].usedrecs;
        FUZZ_CHECK(g_list.count == static_cast<int>(n) + 1);
        FUZZ_CHECK(g_list.s[0].first == cat.db[it.record].statmapbase && g_list.s[0].count == n);
      }
      break;
    case ItemKind::configuration:
      FUZZ_CHECK(cat.mapbase >= cat.cfgbase);
      FUZZ_CHECK(g_list.count == (cat.mapbase != cat.cfgbase ? 1 : 0));
      break;
    case ItemKind::table_arrangement:
      // The file's first block and its data: the length the block tells, in whole blocks.
      FUZZ_CHECK(head && le32(head) == kWfsFileId && g_list.count == 1);
      FUZZ_CHECK(g_list.s[0].first == cat.tblbase && g_list.s[0].count == blocks_for(le32(head + 4)) + 1);
      break;
    case ItemKind::headers:
      FUZZ_CHECK(g_list.count == 1 && g_list.s[0].first == cat.hdrbase && g_list.s[0].count == 1);
      break;
  }
}

}  // namespace

// Layout of an input: flags byte (bit 0: the WFS file's first block was read), two bytes of
// reply length (taken modulo 511), the reply's bytes, then the WFS file's first block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool head_read = data[0] & 1;
  size_t length = (data[1] | (data[2] << 8)) % (kCatalogueBufferSize + 1);
  data += 3;
  size -= 3;
  if (length > size) length = size;
  uint8_t reply[kCatalogueBufferSize];
  memset(reply, 0xA5, sizeof reply);  // bytes past the reply must never matter
  memcpy(reply, data, length);
  uint8_t head[kBlockSize] = {};
  memcpy(head, data + length, size - length < sizeof head ? size - length : sizeof head);

  Told told;
  ReportTo to(told);
  Catalogue cat;
  const bool parsed = catalogue_parse(reply, length, &cat);
  FUZZ_CHECK(parsed == (length >= static_cast<size_t>(kDatabaseInfoSize) && reply[0] == kDatabaseInfoId));
  FUZZ_CHECK(parsed == told.lines.empty());
  if (!parsed) {
    FUZZ_CHECK(told.lines.back() == "-- Request database info failed");
    return 0;
  }

  for (int item = -1; item <= kBackupItemCount; ++item) {
    const bool listed = item >= 0 && item < kBackupItemCount;
    const bool table = listed && kBackupItems[item].kind == ItemKind::table_arrangement;
    Refusal why;
    why.past_last_block = true;  // the call sets it, whatever it held
    const bool ok = item_sections(item, cat, head_read ? head : nullptr, &g_list, &why);
    if (ok) {
      FUZZ_CHECK(listed && !why.past_last_block);
      check_sections(item, cat, head_read ? head : nullptr);
    } else {
      FUZZ_CHECK(why.text[0] != 0 && memchr(why.text, 0, sizeof why.text));
      if (why.past_last_block) FUZZ_CHECK(g_list.count == 0);
    }

    // The check before anything is read agrees with the item's own rule on running past the
    // last block; for the table arrangement it can only look at the base.
    Refusal fit_why;
    const bool fits = item_fits(item, cat, &g_scratch, &fit_why);
    if (!fits) FUZZ_CHECK(fit_why.past_last_block && fit_why.text[0] != 0);
    if (table) {
      FUZZ_CHECK(fits == (cat.tblbase != kLastBlock));
      // A base at the last block leaves no room for data after the file's first block.
      if (!fits && head_read && le32(head) == kWfsFileId && le32(head + 4) > 0)
        FUZZ_CHECK(!ok && why.past_last_block);
    } else if (listed) {
      Refusal plain;
      const bool plain_ok = item_sections(item, cat, nullptr, &g_scratch, &plain);
      FUZZ_CHECK(plain_ok == ok);
      FUZZ_CHECK(fits == (ok || !plain.past_last_block));
    } else {
      FUZZ_CHECK(fits && !ok && !why.past_last_block);
    }
  }
  return 0;
}
