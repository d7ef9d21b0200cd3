// The reporting and file services: their limits and rules, as pages rely on them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/capture.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "services/log.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/progress.h"
#include "services/text.h"
#include "faces/window/window_face.h"
#include "faces/window/busy_box.h"
#include "faces/window/pickers.h"
#include "shell/shell.h"

namespace {

constexpr int kLogWindow = MainId::log_window;
constexpr int kToolList = MainId::tool_list;

std::string last_log_row() {
  int n = list_row_count(main_window(), kLogWindow);
  return n ? list_cell(main_window(), kLogWindow, n - 1, 0) : std::string("<none>");
}

TEST(LogLine, TrimsCrLfKeepsLoneLfAndSkipsEmpty) {
  struct Case {
    const char* text;
    const char* shown;  // nullptr: no row added
    int returned;
  } cases[] = {
      {"done\r\n", "done", 6},
      {"line\n", "line\n", 5},
      {"a\rb", "a", 3},  // a carriage return in the next-to-last place ends the text
      {"", nullptr, 0},
      {"\r\n", nullptr, 2},
      {"plain", "plain", 5},
  };
  for (const Case& c : cases) {
    int before = list_row_count(main_window(), kLogWindow);
    int r = log_line("%s", c.text);
    // The return value counts the formatted text before trimming: done with CR LF returns 6 though
    // four characters are shown, and a lone CR LF returns 2 though no row is added.
    EXPECT_EQ(r, c.returned) << c.text;
    int after = list_row_count(main_window(), kLogWindow);
    if (c.shown) {
      EXPECT_EQ(after, before + 1) << c.text;
      EXPECT_EQ(last_log_row(), c.shown);
    } else {
      EXPECT_EQ(after, before) << c.text;
    }
  }
}

TEST(LogLine, KeepsAtMost4999Characters) {
  std::string big(6000, 'x');
  EXPECT_EQ(log_line("%s", big.c_str()), 4999);
  EXPECT_EQ(last_log_row().size(), 4999u);
}

// The percentage is rounded down, and a total of 0 gives 0 instead of a division by zero. The
// large rows guard the product: 25165824 * 100 is 2516582400, beyond the 2147483647 of a signed
// 32-bit value, yet the answer must be 99.
TEST(Progress, PercentWithoutOverflow) {
  struct Case {
    int32_t done, total;
    int position;
  } cases[] = {
      {5, 0, 0}, {1, 3, 33}, {2, 3, 66}, {3, 3, 100},
      {25165825, 25165825, 100}, {12582912, 25165825, 49}, {25165824, 25165825, 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_position(c.done, c.total), c.position) << c.done << "/" << c.total;
    capture().clear();
    progress(c.done, c.total);
    ASSERT_FALSE(capture().events.empty());
    EXPECT_EQ(capture().events.back(), "progress: " + std::to_string(c.position));
  }
  progress(0, 1);
}

constexpr int kList = 1200;  // the one control of this test's own dialog
const CtlDef kListControls[] = {{kList, CtlKind::list, "", 0, 0, 200, 100, 0}};
const DialogTemplate kListDialog{"TEST_LIST", nullptr, "MS Sans Serif", 10, 200, 100, kDlgPopupFrame,
                                 kListControls, 1};

void no_events(Dialog*, const Event&) {}

TEST(ListAddRow, SplitsFieldsAndStopsAtTheFirstEmptyField) {
  struct Case {
    const char* text;
    const char* cells[3];
  } cases[] = {
      {"a\t\tc", {"a", "", ""}},
      {"a\tb\tc", {"a", "b", "c"}},
      {"a\nb\tc", {"a", "", ""}},      // a line feed ends the split like the end of the text
      {"a\tb\rc", {"a", "b", ""}},
      {"\tb", {" ", "", ""}},          // an empty first field leaves the single space
      {"", {" ", "", ""}},
  };
  // The dialog is static so that a repeated run in the same process uses it again; the column
  // count below then keeps the three columns from being added twice.
  static Dialog* dlg = dialog_create_modeless(kListDialog, main_window(), no_events);
  static const char* const titles[] = {"One", "<Two", "Three"};
  static const int widths[] = {50, 60, 70};
  if (list_column_count(dlg, kList) == 0) list_set_columns(dlg, kList, titles, widths, 3, 0);
  for (const Case& c : cases) {
    list_add_row(dlg, kList, c.text, 1);
    int row = list_row_count(dlg, kList) - 1;
    // All three cells are compared, so a dropped field shows: in a, tab, tab, c the empty second
    // field ends the split and c must not turn up in column 2.
    for (int col = 0; col < 3; ++col) EXPECT_STREQ(list_cell(dlg, kList, row, col), c.cells[col]) << c.text;
  }
}

TEST(DeviceIp, ClassicAddressRules) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;  // dotted form expected on success
    const char* message;  // box and log line on failure; on success the log line, if any
  } cases[] = {
      {"", false, nullptr, "No device IP specified"},
      {"10.1", true, "10.0.0.1", nullptr},
      {"0x7f.1", true, "127.0.0.1", nullptr},
      {"010.0.0.1", true, "8.0.0.1", "Device IP 010.0.0.1 is read as 8.0.0.1: a leading 0 means octal"},
      {"127.0.0.5", true, "127.0.0.5", nullptr},
      {"3232235777", true, "192.168.1.1", nullptr},
      {"192.168.1.300", false, nullptr, "Invalid IP address specified"},
      {"255.255.255.255", false, nullptr, "Invalid IP address specified"},
      {"09.1.1.1", false, nullptr, "Invalid IP address specified"},
      {"1.2.3.4.5", false, nullptr, "Invalid IP address specified"},
      {"1..2", false, nullptr, "Invalid IP address specified"},
      {"kavro", false, nullptr, "Invalid IP address specified"},
  };
  for (const Case& c : cases) {
    ctl_set_text(main_window(), MainId::device_ip, c.text);
    capture().clear();
    bool ok = device_ip();
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      uint32_t a = device_address();
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&a);
      char dotted[16];
      snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
      EXPECT_STREQ(dotted, c.address) << c.text;
      if (c.message) EXPECT_EQ(capture().events, std::vector<std::string>{std::string("log: ") + c.message});
      else EXPECT_TRUE(capture().events.empty()) << c.text;
    } else {
      // The box comes first, the log line after it was dismissed.
      ASSERT_EQ(capture().events.size(), 2u) << c.text;
      EXPECT_EQ(capture().events[0], std::string("error: ") + c.message);
      EXPECT_EQ(capture().events[1], std::string("log: ") + c.message);
    }
  }
  ctl_set_text(main_window(), MainId::device_ip, "192.168.1.180");
}

// A zero-padded address reaches another terminal than the one meant: the log says how the
// text was read, once while the same text is used, again when another came between.
TEST(DeviceIp, AnOctalReadingIsLoggedOncePerText) {
  const auto told = [](const char* text, const char* dotted) {
    return std::string("log: Device IP ") + text + " is read as " + dotted + ": a leading 0 means octal";
  };
  // The order of the rows matters, because what was logged for one text affects the next. The
  // first text is logged once for ten calls, the second is logged although it gives the same
  // address, and the first is then logged again because another came between.
  struct Use {
    const char* text;
    int uses;  // device_ip calls in a row, by as many pages
    std::vector<std::string> events;
  } uses[] = {
      {"192.168.001.010", 10, {told("192.168.001.010", "192.168.1.8")}},
      {"192.168.1.010", 1, {told("192.168.1.010", "192.168.1.8")}},  // another text, read the same way
      {"192.168.001.010", 2, {told("192.168.001.010", "192.168.1.8")}},
      {"192.168.1.8", 3, {}},
      {"192.168.001.001", 1, {}},  // a leading 0 that changes nothing
      {"", 1, {"error: No device IP specified", "log: No device IP specified"}},
      {"192.168.001.010", 1, {told("192.168.001.010", "192.168.1.8")}},
      {"192.168.001.08", 1, {"error: Invalid IP address specified", "log: Invalid IP address specified"}},
      {"192.168.001.010 ", 1, {told("192.168.001.010", "192.168.1.8")}},  // as far as it was read
  };
  for (const Use& u : uses) {
    ctl_set_text(main_window(), MainId::device_ip, u.text);
    capture().clear();
    for (int i = 0; i < u.uses; ++i) device_ip();
    EXPECT_EQ(capture().events, u.events) << "[" << u.text << "]";
  }
  ctl_set_text(main_window(), MainId::device_ip, "192.168.1.180");
}

TEST(BusyBox, CancelledFlagLivesUntilTheNextShow) {
  busy_hide();
  busy_text(1, "step %d", 1);  // hidden: shows the box and clears the flag
  EXPECT_TRUE(dialog_visible(busy_dialog()));
  EXPECT_FALSE(busy_cancelled());
  ASSERT_TRUE(ui_user_click(busy_dialog(), BusyId::cancel));
  EXPECT_FALSE(dialog_visible(busy_dialog()));
  EXPECT_TRUE(busy_cancelled());
  busy_hide();
  EXPECT_TRUE(busy_cancelled()) << "hiding keeps the flag for the page to read";
  busy_text(0, "again");
  EXPECT_FALSE(busy_cancelled()) << "the implicit show clears it";
  char text[64];
  ctl_get_text(busy_dialog(), BusyId::line0, text, sizeof text);
  EXPECT_STREQ(text, "again");
  // The box outlives this test, so its Cancel button is switched on again and the box hidden at
  // the end.
  busy_show_cancel(false);
  EXPECT_FALSE(ui_control_usable(busy_dialog(), BusyId::cancel));
  busy_show_cancel(true);
  busy_hide();
}

TEST(Boxes, TitlesAndTextLimit) {
  capture().clear();
  std::string big(700, 'y');
  info_box(nullptr, "%s", "Done");
  error_box(nullptr, "%s", big.c_str());
  ASSERT_EQ(capture().boxes.size(), 2u);
  EXPECT_EQ(capture().boxes[0], "info: Done");
  EXPECT_EQ(capture().boxes[1], "error: " + std::string(499, 'y'));
}

TEST(PickOpenFile, FilterLabelAndAnswers) {
  capture().clear();
  // Answers are used up in order: the first pick returns the path, the second takes cancel and
  // returns null, and choose_folder finds the queue empty. The file label is made from the
  // pattern, *.csv giving csv files, and is recorded for the cancelled pick too.
  capture().answers = {"/tmp/items.csv", "cancel"};
  const char* path = pick_open_file(nullptr, "*.csv", "Select CSV file");
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "/tmp/items.csv");
  EXPECT_EQ(pick_open_file(nullptr, "*.kvb", "Select backup"), nullptr);
  EXPECT_EQ(capture().pick_labels, (std::vector<std::string>{"csv files", "kvb files"}));
  EXPECT_EQ(choose_folder(nullptr, "Select folder"), nullptr);  // nothing queued: Cancel
}

TEST(OpenWithDefault, FailureShowsTheAssociationError) {
  capture().clear();
  capture().open_result = false;
  EXPECT_FALSE(open_with_default(nullptr, "/tmp/journal.txt"));
  ASSERT_EQ(capture().boxes.size(), 1u);
  EXPECT_EQ(capture().boxes[0], "error: Error: Could not use default association\r\nFile is [/tmp/journal.txt]");
  capture().open_result = true;
  EXPECT_TRUE(open_with_default(nullptr, "/tmp/journal.txt"));
}

TEST(PathFileName, TextAfterTheLastSeparator) {
  // Null and empty paths give null, but a path ending in a separator gives an empty text, so a
  // caller meets two different answers for a missing name.
  EXPECT_EQ(path_file_name(""), nullptr);
  EXPECT_EQ(path_file_name(nullptr), nullptr);
  EXPECT_STREQ(path_file_name("backup.kvb"), "backup.kvb");
  EXPECT_STREQ(path_file_name("/home/shop/backup.kvb"), "backup.kvb");
  EXPECT_STREQ(path_file_name("C:\\shop\\backup.kvb"), "backup.kvb");
  EXPECT_STREQ(path_file_name("/home/shop/"), "");
  const char* p = "/a/b";
  EXPECT_EQ(path_file_name(p), p + 3) << "the result points into the given path";
}

FILE* temp_file_with(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  // Going back to the start is also what allows reading after writing on the same stream. The
  // caller closes the file, which deletes it.
  rewind(f);
  return f;
}

TEST(ReadTextLine, LinesControlCharactersAndLongLines) {
  char buf[4000];
  FILE* f = temp_file_with("ab\r\nc");
  ASSERT_TRUE(read_text_line(f, buf, sizeof buf));
  EXPECT_STREQ(buf, "ab");
  ASSERT_TRUE(read_text_line(f, buf, sizeof buf));
  EXPECT_STREQ(buf, "c");
  // The unfinished last line c was still returned; false comes only when nothing is left to read.
  EXPECT_FALSE(read_text_line(f, buf, sizeof buf));
  fclose(f);

  // The first line exceeds the 4000-byte buffer: 3999 characters and the terminator fit, and the
  // other 1001 are thrown away so that the following call starts at next. The literal is split
  // after \x01 because the b would otherwise be read as a third hex digit.
  f = temp_file_with(std::string(5000, 'L') + "\nnext\n\nt\ta\x01" "b\n");
  ASSERT_TRUE(read_text_line(f, buf, sizeof buf));
  EXPECT_EQ(std::string(buf), std::string(3999, 'L'));
  ASSERT_TRUE(read_text_line(f, buf, sizeof buf));
  EXPECT_STREQ(buf, "next");
  ASSERT_TRUE(read_text_line(f, buf, sizeof buf));
  EXPECT_STREQ(buf, "") << "an empty line gives an empty text";
  ASSERT_TRUE(read_text_line(f, buf, sizeof buf));
  EXPECT_STREQ(buf, "tab") << "tabs and other control bytes vanish";
  EXPECT_FALSE(read_text_line(f, buf, sizeof buf));
  fclose(f);
}

TEST(SetText, ReplacesAControlText) {
  EXPECT_TRUE(set_text(main_window(), MainId::device_ip, "%d.%d.%d.%d", 127, 0, 0, 9));
  char text[32];
  ctl_get_text(main_window(), MainId::device_ip, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.9");
  // No control has the id 4242, and the false result tells the caller that nothing was set.
  EXPECT_FALSE(set_text(main_window(), 4242, "x"));
  ctl_set_text(main_window(), MainId::device_ip, "192.168.1.180");
}

}  // namespace
