// The file pickers' pattern matches names whatever the case of their letters: the pattern the
// dialog is given, as a case-sensitive matcher (a desktop's own file dialog) reads it, and the
// names the dialog itself lists in a folder.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace {

std::string any_case(const char* pattern) {
  char out[256];
  EXPECT_TRUE(ui_pattern_any_case(pattern, out, sizeof out)) << pattern;
  return out;
}

TEST(Pickers, PatternsMatchEitherCaseOfEveryLetter) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"icons*.jpg", "icons1.jpg", true},      {"icons*.jpg", "ICONS1.JPG", true},
      {"icons*.jpg", "Icons2.Jpg", true},      {"icons*.jpg", "iCoNs_big.jPG", true},
      {"icons*.jpg", "icons.jpg", true},       {"icons*.jpg", "icons1.png", false},
      {"icons*.jpg", "myicons1.jpg", false},   {"icons*.jpg", "icons1.jpg.bak", false},
      {"*.kvb", "BACKUP.KVB", true},           {"*.kvb", "shop_backup_20240101.kvb", true},
      {"*.kvb", "backup.kv", false},           {"*.csv", "Items.Csv", true},
      {"*.bin", "FW_1V2.BIN", true},           {"*.bin", "fw.bin.txt", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fnmatch(any_case(c.pattern).c_str(), c.name, 0) == 0, c.matches) << c.pattern << " " << c.name;
  EXPECT_EQ(any_case("*.kvb"), "*.[kK][vV][bB]");
  char small[8];
  EXPECT_FALSE(ui_pattern_any_case("*.kvb", small, sizeof small)) << "cut short rather than changed";
}

TEST(Pickers, TheOpenPickerListsTheIconsInEveryCase) {
  char tmpl[] = "/tmp/kavro-pickers-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  for (const char* name : {"ICONS1.JPG", "Icons2.Jpg", "icons3.jpg", "icons4.png", "other.jpg", "notes.txt"})
    std::ofstream(dir + "/" + name) << "x";
  std::filesystem::create_directory(dir + "/icons5.jpg");  // a folder is no file to pick
  std::vector<std::string> listed;
  auto keep = [](const char* name, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); };
  const bool listing = ui_picker_listing(dir.c_str(), "icons*.jpg", keep, &listed);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(listing);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"ICONS1.JPG", "Icons2.Jpg", "icons3.jpg"}));
}

}  // namespace
