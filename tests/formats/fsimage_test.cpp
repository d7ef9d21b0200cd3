// The file-system image: packed bytes at their literal offsets, the packing limits and
// their log lines, and the merge of files into fetched images, valid and hostile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/capture.h"
#include "formats/fsimage.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Bytes are combined low first, so ED FE 00 00 reads as 0xFEED. The top byte is cast before its
// shift because a plain uint8_t promotes to int, where a shift by 24 could reach the sign bit.
uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Overwrites four bytes in place, low byte first, and never grows the vector, so the caller must
// have resized it to at least at + 4. The shift count is 8 * i, since multiplication binds tighter
// than the shift.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> 8 * i);
}
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

struct Entry {
  std::string name;
  Bytes data;
};

// Reads an image on its own terms: header at 0, entries from 16, 32-byte entry headers.
struct Parsed {
  // reserved starts at 1 so that a test expecting 0 passes only if parse really read the field
  // from the image.
  uint32_t magic = 0, transfer = 0, length = 0;
  uint16_t count = 0, reserved = 1;
  std::vector<Entry> entries;
};

// Walks the entries by their own sizes and has no bounds checks, so it may only be given images
// the code under test has accepted and built. The checks inside are EXPECT, not ASSERT, because a
// fatal assertion cannot be used in a function that returns a value; a bad marker is therefore
// reported and the walk goes on.
Parsed parse(const uint8_t* img) {
  Parsed p;
  p.magic = u32(img);
  p.transfer = u32(img + 4);
  p.length = u32(img + 8);
  p.count = u16(img + 12);
  p.reserved = u16(img + 14);
  size_t at = 16;
  for (int i = 0; i < p.count; ++i) {
    EXPECT_EQ(u16(img + at), 0xDEAD) << "entry " << i;
    EXPECT_EQ(u16(img + at + 2), 0) << "entry " << i;
    Entry e;
    // The name field is 24 bytes and strnlen stops there, so a name without a terminator cannot
    // run into the size field at offset 28.
    e.name = std::string(reinterpret_cast<const char*>(img + at + 4), strnlen(reinterpret_cast<const char*>(img + at + 4), 24));
    // Every byte between the end of the name and the size field must be zero. For 'a.html' that is
    // offsets 10 to 27 of the entry, which catches leftovers from an earlier image in the same
    // buffer.
    for (size_t k = 4 + e.name.size(); k < 28; ++k) EXPECT_EQ(img[at + k], 0) << e.name << " name byte " << k;
    uint32_t n = u32(img + at + 28);
    e.data.assign(img + at + 32, img + at + 32 + n);
    at += 32 + n;
    p.entries.push_back(std::move(e));
  }
  // Ties the walk to the header: entries of 3 and 6 data bytes end at 16 + 35 + 38 = 89, and the
  // length field must say the same.
  EXPECT_EQ(at, p.length) << "entries do not end where the image length says";
  return p;
}

// A fetched image built by hand, as a device would hold it.
Bytes make_image(const std::vector<Entry>& entries) {
  Bytes b(16, 0);
  put32(b, 0, 0xFEED);
  for (const Entry& e : entries) {
    size_t at = b.size();
    // Growing with zeros supplies the two bytes after the marker and the name padding, which are
    // not written separately. The offset is taken before the resize, so it still points at the
    // start of this entry.
    b.resize(at + 32 + e.data.size(), 0);
    put16(b, at, 0xDEAD);
    memcpy(&b[at + 4], e.name.data(), e.name.size());
    put32(b, at + 28, uint32_t(e.data.size()));
    memcpy(&b[at + 32], e.data.data(), e.data.size());
  }
  // Length and count are filled in last, once the vector has its final size.
  put32(b, 8, uint32_t(b.size()));
  put16(b, 12, uint16_t(entries.size()));
  return b;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

class FsImage : public ::testing::Test {
 protected:
  std::string dir;  // with a trailing separator
  // A writable buffer rather than a string, because packing may append the separator to it in
  // place.
  char folder[kFolderTextMax + 1] = {};

  void SetUp() override {
    // The capture object outlives a single test, so lines and boxes left by the previous one are
    // dropped before anything is compared.
    capture().install();
    capture().clear();
    // Must be an array, not a pointer to a literal: mkdtemp replaces the X characters in place,
    // and dir is then built from the result.
    char tmpl[] = "/tmp/kavro-fsimage-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = std::string(tmpl) + "/";
    snprintf(folder, sizeof folder, "%s", dir.c_str());
  }
  void TearDown() override {
    // A test may have installed a callback that captures this; it has to go before the fixture is
    // destroyed, or a later log line would call into a dead object.
    capture().on_log = nullptr;
    fs::remove_all(dir);
  }
  std::string write(const std::string& name, const Bytes& data) {
    std::string path = dir + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
    return path;
  }
  std::string write(const std::string& name, const std::string& text) { return write(name, bytes_of(text)); }
  // A file of `size` bytes that takes no disk space.
  void write_sparse(const std::string& name, off_t size) {
    int fd = open((dir + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    // A fatal assertion leaves only this helper; the calling test carries on and then fails at its
    // own packing checks.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  bool pack() { return image_pack_folder(folder, sizeof folder); }
  std::vector<std::string> names(const Parsed& p) {
    std::vector<std::string> out;
    for (const Entry& e : p.entries) out.push_back(e.name);
    return out;
  }
};

// The files are written as b then a but expected as a then b, so the image follows name order and
// not creation order. The length is 0x59 = 89 and the transfer size 0x5A = 90, one more, to cover
// the trailing zero byte.
TEST_F(FsImage, PackedImageByteForByte) {
  write("b.css", "body{}");
  write("a.html", "<p>");
  ASSERT_TRUE(pack());
  const uint8_t* img = image_work();
  const uint8_t expected[] = {
      0xED, 0xFE, 0x00, 0x00,  0x5A, 0x00, 0x00, 0x00,  0x59, 0x00, 0x00, 0x00,  0x02, 0x00, 0x00, 0x00,
      0xAD, 0xDE, 0x00, 0x00,  'a', '.', 'h', 't', 'm', 'l', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x03, 0x00, 0x00, 0x00,  '<', 'p', '>',
      0xAD, 0xDE, 0x00, 0x00,  'b', '.', 'c', 's', 's', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x06, 0x00, 0x00, 0x00,  'b', 'o', 'd', 'y', '{', '}',
      0x00};  // the byte after the image, sent with it
  // Guards the literal itself: a miscounted padding zero would otherwise show up as a confusing
  // mismatch in the image.
  ASSERT_EQ(sizeof expected, 16u + 32 + 3 + 32 + 6 + 1);
  EXPECT_EQ(Bytes(img, img + sizeof expected), Bytes(expected, expected + sizeof expected));
  EXPECT_EQ(capture().log, (std::vector<std::string>{"Started packing folder [" + dir + "]...",
                                                     "- Adding 'a.html'", "- Adding 'b.css'"}));
}

// The first pack has to add the missing separator to the caller's buffer; the second finds it
// there and must not add another.
TEST_F(FsImage, FolderGetsItsSeparatorOnce) {
  std::string bare = dir.substr(0, dir.size() - 1);
  snprintf(folder, sizeof folder, "%s", bare.c_str());
  write("x", "1");
  ASSERT_TRUE(pack());
  EXPECT_EQ(std::string(folder), dir);
  ASSERT_TRUE(pack());
  EXPECT_EQ(std::string(folder), dir);
}

// An image without entries is still valid: the 16-byte header alone, with a transfer size of 17.
// The file inside img must not be picked up by descending into the folder.
TEST_F(FsImage, SubfoldersOnlyPackIntoAnEmptyImage) {
  fs::create_directory(dir + "img");
  fs::create_directory(dir + "css");
  write("img/inner.jpg", "never packed");
  ASSERT_TRUE(pack());
  Parsed p = parse(image_work());
  EXPECT_EQ(p.magic, 0xFEEDu);
  EXPECT_EQ(p.length, 16u);
  EXPECT_EQ(p.transfer, 17u);
  EXPECT_EQ(p.count, 0);
  EXPECT_EQ(p.reserved, 0);
}

// Only the exact lower-case spellings of the two tool files are left out. The expected order is by
// byte value, so upper-case names come before lower-case ones. The test needs a case-sensitive
// file system, where makefs.exe and MAKEFS.EXE are two files.
TEST_F(FsImage, NamesKeptOutAndNamesPacked) {
  write("makefs.exe", "tool");
  write("fsimage.h", "hdr");
  write("MAKEFS.EXE", "other case");
  write("FsImage.h", "other case");
  write("empty.txt", "");
  write("abcdefghijklmnopq.12345", "23 characters");
  ASSERT_TRUE(pack());
  Parsed p = parse(image_work());
  EXPECT_EQ(names(p), (std::vector<std::string>{"FsImage.h", "MAKEFS.EXE", "abcdefghijklmnopq.12345", "empty.txt"}));
  EXPECT_TRUE(p.entries[3].data.empty());
  EXPECT_EQ(p.entries[1].data, bytes_of("other case"));
}

// One character above the longest packable name, which NamesKeptOutAndNamesPacked covers at 23.
// The exact log shows that a.txt was already added, and that packing ends at the bad name instead
// of skipping it and going on to c.txt.
TEST_F(FsImage, NameOf24CharactersStopsThePacking) {
  write("a.txt", "first");
  write("b_is_twenty-four_chars.x", "too long");
  write("c.txt", "never reached");
  EXPECT_FALSE(pack());
  EXPECT_EQ(capture().log, (std::vector<std::string>{"Started packing folder [" + dir + "]...", "- Adding 'a.txt'",
                                                     "ERROR: Name 'b_is_twenty-four_chars.x' too long",
                                                     "       Filename must not exceed 23 chars in total"}));
}

// The data size leaves room for the 16-byte header and one 32-byte entry header, so the image ends
// exactly at 0x1800000. The transfer size is one larger, which is why the buffer needs a byte
// beyond the limit.
TEST_F(FsImage, ImageOfExactlyTheBufferSizeIsAccepted) {
  write_sparse("big.bin", 0x1800000 - 16 - 32);
  ASSERT_TRUE(pack());
  EXPECT_EQ(u32(image_work() + 8), 0x1800000u);
  EXPECT_EQ(u32(image_work() + 4), 0x1800001u);
  EXPECT_EQ(image_work()[0x1800000], 0);  // the byte after a full image exists and is 0
}

TEST_F(FsImage, OneByteTooManyReportsTheMissingByte) {
  write("a.txt", "abc");  // 35 bytes before the big file, which would end one past the buffer
  write_sparse("big.bin", 0x1800000 - 16 - 35 - 32 + 1);
  EXPECT_FALSE(pack());
  // The size needed counts the entry header as well as the data: 25165774 bytes against 25165773
  // free, hence one missing.
  const unsigned needed = 0x1800000 - 16 - 35 + 1, free_bytes = 0x1800000 - 16 - 35;
  char line[120];
  snprintf(line, sizeof line, "       Size needed: %u, size free: %u (missing 1 bytes)", needed, free_bytes);
  // Fatal, because with fewer than two lines the index size() - 2 below would wrap around.
  ASSERT_GE(capture().log.size(), 2u);
  EXPECT_EQ(capture().log[capture().log.size() - 2], "ERROR: File 'big.bin' cant be added to free image space");
  EXPECT_EQ(capture().log.back(), line);
}

// An empty folder text raises a message box as well as a log line. For a folder that cannot be
// listed, the logged path ends in a slash, so the separator was added before the listing was
// tried.
TEST_F(FsImage, NoFolderAndUnlistableFolder) {
  folder[0] = 0;
  EXPECT_FALSE(pack());
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"error: No folder specified for update"}));
  EXPECT_EQ(capture().log, (std::vector<std::string>{"ERROR: Aborted, no folder specified"}));

  capture().clear();
  snprintf(folder, sizeof folder, "%smissing", dir.c_str());
  EXPECT_FALSE(pack());
  EXPECT_EQ(capture().log, (std::vector<std::string>{"ERROR: Aborted, could not find files in '" + dir + "missing/'"}));
}

TEST_F(FsImage, FileThatVanishesWhileTheFolderIsPackedStopsIt) {
  write("a.txt", "a");
  write("b.txt", "b");
  // Runs in the middle of packing, at the log line for a.txt. By then b.txt is already in the list
  // of files, so its removal surfaces as a failed open and not as a silently shorter image.
  capture().on_log = [this](const std::string& line) {
    if (line == "- Adding 'a.txt'") fs::remove(dir + "b.txt");
  };
  EXPECT_FALSE(pack());
  EXPECT_EQ(capture().log.back(), "ERROR: Cant open 'b.txt'...");
}

// The work buffer is reused between packs. The first image fills 5048 bytes and the second only
// 49, so scanning from 49 to 5100 covers everything the longer one left behind.
TEST_F(FsImage, ShorterImageAfterALongerOneEndsInAZeroByte) {
  write("long.bin", Bytes(5000, 0xAB));
  ASSERT_TRUE(pack());
  fs::remove(dir + "long.bin");
  write("s", "x");
  ASSERT_TRUE(pack());
  const uint8_t* img = image_work();
  ASSERT_EQ(u32(img + 8), 16u + 32 + 1);
  for (size_t i = 16 + 32 + 1; i < 5100; ++i) ASSERT_EQ(img[i], 0) << "offset " << i;
}

// ---- merge ----

class FsMerge : public FsImage {
 protected:
  MergeList list{};
  // Appends at count, so the caller must stay below the number of path slots. A path longer than
  // its slot would be cut by snprintf.
  void add(const std::string& path) {
    snprintf(list.path[list.count], sizeof list.path[0], "%s", path.c_str());
    ++list.count;
  }
  // The fetched size is passed separately from the length in the image header, so the merge can
  // compare what the device claims with what arrived.
  bool merge(const Bytes& fetched) { return image_merge(fetched.data(), uint32_t(fetched.size()), &list); }
};

// The listed file sits in a subfolder, so matching uses the base name and ignores case. The new
// data is 8 bytes against 3, which shifts z.css; parse confirms that it moved intact and that the
// length was updated.
TEST_F(FsMerge, SameNameInOtherCaseReplacesInPlaceAndKeepsTheNewCase) {
  fs::create_directory(dir + "x");
  add(write("x/ICONS1.JPG", "new icon"));
  ASSERT_TRUE(merge(make_image({{"index.html", bytes_of("<p>")}, {"icons1.jpg", bytes_of("old")}, {"z.css", bytes_of("z")}})));
  Parsed p = parse(image_rebuilt());
  EXPECT_EQ(p.magic, 0xFEEDu);
  EXPECT_EQ(p.transfer, 0u);
  EXPECT_EQ(names(p), (std::vector<std::string>{"index.html", "ICONS1.JPG", "z.css"}));
  EXPECT_EQ(p.entries[1].data, bytes_of("new icon"));
  EXPECT_EQ(p.entries[2].data, bytes_of("z"));
  EXPECT_EQ(capture().log, (std::vector<std::string>{"Replacing [ICONS1.JPG]"}));
  EXPECT_TRUE(list.placed[0]);
}

// Unlike packing, merging does not sort: b.jpg was listed first and stays first.
TEST_F(FsMerge, EmptyImageTakesTheFilesInListOrder) {
  add(write("b.jpg", "bb"));
  add(write("a.jpg", "a"));
  ASSERT_TRUE(merge(make_image({})));
  Parsed p = parse(image_rebuilt());
  EXPECT_EQ(names(p), (std::vector<std::string>{"b.jpg", "a.jpg"}));
  EXPECT_EQ(capture().log, (std::vector<std::string>{"Inserting [b.jpg]", "Inserting [a.jpg]"}));
}

// An existing entry is replaced once, by the first listed file that matches it. The second
// logo.jpg finds no entry left and is appended after the kept ones, so the result holds two
// entries of the same name.
TEST_F(FsMerge, TwoListedFilesOfOneName) {
  fs::create_directory(dir + "one");
  fs::create_directory(dir + "two");
  add(write("one/logo.jpg", "first"));
  add(write("two/logo.jpg", "second"));
  add(write("new.jpg", "n"));
  ASSERT_TRUE(merge(make_image({{"logo.jpg", bytes_of("old")}, {"k.js", bytes_of("k")}})));
  Parsed p = parse(image_rebuilt());
  EXPECT_EQ(names(p), (std::vector<std::string>{"logo.jpg", "k.js", "logo.jpg", "new.jpg"}));
  EXPECT_EQ(p.entries[0].data, bytes_of("first"));
  EXPECT_EQ(p.entries[2].data, bytes_of("second"));
  EXPECT_EQ(capture().log,
            (std::vector<std::string>{"Replacing [logo.jpg]", "Inserting [logo.jpg]", "Inserting [new.jpg]"}));
}

TEST_F(FsMerge, AfterALargerMergeTheRebuildBufferIsClean) {
  add(write("a.jpg", Bytes(3000, 0x5A)));
  ASSERT_TRUE(merge(make_image({})));
  // Resets count and the placed flags together; otherwise a.jpg would be merged again.
  list = MergeList{};
  add(write("b.jpg", "b"));
  ASSERT_TRUE(merge(make_image({})));
  const uint8_t* img = image_rebuilt();
  ASSERT_EQ(u32(img + 8), 16u + 32 + 1);
  // The first merge built 3048 bytes and this one 49, so the scan runs past the end of everything
  // the first could have left.
  for (size_t i = 16 + 32 + 1; i < 3100; ++i) ASSERT_EQ(img[i], 0) << "offset " << i;
}

struct Refusal {
  const char* name;
  // A plain function pointer is enough, since the lambdas in the table capture nothing.
  void (*spoil)(Bytes&);
  const char* box;
};

const char kNoFormat[] = "Invalid format on device's file system. File system needs update before sending icons";
const char kBadEntry[] = "Invalid directory entry on device's file system. File system needs update before sending icons";

// Each row spoils one 86-byte image: 16 bytes of header and two entries of 35. The second entry
// starts at 51 and its size field is at 79. A count of 3 puts a third header at 86, right at the
// end. The size 0x7FFFFFF0 would overflow a signed 32-bit sum once the offset is added. The all-FF
// image must be refused for its magic, before its absurd length and count are considered.
const Refusal kRefusals[] = {
    {"NoMagic", [](Bytes& b) { b[0] = 0xEE; }, kNoFormat},
    {"ErasedMedia", [](Bytes& b) { std::fill(b.begin(), b.end(), 0xFF); }, kNoFormat},
    {"SecondMarkerWrong", [](Bytes& b) { b[16 + 35] = 0xAE; }, kBadEntry},
    {"LengthOverBuffer", [](Bytes& b) { put32(b, 8, 0x1800001); },
     "Device's file system claims 25165825 bytes, more than the 25165824 this tool can hold. File system needs "
     "update before sending icons"},
    {"TooManyEntries", [](Bytes& b) { put16(b, 12, 251); },
     "Device's file system holds 251 files, more than the 250 this tool can merge into. File system needs update "
     "before sending icons"},
    {"EntryHeaderPastLength", [](Bytes& b) { put16(b, 12, 3); },
     "Directory entry 3 runs past the end of device's file system. File system needs update before sending icons"},
    {"DataPastLength", [](Bytes& b) { put32(b, 16 + 32 + 3 + 28, 0x7FFFFFF0); },
     "Directory entry 2 runs past the end of device's file system. File system needs update before sending icons"},
    {"LengthPastWhatWasFetched", [](Bytes& b) { put32(b, 8, uint32_t(b.size()) + 1); },
     "Device's file system claims 87 bytes, more than the 25165824 this tool can hold. File system needs update "
     "before sending icons"},
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base
// beside the one from FsMerge.
class FsMergeRefusal : public FsMerge, public ::testing::WithParamInterface<Refusal> {};

// icons1.jpg would be an ordinary replacement in the unspoiled image, so the refusal comes from
// the damage alone. The empty log shows that the image is checked in full before any file is
// replaced or inserted.
TEST_P(FsMergeRefusal, RefusedWithItsBoxAndNothingBuilt) {
  add(write("icons1.jpg", "new"));
  Bytes img = make_image({{"a.txt", bytes_of("aaa")}, {"icons1.jpg", bytes_of("old")}});
  GetParam().spoil(img);
  EXPECT_FALSE(merge(img));
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{std::string("error: ") + GetParam().box}));
  EXPECT_TRUE(capture().log.empty());
}

// The row name becomes part of the test name, so it may hold only letters and digits and must be
// unique.
INSTANTIATE_TEST_SUITE_P(Fetched, FsMergeRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The files are created while the array is initialised, before the loop starts; missing.jpg is
// never written. An absent file and an empty one give the same message, and 1000001 bytes is one
// above the accepted size.
TEST_F(FsMerge, InsertRefusals) {
  struct Case {
    std::string path;
    std::string box;
  } cases[] = {
      {dir + "missing.jpg", "Failed loading new image file '" + dir + "missing.jpg'"},
      {write("empty.jpg", ""), "Failed loading new image file '" + dir + "empty.jpg'"},
      {write("huge.jpg", Bytes(1000001, 1)), "Image '" + dir + "huge.jpg' too big or not enough room in device file system"},
      {write("icons_with_a_long_name.jpg", "x"), "Icon file name [icons_with_a_long_name.jpg] is longer than 23 characters"},
  };
  for (const Case& c : cases) {
    // Boxes are compared as a whole list and files are added at count, so both must start empty in
    // each round.
    capture().clear();
    list = MergeList{};
    add(c.path);
    EXPECT_FALSE(merge(make_image({{"a", bytes_of("a")}}))) << c.path;
    EXPECT_EQ(capture().boxes, (std::vector<std::string>{"error: " + c.box}));
  }
  // One million bytes exactly still goes in.
  capture().clear();
  list = MergeList{};
  add(write("max.jpg", Bytes(1000000, 2)));
  EXPECT_TRUE(merge(make_image({})));
  EXPECT_TRUE(capture().boxes.empty());
}

TEST_F(FsMerge, NoRoomLeftForAFileOrForWhatFollowsAReplacement) {
  // An image 100 bytes short of the buffer: a new 69-byte file (101 with its header) does not fit.
  const uint32_t length = 0x1800000 - 100;
  // The filler takes what remains after the header (16), old.jpg with its header (33) and its own
  // header (32), so the image ends exactly at the chosen length.
  Bytes img = make_image({{"old.jpg", Bytes(1, 0)}, {"filler", Bytes(length - 16 - 33 - 32, 0)}});
  ASSERT_EQ(img.size(), length);
  add(write("new.jpg", Bytes(69, 7)));
  EXPECT_FALSE(merge(img));
  EXPECT_EQ(capture().boxes.back(), "error: Image '" + dir + "new.jpg' too big or not enough room in device file system");

  // Replacing the first entry with a larger file leaves too little room to keep the filler.
  capture().clear();
  list = MergeList{};
  // Growing old.jpg from 1 to 200 bytes adds 199 where only 100 are free. The replacement itself
  // fits, so the error names the entry that can no longer be kept.
  add(write("old.jpg", Bytes(200, 7)));
  EXPECT_FALSE(merge(img));
  EXPECT_EQ(capture().boxes, (std::vector<std::string>{"error: Not enough room in device file system to keep 'filler'"}));
}

}  // namespace
