// The Items import table as the device record lays it out, every column kind's stored
// bytes and preview text, the defaults, and the staging layout with its bitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/importtable.h"

namespace {

// The table ends at a column with an empty name. An unknown name records a failure but still
// returns the first column, so callers can dereference the result without a null check.
const ImportColumn* column(const char* name) {
  for (const ImportColumn* c = items_import().columns; c->name[0]; ++c)
    if (strcmp(c->name, name) == 0) return c;
  ADD_FAILURE() << "no column " << name;
  return items_import().columns;
}

std::string hex(const uint8_t* p, int n) {
  std::string s;
  // Each byte prints as two digits and a space, which with the terminator needs exactly four
  // characters.
  char two[4];
  for (int k = 0; k < n; ++k) {
    snprintf(two, sizeof two, "%02X ", p[k]);
    s += two;
  }
  // pop_back on an empty string is undefined, so a length of 0 has to be let through here.
  if (!s.empty()) s.pop_back();
  return s;
}

struct Layout {
  const char* name;
  int kind, offset, width, preview_width, source;
  const char* default_bytes;
  const char* default_preview;  // nullptr for internal columns, which the preview never shows
};

// Rows must stay in record order, and each offset is the sum of the widths before it: 14 + 21 puts
// <Dept at 35. Index columns store the typed number less one, so their default 0 is held as FF or
// FF FF. In the 8-byte BCD columns the last byte is the count of decimals, which is why a default
// of 0.00 ends in 02.
const Layout kItems[] = {
    {"<Code", kColumnText, 0, 14, 100, kSourceFile, "30 00 00 00 00 00 00 00 00 00 00 00 00 00", "0"},
    {"<Description", kColumnText, 14, 21, 150, kSourceFile,
     "49 74 65 6D 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "Item"},
    {"<Dept", kColumnByteIndex, 35, 1, 50, kSourceFile, "FF", "0"},
    {"_flags", kColumnWord, 36, 2, 0, kSourceInternal, "0B 00", nullptr},
    {"_stlnk", kColumnWordIndex, 38, 2, 0, kSourceInternal, "FF FF", nullptr},
    {"<Group", kColumnWordIndex, 40, 2, 50, kSourceFile, "FF FF", "0"},
    {"_Grp2", kColumnWordIndex, 42, 2, 50, kSourceInternal, "FF FF", nullptr},
    {"_Grp3", kColumnWordIndex, 44, 2, 50, kSourceInternal, "FF FF", nullptr},
    {"_Grp4", kColumnWordIndex, 46, 2, 50, kSourceInternal, "FF FF", nullptr},
    {"Price-1", kColumnBcd, 48, 8, 90, kSourceFile, "00 00 00 00 00 00 00 02", "0.00"},
    {"Price-2", kColumnBcd, 56, 8, 90, kSourceFile, "00 00 00 00 00 00 00 02", "0.00"},
    {"Price-3", kColumnBcd, 64, 8, 90, kSourceFile, "00 00 00 00 00 00 00 02", "0.00"},
    {"Price-4", kColumnBcd, 72, 8, 90, kSourceFile, "00 00 00 00 00 00 00 02", "0.00"},
    {"Max price", kColumnBcd, 80, 8, 90, kSourceFile, "00 00 00 00 00 00 00 02", "0.00"},
    {"Stock Warn", kColumnBcd, 88, 8, 90, kSourceFile, "00 00 00 00 00 00 00 02", "0.00"},
    {"_packqty", kColumnBcd, 96, 8, 50, kSourceInternal, "00 00 00 00 00 00 00 02", nullptr},
    {"<Image", kColumnWordIndex, 104, 2, 50, kSourceFile, "FF FF", "0"},
    {"<Promo", kColumnWordIndex, 106, 2, 50, kSourceFile, "FF FF", "0"},
    {"Donut QTY", kColumnByte, 108, 1, 90, kSourceFile, "00", "0"},
    {"<Disc.Type", kColumnByte, 109, 1, 60, kSourceFile, "00", "0"},
    {"Discount", kColumnBcd, 110, 8, 90, kSourceFile, "00 00 00 00 00 00 00 02", "0.00"},
    {"Avg.Pur.Price", kColumnBcd, 118, 8, 90, kSourceFile, "00 00 00 00 00 00 00 02", "0.00"},
    {"Fixed Cost", kColumnBcd, 126, 8, 90, kSourceFile, "00 00 00 00 00 00 00 02", "0.00"},
    {"Order", kColumnWord, 134, 2, 90, kSourceFile, "00 00", "0"},
    {"<Recipe", kColumnWordIndex, 136, 2, 50, kSourceFile, "FF FF", "0"},
    {"<KPrinter", kColumnWordIndex, 138, 2, 50, kSourceFile, "FF FF", "0"},
};

TEST(ItemsTable, ColumnsInRecordOrderWithTheirDefaults) {
  const ImportDescriptor& d = items_import();
  EXPECT_STREQ(d.name, "Items database");
  EXPECT_EQ(d.max_records, 10000);
  int offset = 0, n = 0;
  for (const ImportColumn* c = d.columns; c->name[0]; ++c, ++n) {
    // Fatal, so a table with more columns than expected stops here and never reads past kItems. A
    // table with fewer is caught by the count check after the loop.
    ASSERT_LT(n, static_cast<int>(std::size(kItems)));
    const Layout& want = kItems[n];
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(c->name, want.name);
    EXPECT_EQ(c->kind, want.kind);
    // The descriptor's columns are not asked for an offset; it is summed from their widths, so one
    // wrong width also shows up in the columns after it.
    EXPECT_EQ(offset, want.offset);
    EXPECT_EQ(column_width(c), want.width);
    EXPECT_EQ(c->preview_width, want.preview_width);
    EXPECT_EQ(c->source, want.source);
    uint8_t value[kColumnValueSize];
    // The filler 0xAA differs from the defaults, so a byte that column_default fails to write
    // shows up in the hex text.
    memset(value, 0xAA, sizeof value);
    column_default(c, value);
    EXPECT_EQ(hex(value, want.width), want.default_bytes);
    if (want.default_preview) {
      EXPECT_STREQ(column_preview_text(c, value), want.default_preview);
    }
    offset += column_width(c);
  }
  EXPECT_EQ(n, static_cast<int>(std::size(kItems)));
  EXPECT_EQ(offset, 140);
  // The text columns are one byte wider than their text length: 13 in 14 bytes and 20 in 21.
  EXPECT_EQ(column(("<Code"))->text_length, 13);
  EXPECT_EQ(column("<Description")->text_length, 20);
  EXPECT_EQ(column("_packqty")->decimals, 3);
  EXPECT_EQ(column("<Image")->max_value, 1000);
  EXPECT_STREQ(column("Price-1")->max_text, "99999.99");
}

// The preview is made from the stored bytes and not from the typed text, so it shows what
// narrowing or cutting did to the value.
struct Conversion {
  const char* column;
  const char* text;
  const char* bytes;
  const char* preview;  // of the stored value
};

class ColumnConversion : public ::testing::TestWithParam<Conversion> {};

// Converts the text, then feeds the same buffer to the preview, which ties the two functions to
// one byte format. The 0xAA fill exposes text padding that was not zeroed.
TEST_P(ColumnConversion, StoresTheseBytes) {
  const Conversion& k = GetParam();
  const ImportColumn* c = column(k.column);
  uint8_t value[kColumnValueSize];
  memset(value, 0xAA, sizeof value);
  column_from_text(c, k.text, value);
  EXPECT_EQ(hex(value, column_width(c)), k.bytes) << k.column << " <- \"" << k.text << "\"";
  EXPECT_STREQ(column_preview_text(c, value), k.preview) << k.column << " <- \"" << k.text << "\"";
}

// <Group 300 is stored as 299, bytes 2B 01. Donut QTY 300 keeps 300 - 256 = 44, and Order 40000
// reads back as 40000 - 65536 = -25536, because previews are signed. In BCD a comma is skipped, so
// 12,50 becomes 1250 with no decimals, while 2.999 keeps three decimals and the preview cuts it to
// 2.99 without rounding. <Code keeps 12 characters although its text length is 13; <Description
// keeps its full 20.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ColumnConversion,
    ::testing::Values(
        Conversion{"<Dept", "1", "00", "1"}, Conversion{"<Dept", "0", "FF", "0"},
        Conversion{"<Dept", " +7 kitchen", "06", "7"}, Conversion{"<Dept", "x", "FF", "0"},
        Conversion{"<Group", "3", "02 00", "3"}, Conversion{"<Group", "300", "2B 01", "300"},
        Conversion{"Donut QTY", "300", "2C", "44"}, Conversion{"Donut QTY", "-1", "FF", "-1"},
        Conversion{"<Disc.Type", "abc", "00", "0"}, Conversion{"Order", "9999", "0F 27", "9999"},
        Conversion{"Order", "40000", "40 9C", "-25536"},
        // Beyond 32 bits the value is taken modulo 2^32: 4294967297 stores 1.
        Conversion{"Order", "4294967297", "01 00", "1"},
        Conversion{"Price-1", "1,250.5", "00 00 00 00 01 25 05 01", "1,250.50"},
        Conversion{"Price-1", "12,50", "00 00 00 00 00 12 50 00", "1,250.00"},
        Conversion{"Price-1", "2.999", "00 00 00 00 00 29 99 03", "2.99"},
        Conversion{"<Code", "123456789012", "31 32 33 34 35 36 37 38 39 30 31 32 00 00", "123456789012"},
        Conversion{"<Code", "1234567890123", "31 32 33 34 35 36 37 38 39 30 31 32 00 00", "123456789012"},
        Conversion{"<Code", "12345678901234567890", "31 32 33 34 35 36 37 38 39 30 31 32 00 00", "123456789012"},
        Conversion{"<Description", "Chocolate donut, large!",
                   "43 68 6F 63 6F 6C 61 74 65 20 64 6F 6E 75 74 2C 20 6C 61 72 00", "Chocolate donut, lar"},
        Conversion{"<Description", "\xCA\xE1\xF6\xE5", "CA E1 F6 E5 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                   "\xCA\xE1\xF6\xE5"}));

// Records do not cross a 512-byte block: three of 140 take 420 bytes and the last 92 stay unused,
// so record 3 starts at 512 and record 6 at 1024.
TEST(ItemsStaging, SevenRecordsFillThreeBlocksAndSevenBits) {
  ImportDescriptor& d = items_import();
  ASSERT_TRUE(import_staging_reset(&d));
  EXPECT_EQ(d.record_size, 140);
  EXPECT_EQ(d.records_per_block, 3);
  EXPECT_EQ(d.record_count, 0);
  const size_t want[7] = {0, 140, 280, 512, 652, 792, 1024};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(import_record_offset(&d, i), want[i]) << "record " << i;
    import_mark_record(i);
  }
  // Record i sets bit i % 8 of byte i / 8, lowest bit first. Records 0 to 6 therefore give 0x7F
  // and leave the next byte untouched.
  EXPECT_EQ(import_bitmap()[0], 0x7F);
  EXPECT_EQ(import_bitmap()[1], 0x00);
  // 65535 is the last record the bitmap can hold: byte 8191, bit 7, hence 0x80. The next number
  // must be dropped without writing past the array.
  import_mark_record(65535);
  import_mark_record(65536);  // past the bitmap: ignored
  EXPECT_EQ(import_bitmap()[kImportBitmapSize - 1], 0x80);
  // The 10,001st record still lies inside the buffer.
  EXPECT_LT(import_record_offset(&d, d.max_records) + d.record_size, kStagingSize);

  // Dirties both areas by hand, since a reset has to clear the staging buffer and the bitmap
  // together. Bits surviving from an earlier import would mark records that the new one never
  // filled.
  d.staging[5] = 1;
  import_bitmap()[3] = 9;
  ASSERT_TRUE(import_staging_reset(&d));
  EXPECT_EQ(d.staging[5], 0);
  EXPECT_EQ(import_bitmap()[3], 0);
  EXPECT_EQ(import_bitmap()[0], 0);
}

}  // namespace
