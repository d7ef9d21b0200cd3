// The Software updates page against a simulated terminal: the web application written
// in 480-byte chunks, read back, mounted and verified, its failures and busy guard, and
// the firmware stored from block 0x2000, read back and optionally forced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/drive_run.h"
#include "common/sim_world.h"
#include "pages/page_world.h"
#include "platform/ui/ui.h"
#include "resources/kavrotool_ids.h"
#include "resources/updates_ids.h"
#include "services/progress.h"
#include "services/stop.h"
#include "faces/window/pickers.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Fills a temporary folder or firmware file, has the page send it to a simulated device, and
// compares the stored bytes, the requests, the log lines and the message boxes with values worked
// out here. UpdatesPage holds the shared steps: write and choose_folder prepare the input, and
// click empties the records before pressing a button, so a fault or hook has to be set before
// click and the checks come after it. FirmwarePage adds the firmware file and the force box.
// UpdatesDriven runs the program as a separate process from a script and judges it by its
// transcript.
constexpr int kUpdatesPage = 2;
constexpr int kDevice = 1;  // 127.0.0.2: no other page suite looks at its media or firmware blocks
constexpr int kFsRead = 0x3F, kFsWrite = 0x40, kMount = 0x42, kBlockRead = 0x43, kBlockWrite = 0x44;
constexpr int kForce = 0x56;

// The last byte is widened before the shift, as 0x80 or more moved up 24 places would not fit a
// signed int.
uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The span of the media that one read or write request covers, in bytes.
struct Chunk {
  uint32_t offset, length;
};

// Gives the same bytes for the same seed, so a test can rebuild its data, and different bytes for
// different seeds. The multiplication wraps at 32 bits by the rules of unsigned arithmetic. Seed 1
// becomes 0x41C67EA6, whose bits 16 to 23 make the first byte 0xC6.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = uint8_t(seed >> 16);
  }
  return b;
}

// The image the folder's files make, built here by hand in the order the page packs them.
Bytes expected_image(const std::vector<std::pair<std::string, Bytes>>& files) {
  // The 16 bytes of the image header are reserved first and filled in at the end, when the length
  // and the file count are known.
  Bytes img(16, 0);
  for (const auto& [name, data] : files) {
    Bytes h(32, 0);
    h[0] = 0xAD;
    h[1] = 0xDE;
    // The name field runs from byte 4 to byte 27 of the file header and the size follows at 28. A
    // name of up to 23 characters keeps a zero behind it; a longer one must not be passed here, as
    // it would run into the size.
    memcpy(&h[4], name.data(), name.size());
    for (int i = 0; i < 4; ++i) h[28 + i] = uint8_t(data.size() >> 8 * i);
    img.insert(img.end(), h.begin(), h.end());
    img.insert(img.end(), data.begin(), data.end());
  }
  const uint32_t length = uint32_t(img.size()), count = uint32_t(files.size());
  // The length is stored twice, first with the extra byte that goes out after the image. Files of
  // 700, 333 and 1200 bytes give 16 + 3 * 32 + 2233 = 2345, so the fields are 2346 and 2345.
  const uint32_t fields[3] = {0xFEED, length + 1, length};
  for (int f = 0; f < 3; ++f)
    for (int i = 0; i < 4; ++i) img[4 * f + i] = uint8_t(fields[f] >> 8 * i);
  img[12] = uint8_t(count);
  img[13] = uint8_t(count >> 8);
  return img;
}

class UpdatesPage : public PageTest {
 protected:
  Dialog* page = nullptr;
  std::string dir;  // the web-app folder, without a trailing separator
  std::string fw;   // the firmware file
  static Bytes& demo_media() {
    // Taken once, at the first SetUp, before any test of this fixture has written to the media.
    // Later calls return that same copy, and SetUp puts it back on the device, so no test sees
    // another one's image. The derived fixtures share it.
    static Bytes media = sim().fs_media(kDevice);
    return media;
  }

  void SetUp() override {
    PageTest::SetUp();
    sim().set_fs_media(kDevice, demo_media());
    char tmpl[] = "/tmp/kavro-updates-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = std::string(tmpl) + "/web";
    // The firmware file lies beside the web folder and not in it, so it is not packed with the web
    // application.
    fw = std::string(tmpl) + "/firmware.bin";
    fs::create_directory(dir);
    set_device_ip("127.0.0.2");
    page = open_page(kUpdatesPage);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    capture().on_log = nullptr;
    // Removes the parent, which is the folder mkdtemp made, and with it both the web folder and
    // the firmware file.
    fs::remove_all(fs::path(dir).parent_path());
    PageTest::TearDown();
  }

  void write(const std::string& name, const Bytes& data) {
    // The unnamed stream is closed at the end of this statement, so the file is complete when the
    // page reads it.
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
  }
  void choose_folder() {
    capture().answers.push_back(dir);
    ASSERT_TRUE(ui_user_click(page, UpdateId::choose_folder));
  }
  // The records are emptied before the press, so the checks that follow cover this one action.
  // Faults are left armed.
  void click(int id) {
    capture().clear();
    sim().clear_requests(kDevice);
    ASSERT_TRUE(ui_user_click(page, id));
  }
  std::vector<Chunk> chunks(int command) {
    std::vector<Chunk> out;
    // Both numbers stand low byte first, the offset at byte 2 and the length at byte 6. Repeats
    // are not folded, so a chunk sent twice is listed twice.
    for (const Bytes& r : requests(kDevice, command)) out.push_back({u32(&r[2]), u32(&r[6])});
    return out;
  }
  // True when the five buttons and the tool list are enabled and no update is marked as running.
  // Tests call it after success and failure alike, since every way out of a run has to give the
  // page back.
  bool page_usable() {
    for (int id : {UpdateId::choose_folder, UpdateId::update_webapp, UpdateId::verify_webapp,
                   UpdateId::choose_firmware, UpdateId::update_firmware})
      if (!ctl_enabled(page, id)) return false;
    return ctl_enabled(main_window(), MainId::tool_list) && !update_busy();
  }
};

TEST_F(UpdatesPage, UpdateWritesReadsBackMountsThenVerifies) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"app.js", pattern(700, 1)}, {"index.html", pattern(333, 2)}, {"logo.jpg", pattern(1200, 3)}};
  for (const auto& [name, data] : files) write(name, data);
  fs::create_directory(dir + "/img");  // not packed
  choose_folder();
  char shown[200];
  ctl_get_text(page, UpdateId::webapp_folder, shown, sizeof shown);
  EXPECT_EQ(std::string(shown), dir);

  // The device's action counters keep growing from test to test, so the check compares with the
  // value before the click.
  const int mounts = sim().actions(kDevice).mount_fs;
  click(UpdateId::update_webapp);
  const Bytes img = expected_image(files);
  // One byte more than the image: 2346 here, which makes four chunks of 480 and a last one of 426.
  const uint32_t total = uint32_t(img.size()) + 1;
  Bytes media = sim().fs_media(kDevice);
  ASSERT_GE(media.size(), total);
  EXPECT_EQ(Bytes(media.begin(), media.begin() + img.size()), img);
  EXPECT_EQ(media[img.size()], 0);  // the byte after the image

  std::vector<Chunk> expected_chunks;
  for (uint32_t o = 0; o < total; o += 480) expected_chunks.push_back({o, std::min<uint32_t>(480, total - o)});
  auto same = [](const std::vector<Chunk>& a, const std::vector<Chunk>& b) {
    // The sizes are compared first because this form of std::equal takes the second range to be at
    // least as long as the first.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](Chunk x, Chunk y) { return x.offset == y.offset && x.length == y.length; });
  };
  EXPECT_TRUE(same(chunks(kFsWrite), expected_chunks));
  // The read-back has to cover the same spans as the writing, the extra byte included.
  EXPECT_TRUE(same(chunks(kFsRead), expected_chunks));
  EXPECT_EQ(sim().actions(kDevice).mount_fs, mounts + 1);

  // The whole log is compared, so an added, missing or reordered line fails as well. The image
  // size it reports counts the extra byte.
  EXPECT_EQ(capture().log,
            (std::vector<std::string>{"Started packing folder [" + dir + "/]...", "- Adding 'app.js'",
                                      "- Adding 'index.html'", "- Adding 'logo.jpg'", "Virtual image file created:",
                                      "------------------------------------",
                                      "Image size (in mem):            " + std::to_string(total),
                                      "Files in image:                    3", "------------------------------------",
                                      "Creating virtual FS image on remote media...",
                                      std::to_string(total) + " data written in device's virtual FS image media",
                                      "Verifying FS image...", "FS image verified OK", "Done"}));
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"info: Update completed OK\r\nPlease RESTART the device"}));
  EXPECT_EQ(capture().events.back(), "log: Done");
  EXPECT_NE(capture().event_index("progress: 100"), -1);
  EXPECT_TRUE(page_usable());
  // The folder keeps its separator from the first packing on; the field shows it as chosen.
  ctl_get_text(page, UpdateId::webapp_folder, shown, sizeof shown);
  EXPECT_EQ(std::string(shown), dir);

  click(UpdateId::verify_webapp);
  EXPECT_EQ(capture().boxes,
            (std::vector<std::string>{"info: Verify completed OK\r\nFolder contents match device contents"}));
  EXPECT_EQ(capture().log.back(), "Done, verified OK");
  // Verifying reads the media and changes nothing: no write and no mount may be sent.
  EXPECT_TRUE(requests(kDevice, kFsWrite).empty());
  EXPECT_TRUE(requests(kDevice, kMount).empty());

  write("index.html", pattern(333, 99));  // same size, other bytes
  // Since the size and therefore the chunks are unchanged, just a comparison of the contents can
  // notice the difference.
  click(UpdateId::verify_webapp);
  EXPECT_EQ(capture().boxes,
            (std::vector<std::string>{"error: Verify FAILED..\r\nContents from folder and device do NOT match"}));
  EXPECT_EQ(capture().log.back(), "Verify FAILED");
  EXPECT_TRUE(requests(kDevice, kFsWrite).empty());
  EXPECT_TRUE(page_usable());
}

// An image of n bytes goes out as n + 1 bytes: 479 in one request each way, 480 in two.
class UpdateChunks : public UpdatesPage, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(UpdateChunks, RequestsEachWay) {
  const uint32_t image = GetParam();
  // The image header and the one file header take 48 bytes, so a 479-byte image needs a file of
  // 431.
  write("f", pattern(image - 16 - 32, 7));
  choose_folder();
  click(UpdateId::update_webapp);
  std::vector<Chunk> w = chunks(kFsWrite), r = chunks(kFsRead);
  // Rounds up: 479 gives 959 / 480 = 1, 480 gives 960 / 480 = 2 and 961 gives 1441 / 480 = 3. The
  // last requests then carry 480, 1 and 2 bytes.
  const uint32_t requests_each_way = (image + 1 + 479) / 480;
  ASSERT_EQ(w.size(), requests_each_way);
  ASSERT_EQ(r.size(), requests_each_way);
  EXPECT_EQ(w.back().length, (image + 1) - 480 * (requests_each_way - 1));
  EXPECT_EQ(r.back().length, w.back().length);
  EXPECT_TRUE(capture().logged("FS image verified OK"));
}

INSTANTIATE_TEST_SUITE_P(Images, UpdateChunks, ::testing::Values(479u, 480u, 961u));

// The byte after the image would lie past the end of a full 24 MiB media, so an image that
// fills it goes out without that byte.
TEST_F(UpdatesPage, ImageThatFillsTheMediaIsWrittenWhole) {
  const int fd = open((dir + "/full.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Sets the length without writing any data, so the file reads as zeros. With the 48 header bytes
  // the image comes to exactly 0x1800000.
  ASSERT_EQ(ftruncate(fd, 0x1800000 - 16 - 32), 0);
  close(fd);
  choose_folder();
  click(UpdateId::update_webapp);
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"info: Update completed OK\r\nPlease RESTART the device"}));
  std::vector<Chunk> w = chunks(kFsWrite);
  ASSERT_FALSE(w.empty());
  // The writing must end exactly at the end of the media. 25165824 is no multiple of 480, so the
  // last of the 52429 chunks has 384 bytes.
  EXPECT_EQ(w.back().offset + w.back().length, 0x1800000u);
  EXPECT_TRUE(capture().logged("25165824 data written in device's virtual FS image media"));
  // The reported image size still counts the extra byte, whereas the line on written data gives
  // what really went out.
  EXPECT_TRUE(capture().logged("Image size (in mem):        25165825"));
}

// The first file is acceptable and the second one is not. That no request was sent shows that the
// folder is packed completely before the transfer starts, so a bad name cannot leave half an image
// on the device.
TEST_F(UpdatesPage, NameOf24CharactersSendsNothing) {
  write("a.txt", pattern(10, 1));
  write("twenty-four_characters.x", pattern(10, 2));
  choose_folder();
  click(UpdateId::update_webapp);
  const std::vector<std::string> tail = {"ERROR: Name 'twenty-four_characters.x' too long",
                                         "       Filename must not exceed 23 chars in total", "Update failed"};
  // The tail is taken by stepping back from the end, which needs at least that many lines.
  ASSERT_GE(capture().log.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(capture().log.end() - 3, capture().log.end()), tail);
  EXPECT_TRUE(capture().boxes.empty());
  EXPECT_TRUE(sim().requests(kDevice).empty());
  EXPECT_TRUE(page_usable());
}

TEST_F(UpdatesPage, SecondClickDuringAnUpdateOnlyLogsBusy) {
  write("a.bin", pattern(5000, 3));
  choose_folder();
  // The hook runs inside the update, at the point where writing is about to begin, so the clicks
  // below arrive while the run is in progress.
  capture().on_log = [this](const std::string& line) {
    if (line != "Creating virtual FS image on remote media...") return;
    // A click that still reaches the page while it runs, as a queued one would.
    for (int id : {UpdateId::update_webapp, UpdateId::verify_webapp, UpdateId::update_firmware}) {
      // The page disables its buttons during a run. Each one is enabled for its click and then
      // disabled again, which leaves the page as the run had set it.
      ctl_enable(page, id, true);
      EXPECT_TRUE(ui_user_click(page, id));
      ctl_enable(page, id, false);
    }
  };
  click(UpdateId::update_webapp);
  // One line for each of the three buttons. The single packing line in the next check shows that
  // none of them started a second run.
  EXPECT_EQ(capture().count_log("Busy..."), 3);
  EXPECT_EQ(capture().count_log("Started packing folder [" + dir + "/]..."), 1);
  EXPECT_TRUE(capture().logged("Done"));
  EXPECT_TRUE(page_usable());
}

TEST_F(UpdatesPage, DeviceThatStopsAnsweringMidWrite) {
  write("a.bin", pattern(20000, 4));
  choose_folder();
  kavrosim::Fault silent;
  silent.command = kFsWrite;
  silent.kind = kavrosim::FaultKind::no_answer;
  // Ten chunks, 4800 bytes, are taken before the silence. The image needs 42, so the failure falls
  // well inside the writing.
  silent.skip = 10;
  sim().add_fault(kDevice, silent);
  click(UpdateId::update_webapp);
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"error: Web app update FAILED..\r\nCommunication error"}));
  EXPECT_EQ(capture().log.back(), "Update failed");
  EXPECT_TRUE(capture().logged("-- Failed writting block (err:0)"));
  EXPECT_TRUE(requests(kDevice, kFsRead).empty());
  EXPECT_TRUE(requests(kDevice, kMount).empty());
  // The progress bar goes back to zero as the last event, after the box and the log lines.
  EXPECT_EQ(capture().events.back(), "progress: 0");
  EXPECT_TRUE(page_usable());
}

TEST_F(UpdatesPage, ReadBackThatDiffersFailsTheUpdate) {
  write("a.bin", pattern(2000, 5));
  choose_folder();
  kavrosim::Fault garbled;
  garbled.command = kFsRead;
  garbled.kind = kavrosim::FaultKind::raw_reply;
  // A reply that is well formed and has the right length but carries the wrong data, so the
  // comparison and not the transport has to reject it. It replaces the third read; the image goes
  // out as 2049 bytes in five chunks, so that read is a full 480 bytes long.
  garbled.raw = Bytes(2 + 480, 0x55);
  garbled.raw[0] = '~';
  garbled.raw[1] = 1;
  garbled.skip = 2;
  garbled.count = 1;
  sim().add_fault(kDevice, garbled);
  click(UpdateId::update_webapp);
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"error: Failed in verification"}));
  const std::vector<std::string> tail = {"-- Verify failed", "Update failed"};
  EXPECT_EQ(std::vector<std::string>(capture().log.end() - 2, capture().log.end()), tail);
  // Contents that did not verify must not be mounted.
  EXPECT_TRUE(requests(kDevice, kMount).empty());
}

TEST_F(UpdatesPage, LossyDeviceStillUpdatesAndVerifies) {
  for (int i = 0; i < 12; ++i) write("file" + std::to_string(i) + ".bin", pattern(4000 + 37 * i, i));
  choose_folder();
  kavrosim::Fault lossy;
  lossy.kind = kavrosim::FaultKind::drop_random;
  lossy.percent = 2;
  // A fixed seed makes the random losses repeatable. The check on the timeout lines guards the
  // test: without a loss it would prove nothing about retries.
  lossy.seed = 8;
  sim().add_fault(kDevice, lossy);
  click(UpdateId::update_webapp);
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"info: Update completed OK\r\nPlease RESTART the device"}));
  EXPECT_GT(capture().count_log("mp_request(127.0.0.2): timeout, retying"), 0);  // the loss did happen
  click(UpdateId::verify_webapp);
  EXPECT_EQ(capture().boxes,
            (std::vector<std::string>{"info: Verify completed OK\r\nFolder contents match device contents"}));
}

// ---- firmware ----

class FirmwarePage : public UpdatesPage {
 protected:
  void choose_firmware(const Bytes& data) {
    std::ofstream(fw, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
    capture().answers.push_back(fw);
    ASSERT_TRUE(ui_user_click(page, UpdateId::choose_firmware));
  }
  // Tests set the box either way before they start, so they do not depend on how it stood when the
  // page opened.
  void set_force(bool on) {
    if (ctl_checked(page, UpdateId::force) != on) {
      ASSERT_TRUE(ui_user_click(page, UpdateId::force));
    }
  }
  std::vector<uint32_t> written_blocks() {
    std::vector<uint32_t> out;
    for (const Bytes& r : requests(kDevice, kBlockWrite))
      if (out.empty() || out.back() != u32(&r[2])) out.push_back(u32(&r[2]));
    return out;
  }
  static constexpr const char* kSaved =
      "info: Firmware saved OK on KAVRO's SD media. Please power down/power up Kavro device so the bootloader can "
      "flash the firmware";
};

// One file size and the number of 512-byte blocks it must fill.
struct FirmwareSize {
  size_t bytes;
  uint32_t blocks;  // 0: refused before anything is written
};

class FirmwareSizes : public FirmwarePage, public ::testing::WithParamInterface<FirmwareSize> {};

TEST_P(FirmwareSizes, StoredInWholeBlocksFrom0x2000) {
  const Bytes data = pattern(GetParam().bytes, 11);
  set_force(false);
  choose_firmware(data);
  click(UpdateId::update_firmware);
  const uint32_t n = GetParam().blocks;
  // Both refusals come from the file alone, before the device is contacted. An empty file counts
  // as unreadable, and one byte over the limit is enough to be too large.
  if (n == 0) {
    EXPECT_TRUE(sim().requests(kDevice).empty());
    EXPECT_EQ(capture().boxes, (std::vector<std::string>{"info: Fimware update failed.."}));
    const std::string expected = data.empty() ? "ERROR: Could not read FIRMWARE image file [" + fw + "]"
                                              : "ERROR: FIRMWARE image file [" + fw + "] is larger than 500000 bytes";
    EXPECT_EQ(capture().log, (std::vector<std::string>{expected}));
    EXPECT_TRUE(page_usable());
    return;
  }
  std::vector<uint32_t> expected;
  for (uint32_t k = 0; k < n; ++k) expected.push_back(0x2000 + k);
  EXPECT_EQ(written_blocks(), expected);
  for (uint32_t k = 0; k < n; ++k) {
    Bytes stored = sim().block(kDevice, 0x2000 + k);
    // The last block is filled up with zeros. For 513 bytes the second block holds one byte of the
    // file and 511 zeros.
    Bytes want(512, 0);
    std::copy(data.begin() + 512 * k, data.begin() + std::min<size_t>(data.size(), 512 * (k + 1)), want.begin());
    ASSERT_EQ(stored, want) << "block 0x" << std::hex << 0x2000 + k;
  }
  EXPECT_TRUE(requests(kDevice, kForce).empty());
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{kSaved}));
  // Without forcing, a successful run reports through its message box and leaves the log empty.
  EXPECT_TRUE(capture().log.empty());
  EXPECT_TRUE(page_usable());
}

// 500000 is the largest size accepted: 976 full blocks and 288 bytes in a 977th. 512 and 513 lie
// on either side of a block boundary.
INSTANTIATE_TEST_SUITE_P(Files, FirmwareSizes,
                         ::testing::Values(FirmwareSize{512, 1}, FirmwareSize{513, 2}, FirmwareSize{0, 0},
                                           FirmwareSize{500000, 977}, FirmwareSize{500001, 0}));

TEST_F(FirmwarePage, ProgressShowsTheBlocksDone) {
  set_force(false);
  choose_firmware(pattern(4 * 512, 12));
  click(UpdateId::update_firmware);
  std::vector<std::string> progress;
  for (const std::string& e : capture().events)
    if (e.rfind("progress: ", 0) == 0) progress.push_back(e.substr(10));
  // The bar runs twice, once for writing and once for reading back. Each pass opens with two zeros
  // and then moves by a quarter for each of the four blocks.
  EXPECT_EQ(progress, (std::vector<std::string>{"0", "0", "25", "50", "75", "100", "0", "0", "25", "50", "75", "100"}));
}

TEST_F(FirmwarePage, FailuresNameTheBlockInHex) {
  // The skip counts requests, two for each block. Letting 2 * 0x1F writes pass makes block 0x201F
  // fail, the last of the 32; 2 * 2 reads lead to 0x2002 and 2 * 0x10 to 0x2010.
  struct Case {
    const char* what;
    int command, skip;
    bool garble;
    std::string line;
  };
  const Case cases[] = {
      {"write", kBlockWrite, 2 * 0x1F, false, "-- Failed updating firmware on device (block 0x201F write failed)"},
      {"read", kBlockRead, 2 * 2, false, "-- Failed verifying firmware on device (block 0x2002 read failed)"},
      {"mismatch", kBlockRead, 2 * 0x10, true,
       "-- Failed verifying firmware on device (block 0x2010 mismatch). Please retry updating"},
  };
  // Forcing is switched on so that the missing force command means something: the failure held it
  // back, not an unchecked box.
  set_force(true);
  choose_firmware(pattern(0x20 * 512, 13));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fault of the case before would otherwise still strike, and at an earlier step.
    sim().clear_faults(kDevice);
    kavrosim::Fault f;
    f.command = c.command;
    f.skip = c.skip;
    f.count = 1;
    f.kind = kavrosim::FaultKind::no_answer;
    f.count = -1;  // every try of the one request (and of those after it)
    if (c.garble) {
      f.count = 1;
      f.kind = kavrosim::FaultKind::raw_reply;
      // Two leading bytes and 256 data bytes, the reply to a read of half a block. It looks valid,
      // so the block is reported as a mismatch and not as a failed read.
      f.raw = Bytes(2 + 256, 0x33);
      f.raw[0] = '~';
      f.raw[1] = 1;
    }
    sim().add_fault(kDevice, f);
    click(UpdateId::update_firmware);
    EXPECT_TRUE(capture().logged(c.line));
    EXPECT_EQ(capture().boxes, (std::vector<std::string>{"error: " + c.line, "info: Fimware update failed.."}));
    EXPECT_TRUE(requests(kDevice, kForce).empty());
    EXPECT_TRUE(page_usable());
  }
}

TEST_F(FirmwarePage, ForceBoxSendsTheForceCommand) {
  set_force(true);
  choose_firmware(pattern(1000, 14));
  // Counted before the click because the device's counter is not reset between tests.
  const int forced = sim().actions(kDevice).force_update;
  click(UpdateId::update_firmware);
  EXPECT_EQ(sim().actions(kDevice).force_update, forced + 1);
  EXPECT_EQ(capture().log, (std::vector<std::string>{"-- Forcing update.."}));
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{kSaved}));

  // The second run stores and verifies the firmware again and is refused just at the force
  // command. The result is a warning and not a failed update, since the firmware is already on the
  // device.
  kavrosim::Fault refuse;
  refuse.command = kForce;
  refuse.kind = kavrosim::FaultKind::status_zero;
  sim().add_fault(kDevice, refuse);
  click(UpdateId::update_firmware);
  EXPECT_EQ(capture().log, (std::vector<std::string>{"-- Forcing update..", "-- Failed forcing firmware update",
                                                     "-- Failed forcing update on device"}));
  EXPECT_EQ(capture().boxes,
            (std::vector<std::string>{"error: Warning: Failed forcing update on device;\r\nHowever, the new firmware "
                                      "has been uploaded OK to SD media. Try restarting the device & check if "
                                      "firmware update process continues normally"}));
  EXPECT_EQ(requests(kDevice, kBlockRead).size(), 2u * 2);  // both blocks verified before the force
  EXPECT_TRUE(page_usable());
}

TEST_F(FirmwarePage, NoFileChosenAndFileGone) {
  ctl_set_text(page, UpdateId::firmware_file, "");
  click(UpdateId::update_firmware);
  EXPECT_EQ(capture().log, (std::vector<std::string>{"ERROR: No FIRMWARE image name specified"}));
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"info: Fimware update failed.."}));

  choose_firmware(pattern(100, 1));
  // The file is removed after it was chosen, which shows that it is opened when the update starts.
  fs::remove(fw);
  click(UpdateId::update_firmware);
  EXPECT_EQ(capture().log, (std::vector<std::string>{"ERROR: Could not open FIRMWARE image file [" + fw + "]"}));
  EXPECT_TRUE(sim().requests(kDevice).empty());
  EXPECT_TRUE(page_usable());
}

// A fresh program, and closing the window, which ends it: both are tried on the driver's
// window, against a simulated terminal of its own.
class UpdatesDriven : public ::testing::Test {
 protected:
  // One simulator serves all the tests of this fixture, so SetUp clears its requests and faults
  // before each of them.
  static std::unique_ptr<kavrosim::Simulator> sim;
  static uint16_t local, device;
  std::string dir;

  static void SetUpTestSuite() {
    kavrosim::Options options;
    options.first_ip = "127.0.0.1";
    sim = start_sim_on_free_pair(options, 40704, &local, &device);
  }
  static void TearDownTestSuite() { sim.reset(); }
  void SetUp() override {
    ASSERT_NE(sim, nullptr);
    sim->clear_requests(0);
    sim->clear_faults(0);
    char tmpl[] = "/tmp/kavro-driven-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  Transcript drive(const std::string& script) {
    // Each script begins by entering the device address and opening page 2, so a test passes just
    // its own steps. The ports on the command line lead the program to this fixture's simulator.
    return run_driver(dir, "type main " + std::to_string(MainId::device_ip) + " 127.0.0.1\npage 2\n" + script,
                      "--local-port " + std::to_string(local) + " --device-port " + std::to_string(device) +
                          " --time-scale 0.05");
  }
  size_t requests(int command) {
    size_t n = 0;
    // Adds one for each request with this command code. The size test comes first, so a request
    // without a code is not read past its end.
    for (const kavrosim::Request& r : sim->requests(0)) n += r.bytes.size() > 1 && r.bytes[1] == command;
    return n;
  }
};

std::unique_ptr<kavrosim::Simulator> UpdatesDriven::sim;

std::string click(int id) { return "click page " + std::to_string(id) + "\n"; }
uint16_t UpdatesDriven::local, UpdatesDriven::device;

TEST_F(UpdatesDriven, UpdateBeforeAnyFolderWasChosen) {
  Transcript t = drive(click(UpdateId::update_webapp));
  const std::vector<std::string> want = {"error: No folder specified for update",
                                         "log: ERROR: Aborted, no folder specified", "busy: hide", "log: Update failed"};
  // Looks for the four lines as an unbroken run, so another line between them fails the test too.
  auto at = std::search(t.lines.begin(), t.lines.end(), want.begin(), want.end());
  EXPECT_NE(at, t.lines.end()) << "transcript lacks the no-folder report";
  EXPECT_TRUE(sim->requests(0).empty());
}

TEST_F(UpdatesDriven, ClosingTheWindowDuringAnUpdateStopsTheTransfer) {
  fs::create_directory(dir + "/web");
  // 192000 bytes need 401 write requests, enough for a transfer that ignored the close to be
  // noticed.
  std::ofstream(dir + "/web/big.bin", std::ios::binary) << std::string(480 * 400, 'k');
  // The folder answer is queued before the button that asks for it, and the rule for closing the
  // window is in place before the update begins.
  Transcript t = drive("file " + dir + "/web\n" + click(UpdateId::choose_folder) + "when Creating virtual FS => close\n" +
                       click(UpdateId::update_webapp));
  // One write is allowed because a request may already be on its way when the window closes.
  EXPECT_LE(requests(kFsWrite), 1u) << "the transfer went on after the close";
  EXPECT_EQ(requests(kFsRead), 0u);
  EXPECT_EQ(std::count(t.lines.begin(), t.lines.end(), "log: Update failed"), 1);
  EXPECT_EQ(std::count(t.lines.begin(), t.lines.end(), "log: Done"), 0);
  // Closing in the middle of an update still has to end the program with status 0.
  EXPECT_EQ(t.status, 0);
}

}  // namespace
