// Fuzz target: item_sections for every backup item over arbitrary catalogue bytes and an
// arbitrary first block of the WFS file. It links the formats sources with its own
// read_block and log lines, so the device is the input itself.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "formats/catalogue.h"
#include "link/commands.h"
#include "services/log.h"
#include "services/text.h"

namespace {

uint8_t g_wfs_block[512];
bool g_read_fails;
int g_log_lines;
SectionList g_list;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

int log_line(const char* fmt, ...) {
  char text[kLogLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  check(n >= 0 && n <= kLogLineMax);
  g_log_lines++;
  return n;
}

void log_bad_database_info_id() { log_line("bad database info id"); }

bool read_block(uint32_t, uint32_t, uint8_t dest[512]) {
  if (g_read_fails) {
    log_line("-- Failed reading L-block");
    return false;
  }
  memcpy(dest, g_wfs_block, 512);
  return true;
}

// Layout of an input: flags byte (bit 0: the WFS read fails), two bytes of catalogue
// length (taken modulo 511), the catalogue bytes, then the WFS file's first block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  g_read_fails = data[0] & 1;
  size_t length = (data[1] | (data[2] << 8)) % (kCatalogueBufferSize + 1);
  data += 3;
  size -= 3;
  if (length > size) length = size;
  uint8_t catalogue[kCatalogueBufferSize];
  memset(catalogue, 0xA5, sizeof catalogue);  // bytes past the reply must never matter
  memcpy(catalogue, data, length);
  memset(g_wfs_block, 0, sizeof g_wfs_block);
  memcpy(g_wfs_block, data + length, size - length < 512 ? size - length : 512);

  Catalogue cat;
  int before = g_log_lines;
  bool parsed = catalogue_parse(catalogue, length, &cat);
  check(parsed || g_log_lines > before);
  check(parsed == (length >= static_cast<size_t>(kDatabaseInfoSize) && catalogue[0] == kDatabaseInfoId));

  for (int item = 0; item < kBackupItemCount; ++item) {
    before = g_log_lines;
    bool ok = item_sections(item, catalogue, length, 0x0100007Fu, &g_list);
    if (!ok) {
      check(g_log_lines > before);
      continue;
    }
    check(parsed);
    check(g_list.count >= 0 && g_list.count <= kMaxItemSections);
    for (int k = 0; k < g_list.count; ++k) check(g_list.s[k].count != 0);
    const BackupItem& it = kBackupItems[item];
    switch (it.kind) {
      case ItemKind::database:
        check(g_list.count <= 2);
        break;
      case ItemKind::statistics:
        if (g_list.count) {
          uint32_t n = it.record == 0 ? 1u : cat.db[related_record(it.record)].usedrecs;
          check(g_list.count == static_cast<int>(n) + 1);
          check(g_list.s[0].first == cat.db[it.record].statmapbase && g_list.s[0].count == n);
        }
        break;
      case ItemKind::configuration:
        check(cat.mapbase >= cat.cfgbase);
        check(g_list.count == (cat.mapbase != cat.cfgbase ? 1 : 0));
        break;
      case ItemKind::table_arrangement:
        check(!g_read_fails && g_list.count == 1 && g_list.s[0].count >= 1);
        break;
      case ItemKind::headers:
        check(g_list.count == 1 && g_list.s[0].first == cat.hdrbase);
        break;
    }
  }
  return 0;
}
