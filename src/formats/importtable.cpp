// The Items import: its descriptor and column table, the conversions of each column
// kind between CSV field texts, stored record bytes and preview texts, and the staging
// layout of the parsed records in 512-byte device blocks.
#include "formats/importtable.h"

#include <cstdio>
#include <cstring>

#include "formats/bcd.h"
#include "formats/blocks.h"

namespace {

// Marks a row that has no numeric limits: min and max are then both 0. The limits are only carried
// in the table; no conversion in this file clamps or rejects by them.
constexpr int32_t kNoRange = 0;
constexpr const char* kPriceMin = "0.00";
constexpr const char* kPriceMax = "99999.99";

// length counts characters without the NUL, so the 13 of the Code row takes 14 record bytes in
// column_width. csv_column starts at -1 in each row, as no CSV field feeds it yet.
ImportColumn make_text(const char* name, int32_t preview, int32_t length, const char* def) {
  return {name, kColumnText, preview, -1, length, kNoRange, kNoRange, 0, "", "", def, 0, kSourceFile};
}

// lo, hi and def are numbers as the file writes them. For the index kinds store_integer takes one
// off, so a default of 0 is stored as all ones.
ImportColumn make_int(const char* name, int32_t kind, int32_t preview, int32_t lo, int32_t hi, int32_t def,
                      int32_t source) {
  return {name, kind, preview, -1, 0, lo, hi, def, "", "", "", 0, source};
}

ImportColumn make_bcd(const char* name, int32_t preview, const char* lo, const char* hi, int32_t decimals,
                      int32_t source) {
  return {name, kColumnBcd, preview, -1, 0, kNoRange, kNoRange, 0, lo, hi, "0.00", decimals, source};
}

// The row order is the record layout: a column starts at the sum of the widths before it, so Code
// lies at 0, Description at 14, Dept at 35 and _flags at 36. Moving, adding or resizing a row
// shifts all that follow. Internal rows take record bytes too, although the CSV has no field for
// them. The last row's empty name ends the loops over the table.
ImportColumn g_items_columns[] = {
    make_text("<Code", 100, 13, "0"),
    make_text("<Description", 150, 20, "Item"),
    make_int("<Dept", kColumnByteIndex, 50, 0, 50, 0, kSourceFile),
    make_int("_flags", kColumnWord, 0, kNoRange, kNoRange, 11, kSourceInternal),
    make_int("_stlnk", kColumnWordIndex, 0, kNoRange, kNoRange, 0, kSourceInternal),
    make_int("<Group", kColumnWordIndex, 50, 0, 50, 0, kSourceFile),
    make_int("_Grp2", kColumnWordIndex, 50, 0, 50, 0, kSourceInternal),
    make_int("_Grp3", kColumnWordIndex, 50, 0, 50, 0, kSourceInternal),
    make_int("_Grp4", kColumnWordIndex, 50, 0, 50, 0, kSourceInternal),
    make_bcd("Price-1", 90, kPriceMin, kPriceMax, 2, kSourceFile),
    make_bcd("Price-2", 90, kPriceMin, kPriceMax, 2, kSourceFile),
    make_bcd("Price-3", 90, kPriceMin, kPriceMax, 2, kSourceFile),
    make_bcd("Price-4", 90, kPriceMin, kPriceMax, 2, kSourceFile),
    make_bcd("Max price", 90, kPriceMin, kPriceMax, 2, kSourceFile),
    make_bcd("Stock Warn", 90, kPriceMin, kPriceMax, 2, kSourceFile),
    make_bcd("_packqty", 50, "0.000", "99999.999", 3, kSourceInternal),
    make_int("<Image", kColumnWordIndex, 50, 0, 1000, 0, kSourceFile),
    make_int("<Promo", kColumnWordIndex, 50, 0, 50, 0, kSourceFile),
    make_int("Donut QTY", kColumnByte, 90, 0, 100, 0, kSourceFile),
    make_int("<Disc.Type", kColumnByte, 60, 0, 4, 0, kSourceFile),
    make_bcd("Discount", 90, kPriceMin, kPriceMax, 2, kSourceFile),
    make_bcd("Avg.Pur.Price", 90, kPriceMin, kPriceMax, 2, kSourceFile),
    make_bcd("Fixed Cost", 90, kPriceMin, kPriceMax, 2, kSourceFile),
    make_int("Order", kColumnWord, 90, 0, 9999, 0, kSourceFile),
    make_int("<Recipe", kColumnWordIndex, 50, 0, 1000, 0, kSourceFile),
    make_int("<KPrinter", kColumnWordIndex, 50, 0, 16, 0, kSourceFile),
    {"", 0, 0, -1, 0, 0, 0, 0, "", "", "", 0, 0},
};

// Record size and records per block start at 0 and staging at null; import_staging_reset fills
// them in from the columns, so it has to run before import_record_offset divides by
// records_per_block.
ImportDescriptor g_items = {"Items database", "", g_items_columns, 0, 0, 10000, 0, nullptr, 1};

uint8_t g_staging[kStagingSize];
uint8_t g_bitmap[kImportBitmapSize];
char g_preview[kBcdGroupedTextSize + kColumnValueSize];

// A Code field of 13 characters or more keeps its first 12; defaults are stored whole.
constexpr int kCodeKept = 12;
constexpr int kCodeRuleFrom = 13;

// The name is compared with its '<', so renaming the table row would silently switch the
// 12-character rule off.
bool is_code_column(const ImportColumn* c) { return c->kind == kColumnText && strcmp(c->name, "<Code") == 0; }

// Leading blanks, an optional sign, digits up to the first other character. The value is
// taken modulo 2^32, so every kind stores the low bits of the number as written.
uint32_t leading_integer(const char* text) {
  // Text without digits gives 0, and "12.9" gives 12. Unsigned arithmetic makes both overflow and
  // the negation wrap in a defined way: "-1" becomes 0xFFFFFFFF.
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint32_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10u + static_cast<uint32_t>(*p - '0');
  return negative ? 0u - v : v;
}

// Writes the low width bytes, lowest first, and drops the rest: 300 in one byte is stored as 44.
void store_le(uint8_t* value, uint32_t v, int width) {
  for (int k = 0; k < width; ++k) value[k] = static_cast<uint8_t>(v >> (8 * k));
}

void store_integer(const ImportColumn* c, uint32_t v, uint8_t* value) {
  switch (c->kind) {
    case kColumnByte: store_le(value, v, 1); break;
    case kColumnWord: store_le(value, v, 2); break;
    case kColumnLong: store_le(value, v, 4); break;
    // Index kinds hold the number less one: 5 is stored as 4, and 0 wraps to 0xFF, which the
    // signed read plus one turns back into 0.
    case kColumnByteIndex: store_le(value, v - 1u, 1); break;
    case kColumnWordIndex: store_le(value, v - 1u, 2); break;
    default: break;
  }
}

// Clears the whole field before copying, so the bytes after the text are 0 and equal texts give
// equal records, which a bytewise comparison relies on. value must hold text_length + 1 bytes;
// longer text is cut and the last byte stays NUL.
void store_text(const ImportColumn* c, const char* text, size_t keep, uint8_t* value) {
  size_t limit = c->text_length > 0 ? static_cast<size_t>(c->text_length) : 0;
  size_t n = strlen(text);
  if (n > keep) n = keep;
  if (n > limit) n = limit;
  memset(value, 0, limit + 1);
  memcpy(value, text, n);
}

}  // namespace

ImportDescriptor& items_import() { return g_items; }
uint8_t* import_bitmap() { return g_bitmap; }

int column_width(const ImportColumn* c) {
  switch (c->kind) {
    case kColumnText: return c->text_length + 1;
    case kColumnByte: case kColumnByteIndex: return 1;
    case kColumnWord: case kColumnWordIndex: return 2;
    case kColumnLong: return 4;
    case kColumnBcd: return kBcdSize;
    default: return 0;
  }
}

const char* column_title(const ImportColumn* c) { return c->name[0] == '<' ? c->name + 1 : c->name; }

// SIZE_MAX lifts the extra limit, so a default text is cut by the field length alone and skips the
// Code rule.
void column_default(const ImportColumn* c, uint8_t value[kColumnValueSize]) {
  switch (c->kind) {
    case kColumnText: store_text(c, c->default_text, SIZE_MAX, value); break;
    case kColumnBcd: bcd_from_text(value, c->default_text); break;
    default: store_integer(c, static_cast<uint32_t>(c->default_value), value); break;
  }
}

// An empty text is not replaced by the default here: a number becomes 0 and a text stays empty. A
// caller that wants the default for an empty field calls column_default instead.
void column_from_text(const ImportColumn* c, const char* text, uint8_t value[kColumnValueSize]) {
  switch (c->kind) {
    case kColumnText: {
      // "1234567890123" has 13 characters and is stored as "123456789012"; a code of 12 or fewer
      // is kept as it is.
      size_t keep = is_code_column(c) && strlen(text) >= kCodeRuleFrom ? kCodeKept : SIZE_MAX;
      store_text(c, text, keep, value);
      break;
    }
    case kColumnBcd: bcd_from_text(value, text); break;
    default: store_integer(c, leading_integer(text), value); break;
  }
}

const char* column_preview_text(const ImportColumn* c, const uint8_t* value) {
  long n = 0;
  switch (c->kind) {
    case kColumnText: {
      // The search stops at the field's width, so a stored text that lacks its NUL does not run
      // into the next column.
      size_t len = strnlen(reinterpret_cast<const char*>(value), static_cast<size_t>(c->text_length) + 1);
      if (len >= sizeof g_preview) len = sizeof g_preview - 1;
      memcpy(g_preview, value, len);
      g_preview[len] = 0;
      return g_preview;
    }
    case kColumnBcd: bcd_to_grouped_text(value, c->decimals, g_preview); return g_preview;
    // Integers are read as signed, so a byte stored from 200 shows as -56.
    case kColumnByte: n = static_cast<int8_t>(value[0]); break;
    case kColumnWord: n = static_cast<int16_t>(value[0] | value[1] << 8); break;
    case kColumnLong:
      // The top byte is widened to unsigned before the shift, as shifting it as an int could reach
      // the sign bit.
      n = static_cast<int32_t>(value[0] | value[1] << 8 | value[2] << 16 | static_cast<uint32_t>(value[3]) << 24);
      break;
    case kColumnByteIndex: n = static_cast<int8_t>(value[0]) + 1L; break;
    case kColumnWordIndex: n = static_cast<int16_t>(value[0] | value[1] << 8) + 1L; break;
    default: break;
  }
  snprintf(g_preview, sizeof g_preview, "%ld", n);
  return g_preview;
}

bool import_staging_reset(ImportDescriptor* d) {
  memset(g_bitmap, 0, sizeof g_bitmap);
  d->records_per_block = d->record_size = d->record_count = 0;
  int32_t size = 0;
  for (const ImportColumn* c = d->columns; c->name[0]; ++c) size += column_width(c);
  d->record_size = size;
  // The guard keeps an empty column table from dividing by zero; the check below then refuses it.
  // A record longer than a block gives 0 per block and is refused too.
  if (size != 0) d->records_per_block = kBlockSize / size;
  d->staging = nullptr;
  // Every block holds at least one record, and the buffer takes the records of one parse
  // plus the one that tells the file holds too many.
  if (size == 0 || size > kBlockSize ||
      static_cast<size_t>(size) * static_cast<size_t>(d->max_records) * 2u > kStagingSize)
    return false;
  memset(g_staging, 0, sizeof g_staging);
  // Set only after the checks, so a refused layout leaves staging null.
  d->staging = g_staging;
  return true;
}

// Records never straddle a block; the bytes left at its end stay unused. With 140-byte records
// three fit in 512, so record 7 is in block 2, slot 1: 1024 + 140 = 1164. Needs a record of 0 or
// more and a non-zero records_per_block.
size_t import_record_offset(const ImportDescriptor* d, int32_t record) {
  const size_t per_block = static_cast<size_t>(d->records_per_block);
  const size_t i = static_cast<size_t>(record);
  return i / per_block * kBlockSize + i % per_block * static_cast<size_t>(d->record_size);
}

void import_mark_record(int32_t record) {
  // Numbers outside 0 to 65,535 are ignored, which keeps the write inside the bitmap.
  if (record < 0 || record >= kImportBitmapSize * 8) return;
  // Bits count from the lowest: record 10 sets bit 2 of byte 1.
  g_bitmap[record / 8] |= static_cast<uint8_t>(1u << (record % 8));
}
