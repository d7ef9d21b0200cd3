// The Database imports page against a simulated terminal: files written by Python's csv
// module shown in the preview, the parse's failures, refusals, warnings and limits, the
// upload of the records, their usage map and cleared statistics, with a device that refuses
// or stops, and the export of the device's items that an import gives back.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/sim_world.h"
#include "faces/window/window_face.h"
#include "formats/catalogue.h"
#include "ops/backup.h"
#include "ops/export_items.h"
#include "pages/page_world.h"
#include "platform/ui/ui.h"
#include "resources/import_ids.h"
#include "resources/kavrotool_ids.h"
#include "shell/shell.h"

namespace {

using namespace ImportId;

constexpr int kImportPage = 6;
// Commands of the device protocol. A 512-byte block is read or written in two requests, one for
// each half, so counts of requests are twice the counts of blocks.
constexpr int kReadHalf = 0x43, kWriteHalf = 0x44, kMount = 0x4F, kDatabaseInfo = 0x47;
// Positions in the page's separator combo box.
constexpr int kAutoDetect = 0, kComma = 1, kSemicolon = 2;
constexpr const char* kHeader = "Code;Description;Price-1;Dept;Disc.Type\r\n";

std::string fixture(const char* name) { return std::string(KAVRO_FIXTURES) + "/csv/" + name; }

// getline reports no empty piece after a final separator, so the line after the loop adds it:
// "a;b;" gives "a", "b" and "". An empty text gives no pieces at all.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

// Only the '\n' is taken off, so a '\r' before it would stay in the line. A newline at the end of
// the file does not add an empty line.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Opens the import page against the shared simulator in a known state. The device's catalogue is
// kept twice: as raw bytes to put back after the test, and parsed, for the block numbers that the
// checks compute.
class ImportPage : public PageTest {
 protected:
  Dialog* page = nullptr;
  std::string dir;
  std::vector<uint8_t> catalogue0;
  Catalogue cat{};

  void SetUp() override {
    PageTest::SetUp();
    char tmpl[] = "/tmp/kavro-import-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    set_device_ip("127.0.0.1");
    page = open_page(kImportPage);
    ASSERT_NE(page, nullptr);
    // Taken before the test can change a field in it. TearDown writes these bytes back.
    catalogue0 = sim().catalogue(0);
    ASSERT_TRUE(catalogue_parse(catalogue0.data(), catalogue0.size(), &cat));
    // A click toggles the box, so it is clicked only when an earlier test left it cleared.
    if (!ctl_checked(page, clear_stats)) {
      ASSERT_TRUE(ui_user_click(page, clear_stats));
    }
    ASSERT_TRUE(ui_user_choose(page, separator, kAutoDetect));
  }
  void TearDown() override {
    sim().set_catalogue(0, catalogue0);
    std::filesystem::remove_all(dir);
    PageTest::TearDown();
  }

  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir + "/" + name;
    // Binary mode keeps the line ends and NUL bytes exactly as the test spells them.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Items lines "code;description;price;dept;discount type" numbered from 1.
  std::string items(int count) {
    std::string s = kHeader;
    char line[96];
    for (int i = 1; i <= count; ++i) {
      // The description holds the separator inside quotes, so a reader that ignored quotes would
      // shift each later column. Record 1234 becomes 1234;"Item 1234; big";234.34;2;4.
      snprintf(line, sizeof line, "%d;\"Item %d; big\";%d.%02d;%d;%d\r\n", i, i, i % 1000, i % 100, i % 9 + 1, i % 5);
      s += line;
    }
    return s;
  }
  // Sets the separator on each call, so the choice of an earlier parse does not linger. The
  // capture is cleared after that and before the answer is queued, which leaves the boxes and log
  // lines of this parse alone.
  void parse(const std::string& path, int choice = kAutoDetect) {
    ASSERT_TRUE(ui_user_choose(page, separator, choice));
    capture().clear();
    capture().answers.push_back(path);
    ASSERT_TRUE(ui_user_click(page, choose_file));
  }
  std::vector<std::string> row(int r) {
    std::vector<std::string> cells;
    for (int c = 0; c < list_column_count(page, preview); ++c) cells.push_back(list_cell(page, preview, r, c));
    return cells;
  }
  std::string label(int id) {
    char text[256];
    ctl_get_text(page, id, text, sizeof text);
    return text;
  }
  // Clears the record of requests and the capture first, so the checks that follow see this upload
  // alone. The parsed records are not touched, so it can be called again for the same file.
  void press_upload() {
    sim().clear_requests(0);
    capture().clear();
    ASSERT_TRUE(ui_user_click(page, upload));
  }
  // Block numbers of the write requests, in the order sent (each block once per half).
  std::vector<uint32_t> written() {
    std::vector<uint32_t> out;
    // Bytes 2 to 5 of a request hold the block number, low byte first, and byte 6 the half.
    // Counting only half 0 lists each block once, though a repeated request would appear again.
    for (const auto& r : requests(0, kWriteHalf))
      if (r.size() >= 7 && r[6] == 0) out.push_back(r[2] | r[3] << 8 | r[4] << 16 | uint32_t(r[5]) << 24);
    return out;
  }
  // Changes one field of the items database, number 8, in the catalogue that the device hands out.
  // The value goes in low byte first: 128 in a field two bytes wide is stored as 80 00.
  void set_items_field(int offset, int width, uint32_t value) {
    std::vector<uint8_t> c = sim().catalogue(0);
    for (int k = 0; k < width; ++k) c[kDatabaseRecordsOffset + 8 * kDatabaseRecordSize + offset + k] = uint8_t(value >> 8 * k);
    sim().set_catalogue(0, c);
  }
  // The items' usage map starts 80 blocks after the start of the maps. It has one bit for each
  // record, so one block of 512 bytes covers 4096 records.
  uint32_t map_block() const { return cat.mapbase + 80; }
};

TEST_F(ImportPage, StartsWithItsChoicesAndTwentyColumns) {
  EXPECT_EQ(combo_selected(page, database), 0);
  EXPECT_EQ(combo_selected(page, separator), kAutoDetect);
  EXPECT_TRUE(ctl_checked(page, clear_stats));
  const char* titles[] = {"Code", "Description", "Dept", "Group", "Price-1", "Price-2", "Price-3",
                          "Price-4", "Max price", "Stock Warn", "Image", "Promo", "Donut QTY", "Disc.Type",
                          "Discount", "Avg.Pur.Price", "Fixed Cost", "Order", "Recipe", "KPrinter"};
  ASSERT_EQ(list_column_count(page, preview), 20);
  std::vector<std::string> shown;
  // The dump hands over one line at a time through a plain function pointer, so the lambda
  // captures nothing and gets the vector through ctx.
  ui_dump(page, [](const char* line, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }, &shown);
  for (const char* t : titles) {
    bool found = false;
    // Whole lines are compared, so a title cannot pass as part of a longer one.
    for (const std::string& l : shown) found = found || l == std::string("col: ") + t;
    EXPECT_TRUE(found) << t;
  }
}

// Files as Python's csv module writes them, with the preview rows they must give.
struct FixtureCase {
  // The expected rows lie beside this file under the same name with .rows added.
  const char* file;
  int choice;
  const char* warning;  // the box before "Import file parsed..."; null: none
};

// The warning counts the suspect fields and quotes the first. Its example follows from dropping
// the comma: 1,00 is read as 100.
constexpr const char* kSemicolonFixtureWarning =
    "WARNING! Prices in the import file look like decimal commas (7 fields), but ',' is read as a thousands "
    "separator: record 1, column Price-1 holds [1,00], which will be stored as 100. Write decimals with '.' and "
    "choose the file again before pressing UPDATE.";
constexpr const char* kParsed =
    "Import file parsed, check preview and then press the UPDATE button to proceed with record upload";

// Runs one test body over the fixture files, each with its choice of separator.
class ImportFixture : public ImportPage, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(ImportFixture, PreviewShowsEveryFieldAsWritten) {
  const std::string path = fixture(GetParam().file);
  parse(path, GetParam().choice);
  // One line for each preview row, with its cells in column order and tabs between them. No cell
  // may hold a tab or a line break itself.
  const std::vector<std::string> want = lines_of(path + ".rows");
  ASSERT_EQ(list_row_count(page, preview), static_cast<int>(want.size()));
  for (size_t r = 0; r < want.size(); ++r) EXPECT_EQ(row(int(r)), split(want[r], '\t')) << "row " << r;
  std::vector<std::string> boxes;
  if (GetParam().warning) boxes.push_back(std::string("info: ") + GetParam().warning);
  // The warning, if there is one, must come before the closing message, so the order in this
  // vector matters.
  boxes.push_back(std::string("info: ") + kParsed);
  EXPECT_EQ(capture().boxes, boxes);
  if (GetParam().warning) {
    EXPECT_TRUE(capture().logged(GetParam().warning));
  }
  EXPECT_TRUE(capture().logged("-- [Items database]: " + std::to_string(want.size()) + " records parsed from file [" +
                               path + "]"));
  // The label shows the file's name alone, while the log line above carries the full path.
  EXPECT_EQ(label(file_name), GetParam().file);
  EXPECT_EQ(label(record_counter), "(" + std::to_string(want.size()) + " records parsed)");
}

// The semicolon file runs twice, detected and chosen by hand, and must give the same rows and the
// same warning both ways.
INSTANTIATE_TEST_SUITE_P(Python, ImportFixture,
                         ::testing::Values(FixtureCase{"items_comma.csv", kAutoDetect, nullptr},
                                           FixtureCase{"items_semicolon.csv", kAutoDetect, kSemicolonFixtureWarning},
                                           FixtureCase{"items_semicolon.csv", kSemicolon, kSemicolonFixtureWarning},
                                           FixtureCase{"items_quote_all.csv", kSemicolon, nullptr},
                                           FixtureCase{"items_cp1253.csv", kComma, nullptr},
                                           // Fields over several lines, and a ';' header without a full stop.
                                           FixtureCase{"items_multiline.csv", kAutoDetect, nullptr}));

// It holds NUL bytes, so its length is taken with sizeof, less the closing NUL. A plain conversion
// to std::string would stop at the first one.
constexpr char kJpeg[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\n\x00\x43\x00\x08\x06\x06";

struct FailCase {
  const char* name;
  // When false, no file is written and the test picks a path in its folder where nothing exists.
  bool exists;
  std::string content;
  int choice;
  // Used as a printf format. Texts without %s simply leave the path argument unused.
  const char* text;     // %s: the path
};

class ImportFailure : public ImportPage, public ::testing::WithParamInterface<FailCase> {};

// A good file is parsed first, so there are rows, labels and staged records that the failing file
// must clear away.
TEST_P(ImportFailure, ReportedAndNothingLeftToUpload) {
  const FailCase& c = GetParam();
  parse(write("good.csv", items(5)));
  ASSERT_EQ(list_row_count(page, preview), 5);
  const std::string path = c.exists ? write(c.name, c.content) : dir + "/missing.csv";
  parse(path, c.choice);
  char text[512];
  snprintf(text, sizeof text, c.text, path.c_str());
  EXPECT_EQ(capture().boxes, std::vector<std::string>{std::string("error: ") + text});
  EXPECT_TRUE(capture().logged(text));
  // Nothing is left to upload, and the labels of the parse before no longer say otherwise.
  EXPECT_EQ(label(file_name), "");
  EXPECT_EQ(label(record_counter), "(0 records parsed)");
  // The page still takes the click after a failure, but finds no records and sends no write.
  press_upload();
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: No records parsed; nothing to do"});
  EXPECT_TRUE(requests(0, kWriteHalf).empty());
}

// Column names must match in full: in blanks_around the spaces around the names are enough to lose
// both columns. In header_only the lines after the header are empty, blank or just two characters
// long, and none of them counts as a record.
INSTANTIATE_TEST_SUITE_P(
    Files, ImportFailure,
    ::testing::Values(
        FailCase{"missing", false, "", kAutoDetect, "ERROR: could not open import file [%s]"},
        FailCase{"empty", true, "", kAutoDetect, "ERROR: failed reading import file [%s]"},
        FailCase{"semicolons_read_with_commas", true, "Code;Description;Price-1\n1;Cola;2.50\n", kComma,
                 "ERROR: Could not recognize any columns in import file.."},
        FailCase{"unknown_names", true, "Name;Barcode;Cost.Price\n1;2;3\n", kAutoDetect,
                 "ERROR: Could not recognize any columns in import file.."},
        FailCase{"blanks_around", true, " Code ; Price-1 \n1;2\n", kSemicolon,
                 "ERROR: Could not recognize any columns in import file.."},
        FailCase{"jpeg", true, std::string(kJpeg, sizeof kJpeg - 1), kAutoDetect, "ERROR: import file [%s] is not a text file"},
        FailCase{"nul_in_a_line", true, "Code;Disc.Type\n1;2" + std::string(1, '\0') + "3\n", kAutoDetect,
                 "ERROR: import file [%s] is not a text file"},
        FailCase{"header_only", true, "Code;Disc.Type\r\n\r\n  \r\n1;\r\n      \r\n", kAutoDetect,
                 "Could not parse any records from import file.."}));

// A header of semicolons without a full stop used to be read with ',' and found no column.
TEST_F(ImportPage, ASemicolonHeaderWithoutFullStopsIsDetected) {
  // The description has a bare comma in it, so reading the file with ',' would cut the field in
  // two.
  const std::string path = write("semis.csv", "Code;Description;Price-1\n7;Cola, large;2.50\n");
  for (int choice : {kAutoDetect, kSemicolon}) {
    parse(path, choice);
    ASSERT_EQ(list_row_count(page, preview), 1) << choice;
    EXPECT_EQ(row(0)[0], "7");
    EXPECT_EQ(row(0)[1], "Cola, large");
    EXPECT_EQ(row(0)[4], "2.50");
    EXPECT_EQ(capture().boxes, std::vector<std::string>{std::string("info: ") + kParsed});
  }
  // Read with ',' the whole header is a single name that matches no column, so not one row is
  // made.
  parse(path, kComma);
  EXPECT_EQ(list_row_count(page, preview), 0);
}

TEST_F(ImportPage, LinesSkippedFieldsDefaultedHeadersInAnyCase) {
  // Line by line: a UTF-8 byte order mark and names in mixed case, with Description given twice; a
  // full record; lines to be skipped (empty, blank, a single character); a record with empty
  // fields and a doubled quote; and a three-character line, which is long enough to be a record
  // that has nothing but its code.
  const std::string path = write("mixed.csv",
                                 "\xEF\xBB\xBF" "CODE;price-1;_flags;dept;Description;Description\r\n"
                                 "A1;1,250.5;99;3;first;second\r\n"
                                 "\r\n   \r\nx\r\n"
                                 "A2;;;;\"a\"\"b\"\r\n"
                                 "A33\r\n");
  parse(path, kSemicolon);
  ASSERT_EQ(list_row_count(page, preview), 3);
  // The cells follow the page's column order, not the file's. The price stays as typed, the first
  // of the two Description columns counts, and columns the file lacks show their defaults.
  EXPECT_EQ(row(0), (std::vector<std::string>{"A1", "first", "3", "0", "1,250.5", "0.00", "0.00", "0.00", "0.00",
                                               "0.00", "0", "0", "0", "0", "0.00", "0.00", "0.00", "0", "0", "0"}));
  EXPECT_EQ(row(1)[1], "a\"b");
  EXPECT_EQ(row(1)[2], "0");
  EXPECT_EQ(row(1)[4], "0.00");
  EXPECT_EQ(row(2)[1], "Item");

  press_upload();
  ASSERT_EQ(capture().boxes, std::vector<std::string>{"info: Database successfully imported to device."});
  // A record takes 140 bytes and three of them go into a block of 512, so the file's three records
  // start at 0, 140 and 280.
  std::vector<uint8_t> b = sim().block(0, cat.db[8].base);
  // The length given takes in the closing NUL, so the check also proves that the stored text ends
  // there.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[0]), 3), std::string("A1\0", 3));
  EXPECT_EQ(b[35], 2);                                    // Dept 3
  EXPECT_EQ(b[36] | b[37] << 8, 11) << "_flags is recognised yet keeps its default";
  // The first seven bytes hold the digits, two to a byte, and the last one counts the decimals.
  // 1,250.5 loses its comma and becomes the digits 12505 with one decimal.
  const uint8_t price[8] = {0, 0, 0, 0, 0x01, 0x25, 0x05, 0x01};
  EXPECT_EQ(memcmp(&b[48], price, 8), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[140 + 14]), 4), std::string("a\"b\0", 4));
  // The department is stored one lower than shown. The second record has none, shown as 0, and 0
  // less 1 gives 0xFF in a byte.
  EXPECT_EQ(b[140 + 35], 0xFF);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[280 + 14]), 5), std::string("Item\0", 5));
}

// Of a line too long the first 3999 characters are kept and the rest is thrown away up to its end.
// The remainder must not come back as a record of its own, which the count of two rows proves.
TEST_F(ImportPage, ALineLongerThanTheReaderTakesIsCutNotSplit) {
  const std::string path = write("long.csv", "Code;Description;Order\r\nL1;" + std::string(5000, 'd') +
                                                 ";9\r\nL2;short;3\r\n");
  parse(path, kSemicolon);
  ASSERT_EQ(list_row_count(page, preview), 2);
  EXPECT_EQ(row(0)[0], "L1");
  // The code and its separator, "L1;", use up 3 of the 3999 characters kept.
  EXPECT_EQ(row(0)[1], std::string(3999 - 3, 'd'));
  EXPECT_EQ(row(0)[17], "0") << "the Order field lay past the part of the line kept";
  EXPECT_EQ(row(1)[0], "L2");
  EXPECT_EQ(row(1)[17], "3");
}

// Tests both sides of the limit. Going over it is found while reading, so the preview already
// holds the rows when the parse is given up, but no record stays staged for upload.
TEST_F(ImportPage, TenThousandRecordsParseOneMoreIsRefused) {
  parse(write("10000.csv", items(10000)));
  EXPECT_EQ(list_row_count(page, preview), 10000);
  EXPECT_EQ(label(record_counter), "(10000 records parsed)");
  EXPECT_EQ(row(9999)[1], "Item 10000; big");

  parse(write("10001.csv", items(10001)));
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: ERROR: Too many records in import file. Aborted"});
  EXPECT_EQ(list_row_count(page, preview), 10001) << "the preview keeps the rows read";
  EXPECT_EQ(label(record_counter), "(0 records parsed)");
  press_upload();
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: No records parsed; nothing to do"});
}

struct RefusedNumber {
  const char* field;
  // Differs from the field only for a very long number, which the message cuts short and ends with
  // dots.
  const char* shown;  // as the message names it
  const char* reason;
};

// Runs one test body over numbers that the eight-byte price format cannot hold as they are
// written.
class ImportRefusedNumber : public ImportPage, public ::testing::WithParamInterface<RefusedNumber> {};

// A price the record cannot hold as written would reach the device as another number.
TEST_P(ImportRefusedNumber, RefusesTheFileNamingRecordAndColumn) {
  const RefusedNumber& c = GetParam();
  // Leaves a good parse behind, so the labels and records have something to lose when the next
  // file is refused.
  parse(write("good.csv", items(5)));
  ASSERT_EQ(label(file_name), "good.csv");
  // The second record spans two lines and still counts once.
  const std::string head = "Code;Description;Max price\r\n1;Tea;3\r\n2;\"Cola\nlarge\";4\r\n3;Toast;";
  // The field under test becomes the Max price of the third record. A good fourth record follows,
  // to show that reading stops at the refusal.
  const std::string path = write("bad.csv", head + c.field + "\r\n4;Pie;5\r\n");
  parse(path, kAutoDetect);
  const std::string text = std::string("ERROR: Record 3, column Max price: the number [") + c.shown +
                           "] cannot be stored as written (it has " + c.reason + "). Aborted";
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: " + text});
  EXPECT_TRUE(capture().logged(text));
  // The line that reports a finished parse must not appear at all.
  for (const std::string& line : capture().log) EXPECT_EQ(line.find("records parsed"), std::string::npos) << line;
  EXPECT_EQ(list_row_count(page, preview), 2) << "the rows before the refused record";
  EXPECT_EQ(label(file_name), "");
  EXPECT_EQ(label(record_counter), "(0 records parsed)");
  press_upload();
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: No records parsed; nothing to do"});
  EXPECT_TRUE(requests(0, kWriteHalf).empty());
}

// The digits fill seven bytes, two to a byte, so 14 is the most a price can have and the first
// case has 15. The blank before the sign in the fourth case must come through to the message
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Fields, ImportRefusedNumber,
    ::testing::Values(RefusedNumber{"123456789012345", "123456789012345", "more than 14 digits"},
                      RefusedNumber{"1e308", "1e308", "an exponent"}, RefusedNumber{"2.5E-3", "2.5E-3", "an exponent"},
                      RefusedNumber{" -5-", " -5-", "a second sign"},
                      RefusedNumber{"777777777777777777777777777777777777777777777777777777777777",
                                    "77777777777777777777777777777777777777777777777...", "more than 14 digits"}));

TEST_F(ImportPage, DecimalCommasAreToldOnceTheFileIsRead) {
  // In record 1 the 1,500 has three digits after its comma and passes as thousands, so the first
  // suspect field is the 1,50 in record 2.
  const std::string path =
      write("commas.csv", "Code;Price-1;Price-2;Discount\r\n1;2.50;1,500;0\r\n2;1,50;3.00;12,50\r\n3;7,25;1,5;\r\n");
  parse(path, kSemicolon);
  const std::string warning =
      "WARNING! Prices in the import file look like decimal commas (3 fields), but ',' is read as a thousands "
      "separator: record 2, column Price-1 holds [1,50], which will be stored as 150. Write decimals with '.' and "
      "choose the file again before pressing UPDATE.";
  // After the parse's own line, box then line, and before the page tells the parse is done.
  const int parsed = capture().event_index("log: -- [Items database]: 3 records parsed from file [" + path + "]");
  const int box = capture().event_index("info: " + warning);
  const int line = capture().event_index("log: " + warning);
  const int done = capture().event_index(std::string("info: ") + kParsed);
  ASSERT_GE(parsed, 0);
  EXPECT_LT(parsed, box);
  EXPECT_LT(box, line);
  EXPECT_LT(line, done);
  EXPECT_EQ(capture().boxes.size(), 2u);
  EXPECT_EQ(row(1)[4], "1,50") << "the preview shows the text as typed";
  EXPECT_EQ(label(file_name), "commas.csv");
  EXPECT_EQ(label(record_counter), "(3 records parsed)");

  // The records are staged all the same, with the values the warning named.
  press_upload();
  ASSERT_EQ(capture().boxes, std::vector<std::string>{"info: Database successfully imported to device."});
  std::vector<uint8_t> b = sim().block(0, cat.db[8].base);
  // Without its comma 1,50 is stored as the digits 150 with no decimals. This is what the warning
  // announced.
  const uint8_t stored[8] = {0, 0, 0, 0, 0, 0x01, 0x50, 0x00};
  EXPECT_EQ(memcmp(&b[140 + 48], stored, 8), 0);

  // Prices written with '.' and thousands written with ',' are no decimal commas.
  parse(write("points.csv", "Code;Price-1;Price-2\r\n1;1,250.50;1,500\r\n"), kSemicolon);
  EXPECT_EQ(capture().boxes, std::vector<std::string>{std::string("info: ") + kParsed});
}

TEST_F(ImportPage, AQuotedFieldOverLinesIsOneFieldOfOneRecord) {
  // The first record has two line breaks inside its quotes and must become one row with two blanks
  // in their place. The second has a stray quote, which swallows the separator behind it.
  const std::string path = write("lines.csv",
                                 "Code;Description;Price-1\r\n1;\"Cola\r\n\r\nlarge\";2.50\r\n"
                                 "2;12\" pizza;3.00\r\n3;Tea;1.00\r\n");
  parse(path, kAutoDetect);
  ASSERT_EQ(list_row_count(page, preview), 3);
  EXPECT_EQ(label(record_counter), "(3 records parsed)");
  EXPECT_EQ(row(0)[1], "Cola  large") << "each line break one blank";
  EXPECT_EQ(row(0)[4], "2.50");
  // A quote inside a field quotes the rest of its own line only, as before.
  EXPECT_EQ(row(1)[1], "12 pizza;3.00");
  // The stray quote of the row before must not reach over the end of its line, or this record
  // would be lost in it.
  EXPECT_EQ(row(2)[0], "3");
  press_upload();
  ASSERT_EQ(capture().boxes, std::vector<std::string>{"info: Database successfully imported to device."});
  std::vector<uint8_t> b = sim().block(0, cat.db[8].base);
  // Eleven characters and the closing NUL, so the two blanks are stored as the preview shows them.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[14]), 12), std::string("Cola  large\0", 12));
}

struct UploadCase {
  int records;
  // Records go three to a block and map bits 4096 to a block, both rounded up: 7 records need 3
  // record blocks and 1 map block.
  uint32_t record_blocks, map_blocks;
};

class ImportUpload : public ImportPage, public ::testing::WithParamInterface<UploadCase> {};

// Checks the order of an upload as well as its content: first the records, then the usage map,
// then the statistics, and the mount once everything is written.
TEST_P(ImportUpload, WritesRecordsMapAndStatisticsThenMounts) {
  const UploadCase& c = GetParam();
  parse(write("items.csv", items(c.records)));
  ASSERT_EQ(list_row_count(page, preview), c.records);
  // Leftovers of an earlier, larger database must not look used afterwards.
  sim().set_block(0, map_block(), std::vector<uint8_t>(512, 0xFF));
  // The statistics take one block for each item, counted on from here.
  const uint32_t stats = cat.db[1].statmapbase;
  // Filled with a value other than zero, so that zeros found here afterwards prove the block was
  // cleared.
  sim().set_block(0, stats, std::vector<uint8_t>(512, 0x33));
  const int mounts = sim().actions(0).mount_databases;
  press_upload();

  EXPECT_EQ(capture().boxes, std::vector<std::string>{"info: Database successfully imported to device."});
  EXPECT_TRUE(capture().logged("Updating " + std::to_string(c.records) + " items (" +
                               std::to_string(c.record_blocks) + " blocks)"));
  EXPECT_TRUE(capture().logged("Clearing imported items statistics.."));
  std::vector<uint32_t> expected;
  for (uint32_t k = 0; k < c.record_blocks; ++k) expected.push_back(cat.db[8].base + k);
  for (uint32_t k = 0; k < c.map_blocks; ++k) expected.push_back(map_block() + k);
  for (int i = 0; i < c.records; ++i) expected.push_back(stats + uint32_t(i));
  // An exact comparison, so an extra block, a missing one or a changed order fails.
  EXPECT_EQ(written(), expected);
  EXPECT_EQ(sim().actions(0).mount_databases, mounts + 1);

  // The last record sits at its slot of the last block, the rest of the block is zero.
  const int last = c.records - 1;
  // With 7 records the last has index 6, which puts it in block 6 / 3 = 2 at slot 0.
  std::vector<uint8_t> b = sim().block(0, cat.db[8].base + uint32_t(last / 3));
  const size_t at = size_t(last % 3) * 140;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[at])), std::to_string(c.records));
  // Unused slots and the 92 bytes behind the third slot must be zero, not whatever the device or
  // an earlier block held.
  for (size_t k = at + 140; k < 512; ++k) ASSERT_EQ(b[k], 0) << "byte " << k;
  std::vector<uint8_t> map = sim().block(0, map_block());
  // Bits are set from the lowest up, one for each record: 4 records give 0x0F, and 8 or more fill
  // the byte.
  EXPECT_EQ(map[0], c.records >= 8 ? 0xFF : (1u << c.records) - 1);
  if (c.records == 1) {
    for (size_t k = 1; k < 512; ++k) ASSERT_EQ(map[k], 0) << "map byte " << k;
  }
  std::vector<uint8_t> last_map = sim().block(0, map_block() + c.map_blocks - 1);
  // How many records the last map block covers. For 4097 this is 1, so byte 0 must be 0xFF >> 7 =
  // 0x01. For 4096 it is 4096, so byte 511 must be 0xFF.
  const int bits_in_last = c.records - int(c.map_blocks - 1) * 4096;
  EXPECT_EQ(last_map[(bits_in_last - 1) / 8], 0xFFu >> (7 - (bits_in_last - 1) % 8));
  EXPECT_EQ(sim().block(0, stats), std::vector<uint8_t>(512, 0));
  EXPECT_TRUE(ctl_enabled(page, upload));
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));
}

// Counts around the block borders: 3 fills a record block and 4 opens the next, 4096 fills a map
// block and 4097 opens a second one. The last two need the same number of record blocks.
INSTANTIATE_TEST_SUITE_P(Counts, ImportUpload,
                         ::testing::Values(UploadCase{1, 1, 1}, UploadCase{3, 1, 1}, UploadCase{4, 2, 1}, UploadCase{7, 3, 1},
                                           UploadCase{4096, 1366, 1}, UploadCase{4097, 1366, 2}));

TEST_F(ImportPage, ClearedStatisticsBoxWritesNoStatistics) {
  parse(write("items.csv", items(4)));
  ASSERT_TRUE(ui_user_click(page, clear_stats));
  ASSERT_FALSE(ctl_checked(page, clear_stats));
  press_upload();
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"info: Database successfully imported to device."});
  EXPECT_FALSE(capture().logged("Clearing imported items statistics.."));
  // Four records take two blocks, and the map one. Nothing may follow them.
  EXPECT_EQ(written(), (std::vector<uint32_t>{cat.db[8].base, cat.db[8].base + 1, map_block()}));
  // The same parse uploads again, this time with the statistics.
  ASSERT_TRUE(ui_user_click(page, clear_stats));
  press_upload();
  // The same three blocks, and then one statistics block for each of the four items.
  EXPECT_EQ(written().size(), 3u + 4u);
}

// Greek descriptions reach the device in its own code page, whether the file was saved in it
// or as UTF-8 (as spreadsheets and the export write it); the preview shows them as read.
TEST_F(ImportPage, GreekTextsReachTheDeviceInItsCodePage) {
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"Windows-1253 file", fixture("items_cp1253.csv")},
      {"UTF-8 file", write("greek_utf8.csv", "Code,Description,Price-1\r\n1,Καφές φρέντο,2.50\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files use commas. The check after the upload expects the same bytes from either, so the
    // texts must be converted from the encoding in which each was saved.
    parse(c.file, kComma);
    press_upload();
    ASSERT_EQ(capture().boxes, std::vector<std::string>{"info: Database successfully imported to device."});
    std::vector<uint8_t> b = sim().block(0, cat.db[8].base);
    // The description starts at byte 14 of the record and is read up to its closing NUL, so
    // leftovers of a longer text would fail the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[14])), "\xCA\xE1\xF6\xDD\xF2 \xF6\xF1\xDD\xED\xF4\xEF");
    EXPECT_EQ(row(0)[1], "Καφές φρέντο");
  }
}

// What the device's catalogue or its replies refuse, and what reaches it before that.
struct RefusalCase {
  const char* what;
  // A negative offset or command means that part of the case is not used.
  int field_offset, field_width;  // ITM DB field changed in the catalogue (-1: none)
  uint32_t value;
  int fault_command, fault_skip;  // device stops answering this command after skip requests
  const char* text;
  // Counts half-block requests, so two for each block.
  size_t writes_before;           // write requests answered before the one that fails
  // Whether the upload got far enough to announce the clearing of the statistics.
  bool stats_logged;
};

class ImportRefusal : public ImportPage, public ::testing::WithParamInterface<RefusalCase> {};

// After each refusal or failure the page must be usable again, and the parsed records must still
// be there for a second try.
TEST_P(ImportRefusal, ReportedAndThePageStaysUsable) {
  const RefusalCase& c = GetParam();
  parse(write("items.csv", items(7)));
  ASSERT_EQ(list_row_count(page, preview), 7);
  // Changed after the parse, so the upload must check the catalogue the device gives at that
  // moment, not one read earlier.
  if (c.field_offset >= 0) set_items_field(c.field_offset, c.field_width, c.value);
  if (c.fault_command >= 0) {
    kavrosim::Fault f;
    f.command = c.fault_command;
    f.skip = c.fault_skip;
    sim().add_fault(0, f);
  }
  const int mounts = sim().actions(0).mount_databases;
  press_upload();
  ASSERT_EQ(capture().boxes, std::vector<std::string>{std::string("error: ") + c.text}) << c.what;
  EXPECT_TRUE(capture().logged(c.text));
  // The unanswered write goes out once a try: its first and one more for each retry line.
  const size_t tries = static_cast<size_t>(capture().count_log("mp_request(127.0.0.1): timeout, retying")) + 1;
  // Only when the silent command is the write do its repeated tries add to the count. In the other
  // cases it must equal the writes that were answered.
  EXPECT_EQ(requests(0, kWriteHalf).size(), c.writes_before + (c.fault_command == kWriteHalf ? tries : 0)) << c.what;
  EXPECT_EQ(capture().logged("Clearing imported items statistics.."), c.stats_logged);
  // The databases must not be mounted after a failure. A mount request that gets no answer does
  // not raise the simulator's count either.
  EXPECT_EQ(sim().actions(0).mount_databases, mounts);
  for (int id : {file_name, choose_file, database, preview, ImportId::upload}) EXPECT_TRUE(ctl_enabled(page, id)) << id;
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));

  // Once the device is itself again the same records upload.
  sim().clear_faults(0);
  sim().set_catalogue(0, catalogue0);
  // The file is not chosen again: the failure has left its records staged.
  press_upload();
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"info: Database successfully imported to device."});
}

// Seven records take 3 record blocks and 1 map block, so 8 half-block writes, and their statistics
// 7 blocks, so 14 more. A device silent after 3 writes therefore fails in the records, after 6 at
// the start of the map, and after 10 in the second statistics block. All 22 are done before the
// mount.
INSTANTIATE_TEST_SUITE_P(
    Device, ImportRefusal,
    ::testing::Values(
        RefusalCase{"no catalogue", -1, 0, 0, kDatabaseInfo, 0, "Error retrieving database usage", 0, false},
        RefusalCase{"record size 128", kDbRecSize, 2, 128, -1, 0, "Record size is not the same in device; Cannot update",
                    0, false},
        RefusalCase{"room for 6", kDbMaxRecs, 2, 6, -1, 0,
                    "Too many records for the items database in device (7 records, room for 6); Cannot update", 0,
                    false},
        RefusalCase{"stops in the records", -1, 0, 0, kWriteHalf, 3,
                    "Failed writting database to device. A database reset is required.", 3, false},
        RefusalCase{"stops in the map", -1, 0, 0, kWriteHalf, 6,
                    "Failed writting database to device. A database reset is required.", 6, false},
        RefusalCase{"stops in the statistics", -1, 0, 0, kWriteHalf, 10, "Failed clearing import items statistics",
                    10, true},
        RefusalCase{"no mount", -1, 0, 0, kMount, 0, "Error mounting new databases", 8 + 14, true}));

// ---- the export -----------------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

// Reads in binary, so the byte order mark and the '\r' at the line ends can be compared.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr const char* kCsvHeader =
    "Code;Description;Dept;Group;Price-1;Price-2;Price-3;Price-4;Max price;Stock Warn;Image;Promo;Donut QTY;"
    "Disc.Type;Discount;Avg.Pur.Price;Fixed Cost;Order;Recipe;KPrinter";
// The pack quantity has no column in the file, so an import fills in its default of 0.00. Every
// demo record is affected, and the message quotes the first.
constexpr const char* kDemoWarning =
    "WARNING! An import of this file will not give back 24 of its 24 records as they are; the first is record 1, "
    "whose _packqty 1.000 is not in the file and would become 0.00.";

// Each test exports a demo terminal of its own, as it comes: the other tests import into theirs.
class ItemsExport : public ImportPage {
 protected:
  // A second simulator, owned by the test. The helpers of this class ask it directly and not
  // through sim(), because it is the terminal that the page talks to here.
  std::unique_ptr<kavrosim::Simulator> demo;
  Catalogue dcat{};

  // The base opens the page first, and the program is then pointed at the new simulator's ports.
  // Block numbers for the demo terminal come from dcat, which is parsed from its own catalogue.
  void SetUp() override {
    ImportPage::SetUp();
    uint16_t local = 0, device = 0;
    demo = start_sim_on_free_pair(kavrosim::Options{}, 39904, &local, &device);
    ASSERT_NE(demo, nullptr);
    use_simulator(local, device, 0.05);
    const Bytes c = demo->catalogue(0);
    ASSERT_TRUE(catalogue_parse(c.data(), c.size(), &dcat));
    // The row counts, block counts and messages expected below are all built on these 24 records.
    ASSERT_EQ(dcat.db[8].usedrecs, 24);
  }
  void TearDown() override {
    // The test's own simulator goes before the base puts back the shared one's catalogue and
    // removes the folder.
    demo.reset();
    ImportPage::TearDown();
  }

  std::string export_to(const std::string& name) {
    const std::string path = dir + "/" + name;
    capture().clear();
    capture().answers.push_back(path);
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT, which
    // returns without one.
    EXPECT_TRUE(ui_user_click(page, export_csv));
    return path;
  }
  // Clears the statistics box only if it is still set, since a second call would otherwise set it
  // again. An exported file must parse without a warning, so exactly one box is expected.
  void upload_keeping_statistics(const std::string& path) {
    if (ctl_checked(page, clear_stats)) {
      ASSERT_TRUE(ui_user_click(page, clear_stats));
    }
    parse(path, kAutoDetect);
    ASSERT_EQ(capture().boxes, std::vector<std::string>{std::string("info: ") + kParsed});
    demo->clear_requests(0);
    capture().clear();
    ASSERT_TRUE(ui_user_click(page, upload));
    ASSERT_EQ(capture().boxes, std::vector<std::string>{"info: Database successfully imported to device."});
  }
  Bytes blocks(uint32_t first, uint32_t count) {
    Bytes out;
    for (uint32_t k = 0; k < count; ++k) {
      const Bytes b = demo->block(0, first + k);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
  // Eight blocks hold the 24 records, three to a block.
  Bytes record_blocks() { return blocks(dcat.db[8].base, 8); }
  Bytes map_blocks() { return blocks(dcat.mapbase + 80, dcat.db[8].mapblocks); }
  // Does for the demo terminal what written() does for the shared one. The requests come
  // unfiltered here, so the command in byte 1 is checked as well.
  std::vector<uint32_t> written_blocks() {
    std::vector<uint32_t> out;
    for (const auto& r : demo->requests(0))
      if (r.bytes.size() >= 7 && r.bytes[1] == kWriteHalf && r.bytes[6] == 0)
        out.push_back(r.bytes[2] | r.bytes[3] << 8 | r.bytes[4] << 16 | uint32_t(r.bytes[5]) << 24);
    return out;
  }
};

TEST_F(ItemsExport, ARoundTripGivesTheSameFileAndTheSameRecords) {
  // Kept from before the import, so that the blocks can be compared byte by byte afterwards.
  const Bytes records0 = record_blocks(), map0 = map_blocks();
  const std::string first = export_to("first.csv");
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"info: Items database exported to [" + first +
                                                      "]: 24 records. 24 of them will not come back as they are from "
                                                      "an import of this file (see the log)."});
  EXPECT_TRUE(capture().logged(kDemoWarning));
  const std::string csv = read_file(first);
  // The lines end in "\r\n" and are split at '\n', so each keeps its '\r', and the end of the file
  // gives one empty piece more.
  const std::vector<std::string> lines = split(csv, '\n');
  ASSERT_EQ(lines.size(), 26u) << "header, 24 records and the end of the last line";
  EXPECT_EQ(lines[0], std::string(kBom) + kCsvHeader + "\r");
  EXPECT_EQ(lines[1], "1001;Espresso;1;1;1.80;2.10;0.00;0.00;0.00;0.00;1;0;0;0;0.00;0.63;0.00;10;0;0\r");
  EXPECT_EQ(lines[3], "1003;Cappuccino;1;1;2.90;3.20;0.00;0.00;0.00;0.00;3;0;0;0;0.00;1.01;0.00;30;1;0\r");
  EXPECT_EQ(lines[16], "1016;Club Sandwich;4;6;7.90;8.20;0.00;0.00;0.00;10.00;16;0;0;0;0.00;2.76;0.00;160;0;1\r");

  upload_keeping_statistics(first);
  std::vector<uint32_t> rewritten;
  for (uint32_t k = 0; k < 8; ++k) rewritten.push_back(dcat.db[8].base + k);
  // The 24 bits of the map fit in its first block, so the other map blocks are not written.
  rewritten.push_back(dcat.mapbase + 80);
  EXPECT_EQ(written_blocks(), rewritten) << "records and usage map, no statistics";

  // The import has set the pack quantity to the value the file implies, so the second export finds
  // nothing to warn about and its message is shorter.
  const std::string second = export_to("second.csv");
  EXPECT_EQ(read_file(second), csv);
  EXPECT_EQ(capture().boxes,
            std::vector<std::string>{"info: Items database exported to [" + second + "]: 24 records."});

  // Every byte as before but the pack quantity, which the file has no column for.
  const Bytes records1 = record_blocks();
  // The price format for 0.00: no digits set, and two decimals in the last byte.
  const uint8_t import_default[8] = {0, 0, 0, 0, 0, 0, 0, 0x02};
  for (size_t k = 0; k < records0.size(); ++k) {
    // slot is the place within the block and at the place within the record. Byte 608 has slot 96
    // and at 96: the first pack quantity byte of the first record in the second block.
    const size_t slot = k % 512, at = slot % 140;
    if (slot < 420 && at >= 96 && at < 104) ASSERT_EQ(records1[k], import_default[at - 96]) << "byte " << k;
    else ASSERT_EQ(records1[k], records0[k]) << "byte " << k;
  }
  EXPECT_EQ(map_blocks(), map0);

  // Records that came from an import come back from their export byte for byte.
  upload_keeping_statistics(second);
  // The pack quantity already has its default by now, so a second round trip changes nothing at
  // all.
  EXPECT_EQ(record_blocks(), records1);
  EXPECT_EQ(map_blocks(), map0);
}

TEST_F(ItemsExport, OnlyTheRecordsTheUsageMapMarksInRecordOrder) {
  Bytes map = demo->block(0, dcat.mapbase + 80);
  map[0] &= static_cast<uint8_t>(~(1u << 5));  // record 5 (the sixth) unused
  // Byte 3, bit 6 is record 3 * 8 + 6 = 30, counted from 0.
  map[3] |= 1u << 6;                            // record 30, past the 24 used ones
  demo->set_block(0, dcat.mapbase + 80, map);
  const std::string path = export_to("holes.csv");
  const std::vector<std::string> lines = split(read_file(path), '\n');
  // The header, 23 records and the empty piece after the last line end.
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[5].substr(0, 5), "1005;");
  // The gap closes up: the line after 1005 is 1007, and no empty line stands for the unused
  // record.
  EXPECT_EQ(lines[6].substr(0, 5), "1007;");
  EXPECT_EQ(lines[23].substr(0, 5), "1024;");
  // The stray bit is counted and reported, but the record it points to is not read as an item.
  EXPECT_TRUE(capture().logged("WARNING! The usage map marks records past the 24 that the items database holds (1 of "
                               "them); they are not exported."));
  EXPECT_TRUE(capture().logged("WARNING! An import of this file will not give back 23 of its 23 records as they are; "
                               "the first is record 1, whose _packqty 1.000 is not in the file and would become "
                               "0.00."));
}

TEST_F(ItemsExport, ABackupFileGivesTheCsvOfItsTerminal) {
  const std::string from_device = read_file(export_to("device.csv"));
  const std::string kvb = dir + "/items.kvb";
  BackupRequest backup;
  backup.device = ipv4("127.0.0.1");
  backup.path = kvb.c_str();
  backup.chosen[0] = true;  // Database: Items
  // Sends the boxes and log lines of both operations to the page's window, where the capture picks
  // them up.
  WindowReport report(page);
  ASSERT_EQ(backup_run(backup, report).outcome, Outcome::done);

  // The backup did talk to the terminal. Its requests are cleared so that the check for none
  // covers the export alone.
  demo->clear_requests(0);
  capture().clear();
  const std::string path = dir + "/backup.csv";
  ExportItemsRequest request;
  request.backup = kvb.c_str();
  request.path = path.c_str();
  ExportItemsResult result = export_items_run(request, report);
  EXPECT_EQ(result.outcome, Outcome::done);
  EXPECT_EQ(result.records, 24u);
  EXPECT_EQ(result.not_exact, 24u);
  // The same bytes as the export straight from the terminal, so both sources must give equal
  // records and equal formatting.
  EXPECT_EQ(read_file(path), from_device);
  EXPECT_TRUE(demo->requests(0).empty()) << "a backup file is exported without the terminal";
  EXPECT_TRUE(capture().logged("Exporting items database from backup file [" + kvb +
                               "] (8 record blocks, 3 usage map blocks)"));
  EXPECT_EQ(capture().boxes.back(), "info: Items database exported to [" + path +
                                        "]: 24 records. 24 of them will not come back as they are from an import of "
                                        "this file (see the log).");

  // The same lines to an open file, as the command line writes to its standard output.
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  // Without a path the lines go to the open stream instead. The stream stays open after the run,
  // and the test rewinds and closes it itself.
  request.path = nullptr;
  request.out = out;
  request.byte_order_mark = false;
  EXPECT_EQ(export_items_run(request, report).outcome, Outcome::done);
  // Needed before reading what was just written: it flushes the stream and moves back to the
  // start.
  rewind(out);
  std::string written;
  // c is an int so that EOF stays distinct from a byte of 0xFF.
  for (int c; (c = fgetc(out)) != EOF;) written += static_cast<char>(c);
  fclose(out);
  // Skips the three bytes of the byte order mark, which this run was told to leave out.
  EXPECT_EQ(written, from_device.substr(3));

  // A backup without the items database has nothing to export.
  const std::string groups = dir + "/groups.kvb";
  backup.path = groups.c_str();
  backup.chosen[0] = false;
  backup.chosen[1] = true;
  ASSERT_EQ(backup_run(backup, report).outcome, Outcome::done);
  capture().clear();
  // Starts from the defaults again, so the closed stream and the switched-off byte order mark of
  // the run before are not used.
  request = ExportItemsRequest{};
  request.backup = groups.c_str();
  const std::string none = dir + "/none.csv";
  request.path = none.c_str();
  EXPECT_EQ(export_items_run(request, report).outcome, Outcome::failed);
  EXPECT_EQ(capture().boxes,
            std::vector<std::string>{"error: The backup file [" + groups + "] holds no items database"});
  // The failure must come before the output file is created.
  EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(ItemsExport, TheButtonAsksForAFileAndBeforeReplacingOne) {
  capture().clear();
  capture().answers.push_back("cancel");
  ASSERT_TRUE(ui_user_click(page, export_csv));
  // The whole list of events is compared, so a cancelled picker may not be followed by a box or a
  // log line.
  EXPECT_EQ(capture().events, std::vector<std::string>{"pick: Export items database to CSV file..: cancel"});
  EXPECT_EQ(capture().pick_labels, std::vector<std::string>{"csv files"});
  EXPECT_TRUE(demo->requests(0).empty());

  const std::string path = write("items.csv", "old");
  const std::string ask = "ask: The file " + path + " already exists. Replace it?";
  capture().clear();
  capture().answers.push_back(path);
  capture().question_answers.push_back(false);
  ASSERT_TRUE(ui_user_click(page, export_csv));
  // Answering no ends it there: the file keeps its content and the terminal is not asked for
  // anything.
  EXPECT_EQ(capture().events,
            (std::vector<std::string>{"pick: Export items database to CSV file..: " + path, ask, "answer: no"}));
  EXPECT_EQ(read_file(path), "old");
  EXPECT_TRUE(demo->requests(0).empty());
  EXPECT_TRUE(ctl_enabled(page, export_csv));

  // Yes: the busy box over a page that takes no second start, then the result.
  capture().clear();
  capture().answers.push_back(path);
  capture().question_answers.push_back(true);
  bool disabled_while_running = false;
  // Runs in the middle of the export, when this line is logged, which is the one moment at which
  // the test can see the controls disabled.
  capture().on_log = [&](const std::string& text) {
    if (text.rfind("Exporting items database (", 0) == 0)
      disabled_while_running = !ctl_enabled(page, export_csv) && !ctl_enabled(page, upload) &&
                               !ctl_enabled(page, choose_file) && !ctl_enabled(main_window(), MainId::tool_list);
  };
  ASSERT_TRUE(ui_user_click(page, export_csv));
  // The callback refers to a local variable of this test, so it is taken out as soon as the export
  // is over.
  capture().on_log = nullptr;
  EXPECT_TRUE(disabled_while_running);
  const std::string result = "Items database exported to [" + path +
                             "]: 24 records. 24 of them will not come back as they are from an import of this file "
                             "(see the log).";
  const std::vector<std::string> in_order = {ask,
                                             "answer: yes",
                                             "busy0: Exporting items database. Please wait..",
                                             "busy1: Retrieving database usage",
                                             "log: Exporting items database (8 record blocks, 3 usage map blocks)",
                                             "busy1: Reading items database",
                                             "busy: hide",
                                             std::string("log: ") + kDemoWarning,
                                             "info: " + result,
                                             "log: " + result};
  // Starts below the first possible position. Each event must come after the one before it, while
  // other events may lie between them.
  int at = -1;
  for (const std::string& e : in_order) {
    const int next = capture().event_index(e);
    EXPECT_GT(next, at) << e;
    at = next;
  }
  // Three bytes of byte order mark and the five of "Code;", which shows that the old content was
  // replaced.
  EXPECT_EQ(read_file(path).substr(0, 8), std::string(kBom) + "Code;");
  EXPECT_TRUE(ctl_enabled(page, export_csv));
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));

  // A terminal that stops answering leaves the file as it was, and no file beside it.
  std::ofstream(path, std::ios::binary) << "old";
  kavrosim::Fault f;
  f.command = kReadHalf;
  // The first four half-block reads are answered, so the export fails after it has begun to
  // receive data.
  f.skip = 4;
  demo->add_fault(0, f);
  capture().clear();
  capture().answers.push_back(path);
  ASSERT_TRUE(ui_user_click(page, export_csv));
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{ask, "error: Failed reading items database from device"}));
  EXPECT_TRUE(capture().logged("Failed reading items database from device"));
  EXPECT_EQ(read_file(path), "old");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The failed export may leave nothing behind in the folder, such as a partly written file under
  // another name.
  EXPECT_EQ(names, std::vector<std::string>{"items.csv"});
  EXPECT_TRUE(ctl_enabled(page, export_csv));
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));
}

}  // namespace
