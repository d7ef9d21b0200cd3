// The Database imports page against a simulated terminal: files written by Python's csv
// module shown in the preview, the parse's failures and limits, and the upload of the
// records, their usage map and cleared statistics, with a device that refuses or stops.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/catalogue.h"
#include "pages/page_world.h"
#include "platform/ui/ui.h"
#include "resources/import_ids.h"
#include "resources/kavrotool_ids.h"
#include "shell/shell.h"

namespace {

using namespace ImportId;

constexpr int kImportPage = 6;
constexpr int kWriteHalf = 0x44, kMount = 0x4F, kDatabaseInfo = 0x47;
constexpr int kAutoDetect = 0, kComma = 1, kSemicolon = 2;
constexpr const char* kHeader = "Code;Description;Price-1;Dept;Disc.Type\r\n";

std::string fixture(const char* name) { return std::string(KAVRO_FIXTURES) + "/csv/" + name; }

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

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
    catalogue0 = sim().catalogue(0);
    ASSERT_TRUE(catalogue_parse(catalogue0.data(), catalogue0.size(), &cat));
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
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Items lines "code;description;price;dept;discount type" numbered from 1.
  std::string items(int count) {
    std::string s = kHeader;
    char line[96];
    for (int i = 1; i <= count; ++i) {
      snprintf(line, sizeof line, "%d;\"Item %d; big\";%d.%02d;%d;%d\r\n", i, i, i % 1000, i % 100, i % 9 + 1, i % 5);
      s += line;
    }
    return s;
  }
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
  void press_upload() {
    sim().clear_requests(0);
    capture().clear();
    ASSERT_TRUE(ui_user_click(page, upload));
  }
  // Block numbers of the write requests, in the order sent (each block once per half).
  std::vector<uint32_t> written() {
    std::vector<uint32_t> out;
    for (const auto& r : requests(0, kWriteHalf))
      if (r.size() >= 7 && r[6] == 0) out.push_back(r[2] | r[3] << 8 | r[4] << 16 | uint32_t(r[5]) << 24);
    return out;
  }
  void set_items_field(int offset, int width, uint32_t value) {
    std::vector<uint8_t> c = sim().catalogue(0);
    for (int k = 0; k < width; ++k) c[kDatabaseRecordsOffset + 8 * kDatabaseRecordSize + offset + k] = uint8_t(value >> 8 * k);
    sim().set_catalogue(0, c);
  }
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
  ui_dump(page, [](const char* line, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }, &shown);
  for (const char* t : titles) {
    bool found = false;
    for (const std::string& l : shown) found = found || l == std::string("col: ") + t;
    EXPECT_TRUE(found) << t;
  }
}

// Files as Python's csv module writes them, with the preview rows they must give.
struct FixtureCase {
  const char* file;
  int choice;
};

class ImportFixture : public ImportPage, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(ImportFixture, PreviewShowsEveryFieldAsWritten) {
  const std::string path = fixture(GetParam().file);
  parse(path, GetParam().choice);
  const std::vector<std::string> want = lines_of(path + ".rows");
  ASSERT_EQ(list_row_count(page, preview), static_cast<int>(want.size()));
  for (size_t r = 0; r < want.size(); ++r) EXPECT_EQ(row(int(r)), split(want[r], '\t')) << "row " << r;
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"info: Import file parsed, check preview and then press the "
                                                      "UPDATE button to proceed with record upload"});
  EXPECT_TRUE(capture().logged("-- [Items database]: " + std::to_string(want.size()) + " records parsed from file [" +
                               path + "]"));
  EXPECT_EQ(label(file_name), GetParam().file);
  EXPECT_EQ(label(record_counter), "(" + std::to_string(want.size()) + " records parsed)");
}

INSTANTIATE_TEST_SUITE_P(Python, ImportFixture,
                         ::testing::Values(FixtureCase{"items_comma.csv", kAutoDetect},
                                           FixtureCase{"items_semicolon.csv", kAutoDetect},
                                           FixtureCase{"items_semicolon.csv", kSemicolon},
                                           FixtureCase{"items_quote_all.csv", kSemicolon},
                                           FixtureCase{"items_cp1253.csv", kComma}));

constexpr char kJpeg[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\n\x00\x43\x00\x08\x06\x06";

struct FailCase {
  const char* name;
  bool exists;
  std::string content;
  int choice;
  const char* text;     // %s: the path
};

class ImportFailure : public ImportPage, public ::testing::WithParamInterface<FailCase> {};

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
  EXPECT_EQ(label(file_name), "good.csv") << "only a parse that found records names its file";
  press_upload();
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: No records parsed; nothing to do"});
  EXPECT_TRUE(requests(0, kWriteHalf).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportFailure,
    ::testing::Values(
        FailCase{"missing", false, "", kAutoDetect, "ERROR: could not open import file [%s]"},
        FailCase{"empty", true, "", kAutoDetect, "ERROR: failed reading import file [%s]"},
        FailCase{"no_commas_no_stops", true, "Code;Description;Price-1\n1;Cola;2.50\n", kAutoDetect,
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

TEST_F(ImportPage, TheSameFileReadsWithTheSeparatorChosen) {
  const std::string path = write("semis.csv", "Code;Description;Price-1\n7;Cola, large;2,50\n");
  parse(path, kAutoDetect);
  EXPECT_EQ(list_row_count(page, preview), 0);
  parse(path, kSemicolon);
  ASSERT_EQ(list_row_count(page, preview), 1);
  EXPECT_EQ(row(0)[0], "7");
  EXPECT_EQ(row(0)[1], "Cola, large");
  EXPECT_EQ(row(0)[4], "2,50");
}

TEST_F(ImportPage, LinesSkippedFieldsDefaultedHeadersInAnyCase) {
  const std::string path = write("mixed.csv",
                                 "\xEF\xBB\xBF" "CODE;price-1;_flags;dept;Description;Description\r\n"
                                 "A1;1,250.5;99;3;first;second\r\n"
                                 "\r\n   \r\nx\r\n"
                                 "A2;;;;\"a\"\"b\"\r\n"
                                 "A33\r\n");
  parse(path, kSemicolon);
  ASSERT_EQ(list_row_count(page, preview), 3);
  EXPECT_EQ(row(0), (std::vector<std::string>{"A1", "first", "3", "0", "1,250.5", "0.00", "0.00", "0.00", "0.00",
                                               "0.00", "0", "0", "0", "0", "0.00", "0.00", "0.00", "0", "0", "0"}));
  EXPECT_EQ(row(1)[1], "a\"b");
  EXPECT_EQ(row(1)[2], "0");
  EXPECT_EQ(row(1)[4], "0.00");
  EXPECT_EQ(row(2)[1], "Item");

  press_upload();
  ASSERT_EQ(capture().boxes, std::vector<std::string>{"info: Database successfully imported to device."});
  std::vector<uint8_t> b = sim().block(0, cat.db[8].base);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[0]), 3), std::string("A1\0", 3));
  EXPECT_EQ(b[35], 2);                                    // Dept 3
  EXPECT_EQ(b[36] | b[37] << 8, 11) << "_flags is recognised yet keeps its default";
  const uint8_t price[8] = {0, 0, 0, 0, 0x01, 0x25, 0x05, 0x01};
  EXPECT_EQ(memcmp(&b[48], price, 8), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[140 + 14]), 4), std::string("a\"b\0", 4));
  EXPECT_EQ(b[140 + 35], 0xFF);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[280 + 14]), 5), std::string("Item\0", 5));
}

TEST_F(ImportPage, ALineLongerThanTheReaderTakesIsCutNotSplit) {
  const std::string path = write("long.csv", "Code;Description;Order\r\nL1;" + std::string(5000, 'd') +
                                                 ";9\r\nL2;short;3\r\n");
  parse(path, kSemicolon);
  ASSERT_EQ(list_row_count(page, preview), 2);
  EXPECT_EQ(row(0)[0], "L1");
  EXPECT_EQ(row(0)[1], std::string(3999 - 3, 'd'));
  EXPECT_EQ(row(0)[17], "0") << "the Order field lay past the part of the line kept";
  EXPECT_EQ(row(1)[0], "L2");
  EXPECT_EQ(row(1)[17], "3");
}

TEST_F(ImportPage, TenThousandRecordsParseOneMoreIsRefused) {
  parse(write("10000.csv", items(10000)));
  EXPECT_EQ(list_row_count(page, preview), 10000);
  EXPECT_EQ(label(record_counter), "(10000 records parsed)");
  EXPECT_EQ(row(9999)[1], "Item 10000; big");

  parse(write("10001.csv", items(10001)));
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: ERROR: Too many records in import file. Aborted"});
  EXPECT_EQ(list_row_count(page, preview), 10001) << "the preview keeps the rows read";
  EXPECT_EQ(label(record_counter), "(10000 records parsed)");
  press_upload();
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"error: No records parsed; nothing to do"});
}

struct UploadCase {
  int records;
  uint32_t record_blocks, map_blocks;
};

class ImportUpload : public ImportPage, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(ImportUpload, WritesRecordsMapAndStatisticsThenMounts) {
  const UploadCase& c = GetParam();
  parse(write("items.csv", items(c.records)));
  ASSERT_EQ(list_row_count(page, preview), c.records);
  // Leftovers of an earlier, larger database must not look used afterwards.
  sim().set_block(0, map_block(), std::vector<uint8_t>(512, 0xFF));
  const uint32_t stats = cat.db[1].statmapbase;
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
  EXPECT_EQ(written(), expected);
  EXPECT_EQ(sim().actions(0).mount_databases, mounts + 1);

  // The last record sits at its slot of the last block, the rest of the block is zero.
  const int last = c.records - 1;
  std::vector<uint8_t> b = sim().block(0, cat.db[8].base + uint32_t(last / 3));
  const size_t at = size_t(last % 3) * 140;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[at])), std::to_string(c.records));
  for (size_t k = at + 140; k < 512; ++k) ASSERT_EQ(b[k], 0) << "byte " << k;
  std::vector<uint8_t> map = sim().block(0, map_block());
  EXPECT_EQ(map[0], c.records >= 8 ? 0xFF : (1u << c.records) - 1);
  if (c.records == 1) {
    for (size_t k = 1; k < 512; ++k) ASSERT_EQ(map[k], 0) << "map byte " << k;
  }
  std::vector<uint8_t> last_map = sim().block(0, map_block() + c.map_blocks - 1);
  const int bits_in_last = c.records - int(c.map_blocks - 1) * 4096;
  EXPECT_EQ(last_map[(bits_in_last - 1) / 8], 0xFFu >> (7 - (bits_in_last - 1) % 8));
  EXPECT_EQ(sim().block(0, stats), std::vector<uint8_t>(512, 0));
  EXPECT_TRUE(ctl_enabled(page, upload));
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));
}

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
  EXPECT_EQ(written(), (std::vector<uint32_t>{cat.db[8].base, cat.db[8].base + 1, map_block()}));
  // The same parse uploads again, this time with the statistics.
  ASSERT_TRUE(ui_user_click(page, clear_stats));
  press_upload();
  EXPECT_EQ(written().size(), 3u + 4u);
}

TEST_F(ImportPage, GreekBytesReachTheDeviceUnchanged) {
  parse(fixture("items_cp1253.csv"), kComma);
  press_upload();
  ASSERT_EQ(capture().boxes, std::vector<std::string>{"info: Database successfully imported to device."});
  std::vector<uint8_t> b = sim().block(0, cat.db[8].base);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[14])), "\xCA\xE1\xF6\xDD\xF2 \xF6\xF1\xDD\xED\xF4\xEF");
  EXPECT_EQ(row(0)[1], "Καφές φρέντο");
}

// What the device's catalogue or its replies refuse, and what reaches it before that.
struct RefusalCase {
  const char* what;
  int field_offset, field_width;  // ITM DB field changed in the catalogue (-1: none)
  uint32_t value;
  int fault_command, fault_skip;  // device stops answering this command after skip requests
  const char* text;
  size_t writes_before;           // write requests that reach the device
  bool stats_logged;
};

class ImportRefusal : public ImportPage, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ImportRefusal, ReportedAndThePageStaysUsable) {
  const RefusalCase& c = GetParam();
  parse(write("items.csv", items(7)));
  ASSERT_EQ(list_row_count(page, preview), 7);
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
  EXPECT_EQ(requests(0, kWriteHalf).size(), c.writes_before) << c.what;
  EXPECT_EQ(capture().logged("Clearing imported items statistics.."), c.stats_logged);
  EXPECT_EQ(sim().actions(0).mount_databases, mounts);
  for (int id : {file_name, choose_file, database, preview, ImportId::upload}) EXPECT_TRUE(ctl_enabled(page, id)) << id;
  EXPECT_TRUE(ctl_enabled(main_window(), MainId::tool_list));

  // Once the device is itself again the same records upload.
  sim().clear_faults(0);
  sim().set_catalogue(0, catalogue0);
  press_upload();
  EXPECT_EQ(capture().boxes, std::vector<std::string>{"info: Database successfully imported to device."});
}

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
                    "Failed writting database to device. A database reset is required.", 3 + 3, false},
        RefusalCase{"stops in the map", -1, 0, 0, kWriteHalf, 6,
                    "Failed writting database to device. A database reset is required.", 6 + 3, false},
        RefusalCase{"stops in the statistics", -1, 0, 0, kWriteHalf, 10, "Failed clearing import items statistics",
                    10 + 3, true},
        RefusalCase{"no mount", -1, 0, 0, kMount, 0, "Error mounting new databases", 8 + 14, true}));

}  // namespace
