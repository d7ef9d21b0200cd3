// CSV reading for the import: fields with their quoting, header recognition and the
// separator choice, one line turned into a record and its preview row, and the preview's
// character set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/bcd.h"
#include "formats/csv.h"

namespace {

// Checks the steps that turn a line of an import file into a stored record: choosing the
// separator, matching header names to columns, cutting the line into fields, and filling a
// 140-byte record together with a preview row of tab-separated cells. Fields, open quotes and the
// preview's character set have tests of their own, while the record tests run header matching and
// conversion together. These share the descriptor from items_import, which remembers the column
// positions of the last header. Each of them therefore resets the staging and recognises its own
// header before it builds a record.
struct FieldCase {
  const char* line;
  char separator;
  int wanted;
  // Otherwise the length of the text without its quoting, where 0 means a field that is present
  // but empty.
  int count;          // -1: the line has fewer fields
  const char* text;   // what the field holds when count > 0
};

class CsvField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CsvField, ReadsTheField) {
  const FieldCase& c = GetParam();
  char out[kCsvLineSize];
  // Known text that must survive when csv_field returns 0 or -1. A caller has to go by the return
  // value, as the buffer is not made an empty string in those cases.
  strcpy(out, "untouched");
  int n = csv_field(c.wanted, c.line, out, c.separator);
  EXPECT_EQ(n, c.count) << c.line << " field " << c.wanted;
  if (n > 0) EXPECT_STREQ(out, c.text) << c.line << " field " << c.wanted;
  else EXPECT_STREQ(out, "untouched") << "an empty or missing field writes nothing";
}

// A doubled quote gives one quote, even in a field that does not start with one. A field of just
// two quotes is empty, while four quotes are an opening one, a literal one and a closing one, so
// the text is a single quote. A quote that is never closed takes in the rest of the line,
// separators included, and no later field exists. An empty line still has field 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, CsvField,
    ::testing::Values(FieldCase{"a,b,c", ',', 0, 1, "a"}, FieldCase{"a,b,c", ',', 2, 1, "c"},
                      FieldCase{"a,b,c", ',', 3, -1, ""}, FieldCase{"a,,c", ',', 1, 0, ""},
                      FieldCase{"a,b,", ',', 2, 0, ""}, FieldCase{"", ',', 0, 0, ""}, FieldCase{"", ',', 1, -1, ""},
                      FieldCase{"1,\"Cola, large\",2", ',', 1, 11, "Cola, large"},
                      FieldCase{"1,\"Cola, large\",2", ',', 2, 1, "2"},
                      FieldCase{"a\"\"b;x", ';', 0, 3, "a\"b"},
                      FieldCase{"\"Espresso \"\"double\"\"\";1", ';', 0, 17, "Espresso \"double\""},
                      FieldCase{"x;\"\";y", ';', 1, 0, ""}, FieldCase{"x;\"\";y", ';', 2, 1, "y"},
                      FieldCase{"x;\"\"\"\";y", ';', 1, 1, "\""},
                      FieldCase{"a,b;c", ';', 0, 3, "a,b"}, FieldCase{" a , b", ',', 1, 2, " b"},
                      FieldCase{"\"open;never closed", ';', 0, 17, "open;never closed"},
                      FieldCase{"\"open;never closed", ';', 1, -1, ""},
                      // Tab separated: commas and semicolons are text, a quoted tab one blank.
                      FieldCase{"1\t\"Tea\tgreen\"\t2", '\t', 1, 9, "Tea green"},
                      FieldCase{"1\t\"Tea\tgreen\"\t2", '\t', 2, 1, "2"},
                      FieldCase{"1\t\"Tea\tgreen\"\t2", '\t', 3, -1, ""},
                      FieldCase{"a,b;c\t\td", '\t', 0, 5, "a,b;c"}, FieldCase{"a,b;c\t\td", '\t', 1, 0, ""},
                      FieldCase{"a,b;c\t\td", '\t', 2, 1, "d"}));

TEST(CsvField, StaysInsideItsOutput) {
  std::string line(5000, 'x');
  char out[8];
  memset(out, 0x55, sizeof out);
  // A size of 4 leaves room for three characters and the terminator. The return value counts what
  // was written, not the 5000 characters of the field.
  EXPECT_EQ(csv_field(0, line.c_str(), out, ',', 4), 3);
  EXPECT_STREQ(out, "xxx");
  // The first byte past the stated size; the array is longer than 4 so that an overrun would land
  // here.
  EXPECT_EQ(static_cast<uint8_t>(out[4]), 0x55);
}

TEST(CsvHeader, FindsNamesInAnyCaseButNotWithBlanks) {
  // Six fields, the fourth of them empty. Empty fields count, which puts Group at 4, and blanks
  // are not trimmed, so the third does not match Dept.
  const char* header = "CODE;price-1; Dept ;;Group;Code";
  EXPECT_EQ(csv_find_column(header, "Code", ';'), 0);  // the left-most wins
  EXPECT_EQ(csv_find_column(header, "Price-1", ';'), 1);
  EXPECT_EQ(csv_find_column(header, "Dept", ';'), -1);
  EXPECT_EQ(csv_find_column(header, "Group", ';'), 4);  // past an empty field
  EXPECT_EQ(csv_find_column(header, "<Code", ';'), -1);
  EXPECT_EQ(csv_find_column("", "Code", ';'), -1);
}

// In the automatic cases below ';' is chosen when the header has fewer commas than full stops, or
// semicolons and no comma at all; otherwise it is ','. A choice of comma, semicolon or tab is
// taken whatever the header holds.
TEST(CsvHeader, SeparatorFromTheChoiceOrTheHeader) {
  // No comma and three full stops, two of them in the last name.
  const char* semis = "Code;Description;Disc.Type;Avg.Pur.Price";
  EXPECT_EQ(csv_separator(0, semis), ';');
  EXPECT_EQ(csv_separator(-1, semis), ';');
  // Semicolons and no comma read with ';' even without a full stop.
  EXPECT_EQ(csv_separator(0, "Code;Description;Price-1"), ';');
  EXPECT_EQ(csv_separator(-1, "Code;Price-1"), ';');
  EXPECT_EQ(csv_separator(0, "Code Description Price-1"), ',');  // none of the three
  EXPECT_EQ(csv_separator(0, "Code;Description,large;Price-1"), ',');  // a comma: as before
  // Fewer commas than full stops reads a comma-separated header with ';'.
  EXPECT_EQ(csv_separator(0, "Code,Disc.Type,Avg.Pur.Price"), ';');
  // Three commas against three full stops: a tie stays with the comma.
  EXPECT_EQ(csv_separator(0, "Code,Description,Disc.Type,Avg.Pur.Price"), ',');
  EXPECT_EQ(csv_separator(1, semis), ',');
  EXPECT_EQ(csv_separator(2, "a,b,c"), ';');
  // A choice outside the known ones gives ',' and does not fall back to looking at the header.
  EXPECT_EQ(csv_separator(7, semis), ',');
  // Tab only when chosen: the page's positions keep their meaning, and detection never
  // picks it, not even for a header of tabs alone.
  EXPECT_EQ(kCsvSeparatorAuto, 0);
  EXPECT_EQ(kCsvSeparatorComma, 1);
  EXPECT_EQ(kCsvSeparatorSemicolon, 2);
  EXPECT_EQ(csv_separator(kCsvSeparatorTab, semis), '\t');
  EXPECT_EQ(csv_separator(kCsvSeparatorTab, "a,b,c"), '\t');
  // Tabs play no part in the detection. The first header has no full stop, comma or semicolon and
  // gives ','; the second has three full stops and no comma and gives ';'.
  for (int choice : {kCsvSeparatorAuto, kCsvSeparatorNone}) {
    EXPECT_EQ(csv_separator(choice, "Code\tDescription\tPrice-1"), ',');
    EXPECT_EQ(csv_separator(choice, "Code\tDisc.Type\tAvg.Pur.Price"), ';');
  }
}

struct OpenCase {
  const char* line;
  char separator;
  // True when the line ends inside a quoted field, so that the record goes on in the next line.
  bool open;
};

class CsvQuoteOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(CsvQuoteOpen, OnlyAFieldOpenedAtItsStartGoesOn) {
  EXPECT_EQ(csv_quote_open(GetParam().line, GetParam().separator), GetParam().open) << GetParam().line;
}

// The separator decides where a field starts and so which quotes can open one. After an opening
// quote, two quotes are a literal one and leave the field open, while three are a literal one
// followed by the closing one.
INSTANTIATE_TEST_SUITE_P(
    Lines, CsvQuoteOpen,
    ::testing::Values(OpenCase{"1;\"Cola", ';', true}, OpenCase{"1;\"Cola\";2.50", ';', false},
                      OpenCase{"1;\"a;b", ';', true}, OpenCase{"\"", ';', true}, OpenCase{"1;\"\"", ';', false},
                      OpenCase{"1;\"a\"\"", ';', true},        // a literal quote, the field still open
                      OpenCase{"1;\"a\"\"\"", ';', false},
                      OpenCase{"12\" pizza;3.50", ';', false},  // a quote inside a field
                      OpenCase{"1;Tea \"green;2", ';', false},
                      OpenCase{"1,\"Cola, large", ',', true},
                      OpenCase{"1;\"Cola, large", ',', false},  // with ',' that quote is inside "1;..."
                      // The continuation of an open field, after the quote and blank the reader puts first.
                      OpenCase{"\" large\";2.50", ';', false}, OpenCase{"\" more", ';', true},
                      OpenCase{"", ';', false},
                      OpenCase{"1\t\"Tea\tgreen", '\t', true}, OpenCase{"1\t\"Tea\tgreen\"\t2", '\t', false},
                      OpenCase{"1;\"Tea\t2", '\t', false}));  // with tabs that quote is inside "1;..."

TEST(CsvHeader, RecognisesColumnsInternalOnesIncluded) {
  ImportDescriptor& d = items_import();
  // Read with ',' the whole line is a single name that matches no column. The return value counts
  // the matches of this header only, so the calls below do not add up.
  EXPECT_EQ(import_recognise_columns(&d, "Code;Description;Price-1", ','), 0);
  EXPECT_EQ(import_recognise_columns(&d, "Code;Description;Price-1", ';'), 3);
  EXPECT_EQ(import_recognise_columns(&d, "Name;Barcode;Cost", ';'), 0);
  EXPECT_EQ(import_recognise_columns(&d, "price-1;_flags;kprinter", ';'), 3);
  EXPECT_EQ(d.columns[3].csv_column, 1);  // _flags

  // An array because the mark is removed in place. The literal is split after \xBF since the C of
  // Code is a hex digit and would be read as part of the escape.
  char header[64] = "\xEF\xBB\xBF" "Code;Price-1";
  csv_strip_bom(header);
  EXPECT_STREQ(header, "Code;Price-1");
  // Stripping again must leave a text without the mark as it is.
  csv_strip_bom(header);
  EXPECT_STREQ(header, "Code;Price-1");
}

// Two characters are too few for a record and three are enough, even if they are separators. A
// line of blanks is skipped at any length tried here, while one digit among blanks keeps it.
TEST(CsvLines, ShortAndBlankLinesHoldNoRecord) {
  EXPECT_TRUE(csv_line_skipped(""));
  EXPECT_TRUE(csv_line_skipped("1;"));
  EXPECT_TRUE(csv_line_skipped("      "));
  EXPECT_FALSE(csv_line_skipped("1;2"));
  EXPECT_FALSE(csv_line_skipped(";;;"));
  EXPECT_FALSE(csv_line_skipped("  1 "));
}

// Splits a preview row at its tabs and keeps empty cells, so n tabs give n + 1 cells. The
// terminator also ends a cell, which is why the last one is stored before the loop stops.
std::vector<std::string> cells(const char* row) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = row;; ++p) {
    if (*p == '\t' || *p == 0) {
      out.push_back(cur);
      cur.clear();
      if (!*p) break;
    } else {
      cur += *p;
    }
  }
  return out;
}

TEST(CsvRecord, FieldsConvertedDefaultsFilledPreviewAsRead) {
  ImportDescriptor& d = items_import();
  ASSERT_TRUE(import_staging_reset(&d));
  // Deliberately not the order of the descriptor. The preview follows the descriptor, so Code is
  // its first cell although it is the fourth name here.
  const char* header = "Order;_flags;Price-1;Code;Dept;Description";
  ASSERT_EQ(import_recognise_columns(&d, header, ';'), 6);
  uint8_t record[140];
  // Filled with a value no check expects, so a byte that import_build_record leaves unwritten
  // shows up.
  memset(record, 0xAA, sizeof record);
  char row[kPreviewRowSize];
  // Five values for six names: Description is missing from the line and gets its default, Item.
  import_build_record(&d, "12;99;\"1,250.5\";12345678901234;3", ';', record, row, sizeof row);

  const std::vector<std::string> want = {"12345678901234", "Item", "3", "0", "1,250.5", "0.00", "0.00", "0.00",
                                         "0.00", "0.00", "0", "0", "0", "0", "0.00", "0.00", "0.00", "12", "0", "0"};
  EXPECT_EQ(cells(row), want);
  // The 14-byte field keeps 12 characters of the code and ends in two zero bytes, while the
  // preview shows all 14 characters. The explicit length makes the comparison include the zeros.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 14), std::string("123456789012\0\0", 14));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 14), 5), std::string("Item\0", 5));
  EXPECT_EQ(record[35], 2);                           // Dept 3, counted from 0
  // The column is recognised and counted among the six, yet the 99 in the line is not stored.
  EXPECT_EQ(record[36], 11);                          // _flags keeps its default
  EXPECT_EQ(record[37], 0);
  EXPECT_EQ(record[40], 0xFF);                        // Group: none
  EXPECT_EQ(record[41], 0xFF);
  // 1,250.5 is stored as the digits 12505 with scale 1: the comma is skipped, and the last byte
  // holds sign 0 and scale 1.
  const uint8_t price[8] = {0, 0, 0, 0, 0x01, 0x25, 0x05, 0x01};
  EXPECT_EQ(memcmp(record + 48, price, 8), 0);
  EXPECT_EQ(record[134], 12);
  EXPECT_EQ(record[135], 0);
  EXPECT_EQ(record[139], 0xFF);                       // KPrinter: none
  // Five packed numbers at 56, 64, 72, 80 and 88 that the line does not give. Scale 2 in their
  // last byte is why the preview shows them as 0.00 and not as 0.
  for (int k = 56; k < 96; k += 8) EXPECT_EQ(record[k + 7], 0x02) << "BCD default at " << k;
}

TEST(CsvRecord, TabSeparatedHeaderAndRecords) {
  ImportDescriptor& d = items_import();
  ASSERT_TRUE(import_staging_reset(&d));
  // The quotes around Price-1 are quoting and not part of the name, so it still matches.
  const char* header = "Code\tDescription\t\"Price-1\"\tDept";
  EXPECT_EQ(import_recognise_columns(&d, header, ','), 0) << "a comma reading sees one name";
  ASSERT_EQ(import_recognise_columns(&d, header, '\t'), 4);
  uint8_t record[140];
  char row[kPreviewRowSize];
  struct Line {
    const char* text;
    const char* code;
    const char* description;
    const char* price;
    uint8_t dept;  // stored from 0
  };
  const Line lines[] = {
      {"42\tTea\t2.50\t3", "42", "Tea", "2.50", 2},
      // A quoted tab is no separator, nor are the commas and semicolons of a text.
      {"43\t\"Tea\tgreen; hot, big\"\t1.5\t1", "43", "Tea green; hot, big", "1.5", 0},
      {"\"44\"\t\"Say \"\"hi\"\"\"\t\t2", "44", "Say \"hi\"", "0.00", 1},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.text);
    // Filled again for each line, so that nothing left from the record before can satisfy a check.
    memset(record, 0xAA, sizeof record);
    import_build_record(&d, l.text, '\t', record, row, sizeof row);
    const std::vector<std::string> c = cells(row);
    // The preview row itself uses tabs between cells. A quoted tab kept as it is would split the
    // description and give 21 cells, so it has to become a blank.
    ASSERT_EQ(c.size(), 20u) << "one cell per column";
    EXPECT_EQ(c[0], l.code);
    EXPECT_EQ(c[1], l.description);
    EXPECT_EQ(c[4], l.price);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record)), l.code);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 14)), l.description);
    EXPECT_EQ(record[35], l.dept);
  }
}

TEST(CsvRecord, NumberNotesNameTheFirstRefusedAndCommaFields) {
  ImportDescriptor& d = items_import();
  ASSERT_TRUE(import_staging_reset(&d));
  ASSERT_EQ(import_recognise_columns(&d, "Order;Price-1;Price-2;Discount;Fixed Cost;Code", ';'), 6);
  uint8_t record[140];
  char row[kPreviewRowSize];

  NumberNotes notes;
  // Order holds an integer and Code a text, so neither is noted although both look suspicious.
  // Price-2 and Discount make up the two commas, and the first of them is the one described.
  import_build_record(&d, "1e308;2.50;1,50;12,50;1e308;1,50", ';', record, row, sizeof row, &notes);
  ASSERT_NE(notes.refused, nullptr);
  EXPECT_STREQ(column_title(notes.refused), "Fixed Cost") << "the integer Order keeps its reading";
  EXPECT_EQ(notes.fault, BcdTextFault::exponent);
  EXPECT_STREQ(notes.refused_text, "1e308");
  EXPECT_FALSE(notes.cut_refused);
  EXPECT_EQ(notes.commas, 2) << "the Code text is no number";
  ASSERT_NE(notes.comma, nullptr);
  EXPECT_STREQ(column_title(notes.comma), "Price-2");
  EXPECT_STREQ(notes.comma_text, "1,50");
  EXPECT_STREQ(notes.comma_stored, "150");
  EXPECT_EQ(cells(row)[5], "1,50") << "the preview keeps the text as read";

  // Too many digits for the number format and too long for the note, which keeps the first
  // kNoteTextSize - 1 characters and sets cut_refused to say so.
  const std::string digits(60, '7');
  // Fresh notes for each record, so that nothing checked below can come from the line before.
  notes = NumberNotes{};
  // The line is a temporary string that ends with this statement, so the text read from the notes
  // afterwards must be a copy.
  import_build_record(&d, (";" + digits + ";;;").c_str(), ';', record, row, sizeof row, &notes);
  ASSERT_NE(notes.refused, nullptr);
  EXPECT_STREQ(column_title(notes.refused), "Price-1");
  EXPECT_EQ(notes.fault, BcdTextFault::too_many_digits);
  EXPECT_EQ(std::string(notes.refused_text), digits.substr(0, kNoteTextSize - 1));
  EXPECT_TRUE(notes.cut_refused);

  notes = NumberNotes{};
  // Empty fields and the missing Code take their defaults, which are not examined as if they had
  // been typed.
  import_build_record(&d, "3;;;;", ';', record, row, sizeof row, &notes);  // defaults tell nothing
  EXPECT_EQ(notes.refused, nullptr);
  EXPECT_EQ(notes.commas, 0);
}

TEST(CsvPreview, Utf8KeptOtherBytesReadAsGreek) {
  char out[64];
  // Five bytes for four characters; the return value counts bytes and leaves out the terminator.
  EXPECT_EQ(preview_utf8("Caf\xC3\xA9", out, sizeof out), 5u);
  EXPECT_STREQ(out, "Caf\xC3\xA9");
  preview_utf8("\xCA\xE1\xF6\xDD\x80", out, sizeof out);  // Windows-1253 bytes
  EXPECT_STREQ(out, "\xCE\x9A\xCE\xB1\xCF\x86\xCE\xAD\xE2\x82\xAC");
  // Each undefined byte becomes U+FFFD, which is EF BF BD in UTF-8. The literals are split because
  // the b would be read as part of the hex escape.
  preview_utf8("a\x81" "b\xFF", out, sizeof out);  // undefined in that code page too
  EXPECT_STREQ(out, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // The three bytes are read one by one instead: ED is a Greek nu, A0 a no-break space and 80 the
  // euro sign.
  preview_utf8("\xED\xA0\x80", out, sizeof out);  // an encoded surrogate is not UTF-8
  EXPECT_STREQ(out, "\xCE\xBD\xC2\xA0\xE2\x82\xAC");
  // Both letters take 4 bytes and the terminator a fifth. With room for 4, the second letter is
  // left out whole and 2 is returned.
  EXPECT_EQ(preview_utf8("\xCE\xB1\xCE\xB2", out, 4), 2u);  // never half a character
  EXPECT_STREQ(out, "\xCE\xB1");
}

}  // namespace
