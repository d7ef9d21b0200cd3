// The Upload icons page against a simulated terminal: the list (Add, duplicates,
// Remove), the upload that fetches, merges, stores and mounts the device's image, the
// 30-file limit, images the page must refuse before writing, and lossy or silent devices.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pages/page_world.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "resources/updates_ids.h"
#include "services/progress.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kIconsPage = 7;
constexpr int kDevice = 1;  // 127.0.0.2, as the Software updates suite
// Commands of the device protocol by which the tests sort the simulator's record of requests:
// reads, writes and the mount of the file system.
constexpr int kFsRead = 0x3F, kFsWrite = 0x40, kMount = 0x42;

// Little-endian whatever the host's own order. The top byte is widened to uint32_t before its
// shift, because a value of 0x80 or more shifted by 24 would not fit an int.
uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

struct Entry {
  std::string name;
  Bytes data;
};

// The directory of an image, read by its literal layout.
std::vector<Entry> entries_of(const Bytes& img) {
  std::vector<Entry> out;
  size_t at = 16;
  for (int i = 0; i < u16(&img[12]); ++i) {
    EXPECT_EQ(u16(&img[at]), 0xDEAD);
    Entry e;
    // The search for the end stops at 24 bytes, so a name that fills its field does not run on
    // into the size behind it.
    e.name = std::string(reinterpret_cast<const char*>(&img[at + 4]), strnlen(reinterpret_cast<const char*>(&img[at + 4]), 24));
    const uint32_t n = u32(&img[at + 28]);
    e.data.assign(img.begin() + long(at + 32), img.begin() + long(at + 32 + n));
    out.push_back(std::move(e));
    // Entries follow each other without padding: one with 4000 bytes of data moves the walk on by
    // 4032.
    at += 32 + n;
  }
  // The walk must end exactly at the length the header states, so a wrong size in one entry or a
  // stale total shows up here.
  EXPECT_EQ(at, u32(&img[8]));
  return out;
}

// Gives each test an empty icon list, a folder of its own and a device that holds the demo image,
// since both the list and the device's media carry over from one test to the next.
class IconsPage : public PageTest {
 protected:
  Dialog* page = nullptr;
  std::string dir;
  // The static is filled once, at the first call, which SetUp makes before the test uploads
  // anything. Later calls return that same copy, so it can undo what a test wrote to the device.
  static Bytes& demo_media() {
    static Bytes media = sim().fs_media(kDevice);
    return media;
  }

  void SetUp() override {
    PageTest::SetUp();
    sim().set_fs_media(kDevice, demo_media());
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kavro-icons-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    set_device_ip("127.0.0.2");
    page = open_page(kIconsPage);
    ASSERT_NE(page, nullptr);
    // The list outlives each test, as it outlives a visit of the page.
    while (list_row_count(page, IconsId::list) > 0) {
      // Remove acts on the selected row, so the first row is selected anew on each pass until the
      // list is empty.
      list_set_row_state(page, IconsId::list, 0, kRowSelected | kRowFocused);
      ASSERT_TRUE(ui_user_click(page, IconsId::remove));
    }
  }
  void TearDown() override {
    fs::remove_all(dir);
    PageTest::TearDown();
  }

  // A name may lead into a subfolder, but that folder must exist already, as the stream does not
  // create it. The temporary stream closes at the end of its statement, so the file is complete
  // before its path is returned.
  std::string icon(const std::string& name, size_t size, uint8_t fill) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << std::string(size, char(fill));
    return path;
  }
  void add(const std::string& path) {
    // The picker's answer is queued before the click, because the click opens the picker.
    capture().answers.push_back(path);
    ASSERT_TRUE(ui_user_click(page, IconsId::add));
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (int r = 0; r < list_row_count(page, IconsId::list); ++r) out.emplace_back(list_cell(page, IconsId::list, r, 0));
    return out;
  }
  // Drops the boxes, log lines and requests recorded so far, so what a test checks afterwards
  // comes from this upload alone. The list and any faults set on the device stay.
  void upload() {
    capture().clear();
    sim().clear_requests(kDevice);
    ASSERT_TRUE(ui_user_click(page, IconsId::upload));
  }
  // The media can be longer than the image on it, so it is cut to the length in the image's
  // header. It needs at least 12 bytes of media to read that length.
  Bytes device_image() {
    Bytes media = sim().fs_media(kDevice);
    media.resize(u32(&media[8]));
    return media;
  }
  bool page_usable() {
    for (int id : {IconsId::add, IconsId::remove, IconsId::list, IconsId::upload})
      if (!ctl_enabled(page, id)) return false;
    return ctl_enabled(main_window(), MainId::tool_list);
  }
  static constexpr const char* kDone =
      "info: Icon files updated OK. Please restart the device.\r\nNote: You need to clear the browser's cache in "
      "order to view the new icons correctly";
};

// Paths are compared with their case. The upper-case file is not created on disk, so this also
// shows that Add does not need to find the file.
TEST_F(IconsPage, AddRefusesTheSamePathButNotItsOtherCase) {
  const std::string a = icon("icons1.jpg", 10, 'a');
  add(a);
  add(a);
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"error: File [" + a + "] already in list.."}));
  EXPECT_EQ(capture().pick_labels.back(), "ons*.jpg files");
  const std::string upper = dir + "/ICONS1.JPG";
  add(upper);
  EXPECT_EQ(rows(), (std::vector<std::string>{a, upper}));
}

TEST_F(IconsPage, RemoveTakesTheSelectedRowOrNothing) {
  const std::string a = icon("icons1.jpg", 10, 'a'), b = icon("icons2.jpg", 10, 'b'), c = icon("icons3.jpg", 10, 'c');
  add(a);
  add(b);
  add(c);
  // Clears the row's state so that nothing is selected and Remove has no row to act on.
  list_set_row_state(page, IconsId::list, 0, 0);
  ASSERT_EQ(list_selected(page, IconsId::list), -1);
  ASSERT_TRUE(ui_user_click(page, IconsId::remove));
  EXPECT_EQ(rows().size(), 3u);
  ASSERT_TRUE(ui_user_list_click(page, IconsId::list, 1));
  ASSERT_TRUE(ui_user_click(page, IconsId::remove));
  EXPECT_EQ(rows(), (std::vector<std::string>{a, c}));
}

TEST_F(IconsPage, UploadReplacesInPlaceAppendsAndMounts) {
  const Bytes before = device_image();
  const std::vector<Entry> old = entries_of(before);
  // The checks below count on this position: entry 6 is the one replaced, and the loop over the
  // untouched entries skips it.
  ASSERT_EQ(old[6].name, "icons1.jpg");  // the demo web application's first icon sheet
  fs::create_directory(dir + "/set");
  // The file lies in a subfolder, and the entry name checked below is ICONS1.JPG alone, so the
  // folder part of the path is not stored.
  const std::string replacement = icon("set/ICONS1.JPG", 4000, 'R');
  const std::string added = icon("icons7.jpg", 1234, 'N');
  add(replacement);
  add(added);
  // The simulator's counter runs on between tests, so the check compares with its value before the
  // upload.
  const int mounts = sim().actions(kDevice).mount_fs;
  upload();

  const std::vector<Entry> now = entries_of(device_image());
  ASSERT_EQ(now.size(), old.size() + 1);
  for (size_t i = 0; i < old.size(); ++i) {
    if (i == 6) continue;
    EXPECT_EQ(now[i].name, old[i].name);
    EXPECT_EQ(now[i].data, old[i].data) << old[i].name;
  }
  // The old entry was matched without regard to case. It keeps its place in the directory but
  // takes the new file's spelling, data and size.
  EXPECT_EQ(now[6].name, "ICONS1.JPG");
  EXPECT_EQ(now[6].data, Bytes(4000, 'R'));
  EXPECT_EQ(now.back().name, "icons7.jpg");
  EXPECT_EQ(now.back().data, Bytes(1234, 'N'));
  EXPECT_EQ(u32(&sim().fs_media(kDevice)[4]), 0u);  // no transfer length in a merged image

  // Written with exactly its image length, in 480-byte chunks from 0, nothing read back after.
  const uint32_t length = u32(&device_image()[8]);
  std::vector<Bytes> writes = requests(kDevice, kFsWrite);
  // Rounded up to whole chunks: 1000 bytes would need (1000 + 479) / 480 = 3 writes, of 480, 480
  // and 40 bytes. In each request the offset stands at byte 2 and the chunk's size at byte 6.
  ASSERT_EQ(writes.size(), (length + 479) / 480);
  for (size_t k = 0; k < writes.size(); ++k) {
    EXPECT_EQ(u32(&writes[k][2]), 480 * k);
    EXPECT_EQ(u32(&writes[k][6]), std::min<uint32_t>(480, length - 480 * uint32_t(k)));
  }
  // Just enough reads to fetch the old image by its own length. A read past its end or a check
  // after the write would raise the count.
  EXPECT_EQ(requests(kDevice, kFsRead).size(), (u32(&before[8]) + 479) / 480);
  EXPECT_EQ(sim().actions(kDevice).mount_fs, mounts + 1);

  EXPECT_EQ(capture().log, (std::vector<std::string>{"Retrieving device file system", "Device file system retrieved OK",
                                                     "Replacing [ICONS1.JPG]", "Inserting [icons7.jpg]",
                                                     "Updating device file system", "Device file system updated OK"}));
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{kDone}));
  EXPECT_EQ(rows(), (std::vector<std::string>{replacement, added}));
  std::string last_progress;
  for (const std::string& e : capture().events)
    if (e.rfind("progress: ", 0) == 0) last_progress = e;
  EXPECT_EQ(last_progress, "progress: 100");
  EXPECT_TRUE(page_usable());
}

TEST_F(IconsPage, ThirtyFilesGoThirtyOneDoNot) {
  // Sizes run from 51 to 80 bytes and the names from icons101 to icons130. None of them is in the
  // demo image, so all 30 are appended to its 11 entries.
  for (int i = 1; i <= 30; ++i) add(icon("icons" + std::to_string(100 + i) + ".jpg", 50 + i, uint8_t(i)));
  upload();
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{kDone}));
  EXPECT_EQ(entries_of(device_image()).size(), 11u + 30);

  // The upload left the 30 rows in the list, so this one is the 31st.
  add(icon("icons131.jpg", 10, 1));
  upload();
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"error: Too many icon files defined"}));
  // The limit is checked before the device's image is even fetched.
  EXPECT_TRUE(sim().requests(kDevice).empty());
}

TEST_F(IconsPage, RefusedBeforeAnythingIsSent) {
  upload();
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"error: No icon files defined"}));
  EXPECT_TRUE(sim().requests(kDevice).empty());
  EXPECT_TRUE(page_usable());
}

// The name field has 24 bytes and keeps one for the closing NUL, which leaves 23 characters. The
// cases stand on both sides of that limit, at 23 and 24.
TEST_F(IconsPage, AddRefusesANameNoDirectoryEntryHolds) {
  fs::create_directory(dir + "/a_folder_named_longer_than_any_entry");
  struct Case {
    std::string name;  // under the test's folder
    bool added;
  } cases[] = {
      {"icons_23_characters.jpg", true},
      {"icons_24__characters.jpg", false},
      {"icons_with_a_long_name.jpg", false},
      {"a_folder_named_longer_than_any_entry/icons9.jpg", true},  // the name counts, not the path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = icon(c.name, 10, 'x');
    const std::vector<std::string> before = rows();
    capture().clear();
    add(path);
    if (c.added) {
      EXPECT_TRUE(capture().boxes.empty());
      EXPECT_EQ(rows().back(), path);
    } else {
      EXPECT_EQ(capture().boxes, (std::vector<std::string>{"error: Icon file name [" + c.name +
                                                           "] is longer than 23 characters. Rename the file to at "
                                                           "most 23 characters and add it again."}));
      EXPECT_EQ(rows(), before);
    }
  }
  EXPECT_TRUE(sim().requests(kDevice).empty());
  // The two that fit go up as they are.
  upload();
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{kDone}));
  const std::vector<Entry> now = entries_of(device_image());
  // New names are appended in the order of the list, so the two accepted files are the last two
  // entries.
  EXPECT_EQ(now[now.size() - 2].name, "icons_23_characters.jpg");
  EXPECT_EQ(now.back().name, "icons9.jpg");
}

TEST_F(IconsPage, DeviceImagesRefusedBeforeAnyWrite) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to plain function pointers, so each case can carry its own
    // way to damage the image.
    void (*spoil)(Bytes&);
    const char* box;
  };
  // Offset 0 lies in the image's header, and offset 16 is the low byte of the first entry's
  // marker, which turns 0xDEAD into 0xDE00.
  const Case cases[] = {
      {"no magic", [](Bytes& m) { m[0] = 0; },
       "Invalid format on device's file system. File system needs update before sending icons"},
      {"erased media", [](Bytes& m) { m.clear(); },
       "Invalid format on device's file system. File system needs update before sending icons"},
      {"bad marker", [](Bytes& m) { m[16] = 0; },
       "Invalid directory entry on device's file system. File system needs update before sending icons"},
  };
  add(icon("icons1.jpg", 100, 'i'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so the damage of one does not carry into the next.
    Bytes media = demo_media();
    c.spoil(media);
    sim().set_fs_media(kDevice, media);
    upload();
    EXPECT_EQ(capture().boxes, (std::vector<std::string>{std::string("error: ") + c.box}));
    EXPECT_EQ(capture().log.back(), "Icon update failed");
    EXPECT_TRUE(requests(kDevice, kFsWrite).empty());
    EXPECT_TRUE(requests(kDevice, kMount).empty());
    EXPECT_TRUE(page_usable());
  }
}

TEST_F(IconsPage, DeviceThatStopsAnsweringMidWrite) {
  // With 30000 bytes of icon data the image needs at least 63 writes of 480 bytes, so a device
  // that falls silent after 20 does so in the middle of the transfer.
  add(icon("icons1.jpg", 30000, 'i'));
  kavrosim::Fault silent;
  silent.command = kFsWrite;
  silent.kind = kavrosim::FaultKind::no_answer;
  silent.skip = 20;
  sim().add_fault(kDevice, silent);
  upload();
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"error: Failed updating device file system image"}));
  const std::vector<std::string> tail = {"Device file system update FAILED", "Icon update failed"};
  // Only the last two lines are compared, because retry lines may come before them.
  EXPECT_EQ(std::vector<std::string>(capture().log.end() - 2, capture().log.end()), tail);
  // An image written in part must not be mounted.
  EXPECT_TRUE(requests(kDevice, kMount).empty());
  EXPECT_TRUE(page_usable());
}

TEST_F(IconsPage, LossyDeviceStillTakesTheIcons) {
  // Each file has its own length and fill byte, so data stored under the wrong name would be
  // noticed. The eight hold 48036 bytes, over 100 writes, which gives a loss of 2 percent enough
  // requests to hit.
  for (int i = 1; i <= 8; ++i) add(icon("icons" + std::to_string(i) + ".jpg", 6000 + i, uint8_t('0' + i)));
  kavrosim::Fault lossy;
  lossy.kind = kavrosim::FaultKind::drop_random;
  lossy.percent = 2;
  lossy.seed = 21;
  sim().add_fault(kDevice, lossy);
  upload();
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{kDone}));
  // Proves that requests were really lost. Without it the test could pass on a run that needed no
  // retry.
  EXPECT_GT(capture().count_log("mp_request(127.0.0.2): timeout, retying"), 0);
  sim().clear_faults(kDevice);
  const std::vector<Entry> now = entries_of(device_image());
  for (int i = 1; i <= 8; ++i) {
    bool found = false;
    // Found by name and content, not by position, since a name already in the demo image is
    // replaced in place and others are appended.
    for (const Entry& e : now) found |= e.name == "icons" + std::to_string(i) + ".jpg" && e.data == Bytes(6000 + i, uint8_t('0' + i));
    EXPECT_TRUE(found) << "icons" << i;
  }
}

}  // namespace
