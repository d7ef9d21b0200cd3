// Items records written as the import's CSV: each column's bytes as a text the import turns
// back into the same bytes (or the honest word that it cannot), the quoting of a line, and
// whole records sent through the import's own reading and compared byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/csv.h"
#include "formats/items_csv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Walks the import's column table, which ends at an entry with an empty name. An unknown name
// fails the running test but still returns the first column, so that callers never have to deal
// with a null pointer.
const ImportColumn* column(const char* name) {
  for (const ImportColumn* c = items_import().columns; c->name[0]; ++c)
    if (strcmp(c->name, name) == 0) return c;
  ADD_FAILURE() << "no column " << name;
  return items_import().columns;
}

// Adds up the widths of the columns before the named one, since a record is its columns laid end
// to end in table order: "<Description" lies at 14 because the code before it is 14 bytes wide. An
// unknown name is not reported here; it gives the sum of all widths, so names must match the table
// exactly.
int offset_of(const char* name) {
  int at = 0;
  for (const ImportColumn* c = items_import().columns; c->name[0] && strcmp(c->name, name) != 0; ++c)
    at += column_width(c);
  return at;
}

// Reads two digits at a time and skips blanks only between pairs, so the digits must come in whole
// pairs: "E7 03" gives the two bytes 0xE7 and 0x03.
Bytes from_hex(const char* hex) {
  Bytes out;
  for (const char* p = hex; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

// A text that fills the whole width gets no NUL after it, and a longer one is cut. The copy stops
// at the first NUL, so a field with bytes behind its NUL has to be spelled out through from_hex.
Bytes text_field(const char* text, int width) {
  Bytes b(static_cast<size_t>(width), 0);
  memcpy(b.data(), text, strnlen(text, static_cast<size_t>(width)));
  return b;
}

// The text is compared even where exact is false: a value that would not survive the import still
// has a defined text.
struct TextCase {
  const char* column;
  Bytes value;
  const char* text;
  bool exact;  // an import of the text stores these bytes again
};

class ColumnToText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ColumnToText, GivesTheTextTheImportReadsBack) {
  const TextCase& k = GetParam();
  const ImportColumn* c = column(k.column);
  // column_to_text gets a bare pointer and takes the length from the column, so a value of another
  // size must stop the case before the call.
  ASSERT_EQ(k.value.size(), static_cast<size_t>(column_width(c)));
  char text[kColumnTextSize];
  EXPECT_EQ(column_to_text(c, k.value.data(), text, sizeof text), k.exact) << k.column << " " << k.text;
  EXPECT_STREQ(text, k.text) << k.column;
}

// Dept, Group and Image are little-endian signed numbers written one higher than stored: FF is -1
// and gives 0, 80 is -128 and gives -127, E7 03 is 999 and gives 1000. Donut QTY and Order are
// written as stored: 40 9C is 0x9C40, which as a signed 16-bit number is -25536. A price holds 14
// decimal digits in seven bytes, then a byte with the sign in its high nibble and the number of
// decimals in its low one: digits 123450 with 12 give -1234.50. A digit nibble of A or 15 decimals
// makes the number invalid.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ColumnToText,
    ::testing::Values(
        TextCase{"<Code", text_field("1001", 14), "1001", true},
        TextCase{"<Code", text_field("123456789012", 14), "123456789012", true},
        // The import keeps 12 characters of a 13-character code, and an empty field is "0".
        TextCase{"<Code", text_field("1234567890123", 14), "1234567890123", false},
        TextCase{"<Code", Bytes(14, 0), "", false},
        TextCase{"<Description", text_field("Tea; \"green\"", 21), "Tea; \"green\"", true},
        TextCase{"<Description", text_field("Caf\xC3\xA9", 21), "Caf\xC3\xA9", true},
        // The device's own Greek bytes are written as UTF-8, which the import turns back into them.
        TextCase{"<Description", text_field("\xCA\xE1\xF6\xDD\xF2", 21), "Καφές", true},
        TextCase{"<Description", from_hex("43 6F 6C 61 00 78 79 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), "Cola",
                 false},
        TextCase{"<Description", text_field("a\tb", 21), "a\tb", false},
        TextCase{"<Description", text_field("Cola\nlarge", 21), "Cola\nlarge", false},
        TextCase{"<Dept", from_hex("FF"), "0", true}, TextCase{"<Dept", from_hex("00"), "1", true},
        TextCase{"<Dept", from_hex("80"), "-127", true}, TextCase{"<Group", from_hex("02 00"), "3", true},
        TextCase{"<Group", from_hex("FF FF"), "0", true}, TextCase{"<Image", from_hex("E7 03"), "1000", true},
        TextCase{"Donut QTY", from_hex("2C"), "44", true}, TextCase{"Donut QTY", from_hex("FF"), "-1", true},
        TextCase{"Order", from_hex("0F 27"), "9999", true}, TextCase{"Order", from_hex("40 9C"), "-25536", true},
        TextCase{"Price-1", from_hex("00 00 00 00 00 01 80 02"), "1.80", true},
        TextCase{"Price-1", from_hex("00 00 00 00 00 12 50 00"), "1250", true},
        TextCase{"Price-1", from_hex("00 00 00 00 00 00 00 02"), "0.00", true},
        TextCase{"Price-1", from_hex("00 00 00 00 12 34 50 12"), "-1234.50", true},
        TextCase{"Price-1", from_hex("00 00 00 00 00 00 00 10"), "-0", true},
        TextCase{"Price-1", from_hex("12 34 56 78 90 12 34 00"), "12345678901234", true},
        TextCase{"Price-1", from_hex("12 34 56 78 90 12 34 0E"), "0.12345678901234", true},
        TextCase{"Price-1", from_hex("00 00 00 00 00 10 00 03"), "1.000", true},
        // Any sign nibble but 0 is negative; the import writes 1. Invalid numbers read as 0.
        TextCase{"Price-1", from_hex("00 00 00 00 00 01 80 82"), "-1.80", false},
        TextCase{"Price-1", from_hex("00 00 00 00 00 1A 00 02"), "0", false},
        TextCase{"Price-1", from_hex("00 00 00 00 00 12 50 1F"), "0", false}));

// A demo-like record: every column with a value of its own.
Bytes sample_record(const char* code, const char* description) {
  Bytes r(140, 0);
  uint8_t value[kColumnValueSize];
  for (const ImportColumn* c = items_import().columns; c->name[0]; ++c) {
    // Cleared for each column, so that bytes column_default does not write are zero and not left
    // over from the column before.
    memset(value, 0, sizeof value);
    column_default(c, value);
    memcpy(r.data() + offset_of(c->name), value, static_cast<size_t>(column_width(c)));
  }
  memcpy(r.data(), text_field(code, 14).data(), 14);
  memcpy(r.data() + 14, text_field(description, 21).data(), 21);
  // Copies as many bytes as the hex text has, without looking at the column's width, so each value
  // below must be given at its full width or it changes the next column.
  const auto put = [&](const char* name, const char* hex) {
    const Bytes b = from_hex(hex);
    memcpy(r.data() + offset_of(name), b.data(), b.size());
  };
  // The stored indexes are one below what the line shows: 03 is written as 4, 05 00 as 6, and the
  // image 11 00, which is 17, as 18. The expected line in the quoting test depends on these
  // values.
  put("<Dept", "03");
  put("<Group", "05 00");
  put("Price-1", "00 00 00 00 00 03 20 02");
  put("Price-2", "00 00 00 00 00 03 50 02");
  put("Stock Warn", "00 00 00 00 00 10 00 00");
  put("<Image", "11 00");
  put("Donut QTY", "06");
  put("<Disc.Type", "02");
  put("Avg.Pur.Price", "00 00 00 00 00 01 12 02");
  put("Order", "28 00");
  put("<KPrinter", "00 00");
  return r;
}

// The line as the import's reader hands it over: no line end.
std::string without_line_end(const char* line) {
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// And a record over several lines as the reader joins them: each break one blank, every
// other control character dropped.
std::string as_read(const char* line) {
  std::string out;
  // The final line end is taken off first, or it would become a blank after the last field. A CR
  // LF inside the record gives one blank, as the CR is dropped. The unsigned comparison below
  // keeps bytes from 0x80 up, which a signed char would make negative and so lose from UTF-8 text.
  for (char c : without_line_end(line)) {
    if (c == '\n') out += ' ';
    else if (static_cast<unsigned char>(c) >= 32) out += c;
  }
  return out;
}

TEST(ItemsCsv, HeaderNamesTheTwentyColumnsInThePreviewsOrder) {
  char header[1024];
  // The returned size does not count the closing NUL.
  const size_t n = items_csv_header(items_import().columns, header, sizeof header);
  EXPECT_EQ(n, strlen(header));
  EXPECT_STREQ(header,
               "Code;Description;Dept;Group;Price-1;Price-2;Price-3;Price-4;Max price;Stock Warn;Image;Promo;"
               "Donut QTY;Disc.Type;Discount;Avg.Pur.Price;Fixed Cost;Order;Recipe;KPrinter\r\n");
  EXPECT_EQ(csv_separator(0, without_line_end(header).c_str()), ';') << "Auto detect reads it with ';'";
}

TEST(ItemsCsv, LinesQuoteWhatTheSeparatorOrAQuoteWouldBreak) {
  char line[kItemsCsvLineSize];
  // Starts as a real column, so the null expected below shows that items_csv_line itself resets it
  // when nothing is lost.
  const ImportColumn* lost = column("<Code");
  const Bytes plain = sample_record("1019", "Spaghetti, large");
  items_csv_line(items_import().columns, plain.data(), line, sizeof line, &lost);
  // The comma in the description stays unquoted, because only ';' separates fields here.
  EXPECT_STREQ(line, "1019;Spaghetti, large;4;6;3.20;3.50;0.00;0.00;0.00;1000;18;0;6;2;0.00;1.12;0.00;40;0;1\r\n");
  EXPECT_EQ(lost, nullptr);

  const Bytes quoted = sample_record("A;1", "\"Chef's\" salad");
  items_csv_line(items_import().columns, quoted.data(), line, sizeof line, &lost);
  // The first 26 characters cover both quoted fields and the start of the next one. A field with a
  // separator is put in quotes, and a quote inside a field is doubled as well.
  EXPECT_EQ(std::string(line).substr(0, 26), "\"A;1\";\"\"\"Chef's\"\" salad\";4") << line;
  EXPECT_EQ(lost, nullptr);
}

struct RoundTrip {
  const char* what;
  Bytes record;
  const char* lost;  // the first column an import does not give back; null: none
};

// Takes the record by value and returns the changed copy, so calls can be nested to set several
// columns. The hex must have the column's full width.
Bytes with(Bytes r, const char* name, const char* hex) {
  const Bytes b = from_hex(hex);
  memcpy(r.data() + offset_of(name), b.data(), b.size());
  return r;
}

class ItemsCsvRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The line goes through the import's own header recognition and record building.
TEST_P(ItemsCsvRoundTrip, TheImportGivesTheRecordBack) {
  const RoundTrip& k = GetParam();
  char header[1024], line[kItemsCsvLineSize];
  items_csv_header(items_import().columns, header, sizeof header);
  const ImportColumn* lost = nullptr;
  items_csv_line(items_import().columns, k.record.data(), line, sizeof line, &lost);
  // The lost column is checked by name, so a case cannot pass because some other column failed to
  // survive.
  if (k.lost) {
    ASSERT_NE(lost, nullptr) << k.what;
    EXPECT_STREQ(lost->name, k.lost) << k.what;
  } else {
    EXPECT_EQ(lost, nullptr) << k.what << ": " << (lost ? lost->name : "");
  }

  ImportDescriptor& d = items_import();
  const std::string head = without_line_end(header);
  const char separator = csv_separator(0, head.c_str());
  // Only the 20 named columns are in the header. The record has further ones, such as _packqty and
  // _flags, which the import has to fill in without the file.
  ASSERT_EQ(import_recognise_columns(&d, head.c_str(), separator), 20);
  const std::string text = as_read(line);
  // Filled with 0xAA so that a byte import_build_record leaves unwritten shows up in the
  // comparison instead of passing for a zero.
  Bytes back(140, 0xAA);
  char row[kPreviewRowSize];
  NumberNotes notes;
  import_build_record(&d, text.c_str(), separator, back.data(), row, sizeof row, &notes);
  // Each number text must be one the import accepts, and none may need a decimal comma read.
  EXPECT_EQ(notes.refused, nullptr) << k.what;
  EXPECT_EQ(notes.commas, 0) << k.what;
  // A reported loss must be a real one: the record that comes back has to differ, or the warning
  // would be false.
  if (k.lost) EXPECT_NE(back, k.record) << k.what;
  else EXPECT_EQ(back, k.record) << k.what << ": " << line;
}

// Greek stored as UTF-8 is lost because the import turns it into the device's one-byte letters, so
// CE 9A CE B1 does not come back as four bytes, while the accented Latin letters do. The _packqty
// and _flags cases hold values other than those the import fills in, and the file has no place to
// carry them.
INSTANTIATE_TEST_SUITE_P(
    Records, ItemsCsvRoundTrip,
    ::testing::Values(
        RoundTrip{"plain", sample_record("1001", "Espresso"), nullptr},
        RoundTrip{"quotes and separators", sample_record("\"7\"", "Tea; \"green\", hot"), nullptr},
        RoundTrip{"blanks kept", sample_record(" 8 ", "  Toast "), nullptr},
        RoundTrip{"UTF-8 text", sample_record("9", "Caf\xC3\xA9 cr\xC3\xA8me"), nullptr},
        RoundTrip{"negative and scale 14",
                  with(with(sample_record("10", "x"), "Discount", "00 00 00 00 12 34 50 12"), "Fixed Cost",
                       "12 34 56 78 90 12 34 0E"),
                  nullptr},
        RoundTrip{"indexes at their limits", with(with(sample_record("11", "y"), "<Dept", "80"), "<Recipe", "FE FF"),
                  nullptr},
        RoundTrip{"thirteen-character code", sample_record("1234567890123", "z"), "<Code"},
        RoundTrip{"a line break", sample_record("12", "Cola\nlarge"), "<Description"},
        RoundTrip{"Greek in the device's code page", sample_record("13", "\xD4\xF5\xF1\xFC\xF0\xE9\xF4\xE1"),
                  nullptr},
        RoundTrip{"Greek stored as UTF-8 by an earlier import", sample_record("16", "\xCE\x9A\xCE\xB1"), "<Description"},
        RoundTrip{"pack quantity the file has no column for",
                  with(sample_record("14", "w"), "_packqty", "00 00 00 00 00 10 00 03"), "_packqty"},
        RoundTrip{"flags of their own", with(sample_record("15", "v"), "_flags", "0F 00"), "_flags"}));

}  // namespace
