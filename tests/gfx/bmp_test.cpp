// bmp_load on small files built in the test: pixel layout of every bit count, RLE
// decoding with its edge cases, refusals, the name test and the "lasterr=%u" row.
#include <gtest/gtest.h>

#include <QImage>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "common/capture.h"
#include "gfx/bmp_files.h"
#include "formats/bmp.h"

namespace {

// Each step of i adds one to the red, green and blue bytes alike, so a wrong index gives a
// different value: colour(5) is 0x00A51505. From i = 96 the red byte overflows into the top byte,
// so colour(200) is 0x0168D8C8. The 256-colour case therefore also needs the fourth byte of a
// palette entry to come through unchanged.
uint32_t colour(unsigned i) { return 0x00A01000u + i * 0x00010101u; }

std::vector<uint32_t> palette(unsigned n) {
  std::vector<uint32_t> p;
  for (unsigned i = 0; i < n; ++i) p.push_back(colour(i));
  return p;
}

// Flattens the picture row after row so that it compares directly with a literal list. A record
// without pixels gives an empty vector, so the comparison fails instead of reading through null.
std::vector<uint32_t> pixels_of(const DecodedImage& img) {
  if (!img.pixels) return {};
  return std::vector<uint32_t>(img.pixels, img.pixels + static_cast<size_t>(img.width) * img.height);
}

// All loads of a test go through the one record image_, so a test that loads several files frees
// it between them.
class BmpLoad : public testing::Test {
 protected:
  // Each test starts with an empty log, because some of them require that nothing at all was
  // written.
  void SetUp() override {
    capture().install();
    capture().clear();
  }
  // This also runs when an ASSERT has left the test early, so a picture still held by image_ is
  // released here. After a test that freed it already, this is a second bmp_free on the same
  // record, which must do nothing.
  void TearDown() override {
    bmp_free(&image_);
    capture().uninstall();
  }
  // The path is a temporary string; it lives until the full expression ends, so the pointer from
  // c_str() stays valid for the whole bmp_load call.
  unsigned load_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    return bmp_load(write_file(name, bytes).c_str(), &image_);
  }
  // rfind with position 0 can match only at the very start, so a row that merely contains
  // "lasterr=" further in does not count.
  bool logged_lasterr() const {
    for (const std::string& row : capture().log)
      if (row.rfind("lasterr=", 0) == 0) return true;
    return false;
  }
  DecodedImage image_;
};

// The sizes are those the loader must report, not those in the file: a top-down file has a
// negative height in parts, while height here is positive. The pixel order is the same for both
// directions.
struct DecodeCase {
  const char* name;
  BmpParts parts;
  int32_t width, height;
  std::vector<uint32_t> pixels;  // top row first
};

// Fills only the fields that differ between cases; header size, planes and type keep the defaults
// of BmpParts. Compression 0 is plain rows, 1 is RLE8 and 2 is RLE4. A negative h makes a top-down
// file.
BmpParts parts(int32_t w, int32_t h, uint16_t bits, std::vector<uint8_t> data,
               std::vector<uint32_t> pal = {}, uint32_t compression = 0) {
  BmpParts p;
  p.width = w;
  p.height = h;
  p.bits = bits;
  p.data = std::move(data);
  p.palette = std::move(pal);
  p.compression = compression;
  return p;
}

// Takes the parts by value, so the change stays in the returned copy and a case can be built in
// one expression.
BmpParts with_header(BmpParts p, uint32_t header_size) {
  p.header_size = header_size;
  return p;
}

// Two rows of three pixels: 3 * 3 = 9 bytes, padded to a stride of 12. Blue is stored first, so
// 0x11, 0x12, 0x13 must come out as 0x131211.
const std::vector<uint8_t> kRgb24Rows = {
    // stored first; the padding bytes must never show up as pixels
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xEE, 0xEE, 0xEE,
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0xEE, 0xEE, 0xEE};

// The expected lists are worked out by hand from the bytes. In rgb16, 0xE0 0x03 is the word
// 0x03E0, whose middle five bits are 31, and 31 * 8 = 0xF8 gives 0x00F800. In pal1, 0xB0 is
// 10110000, so the row starts 1, 0, 1, 1. In the bottom-up delta case, a move of one right and two
// down the stored rows ends on the top row of three, at index 1 of the result.
std::vector<DecodeCase> decode_cases() {
  const uint32_t c = 0;  // a pixel no run or delta reached stays zero
  // Entry 1 has a nonzero fourth byte, which must survive the lookup; in 32-bit files the top byte
  // of a pixel is cleared instead.
  std::vector<uint32_t> odd_reserved = palette(4);
  odd_reserved[1] = 0xAB102030;
  return {
      {"rgb24_bottom_up_stride_12", parts(3, 2, 24, kRgb24Rows), 3, 2,
       {0x131211, 0x161514, 0x191817, 0x030201, 0x060504, 0x090807}},
      {"rgb24_top_down", parts(3, -2, 24, kRgb24Rows), 3, 2,
       {0x030201, 0x060504, 0x090807, 0x131211, 0x161514, 0x191817}},
      {"rgb16_five_bits_times_8",
       parts(3, 2, 16, {0xFF, 0x7F, 0x1F, 0x00, 0xE0, 0x03, 0xEE, 0xEE,
                        0x00, 0x7C, 0x00, 0x80, 0x21, 0x04, 0xEE, 0xEE}),
       3, 2, {0xF80000, 0x000000, 0x080808, 0xF8F8F8, 0x0000F8, 0x00F800}},
      {"rgb32_top_byte_cleared", parts(2, 1, 32, {0x33, 0x22, 0x11, 0xFF, 0xEF, 0xCD, 0xAB, 0x80}),
       2, 1, {0x112233, 0xABCDEF}},
      {"pal1_msb_first",
       parts(10, -2, 1, {0xB0, 0x7F, 0xEE, 0xEE, 0x00, 0x80, 0xEE, 0xEE}, {0x112233, 0x445566}),
       10, 2,
       {0x445566, 0x112233, 0x445566, 0x445566, 0x112233, 0x112233, 0x112233, 0x112233, 0x112233, 0x445566,
        0x112233, 0x112233, 0x112233, 0x112233, 0x112233, 0x112233, 0x112233, 0x112233, 0x445566, 0x112233}},
      {"pal4_high_nibble_first", parts(3, 1, 4, {0x5A, 0xC7, 0xEE, 0xEE}, palette(16)), 3, 1,
       {colour(5), colour(10), colour(12)}},
      {"pal8_whole_table", parts(3, 1, 8, {0x00, 0xC8, 0xFF, 0xEE}, palette(256)), 3, 1,
       {colour(0), colour(200), colour(255)}},
      {"pal8_keeps_reserved_byte", parts(2, 1, 8, {0x01, 0x02, 0xEE, 0xEE}, odd_reserved), 2, 1,
       {0xAB102030, colour(2)}},
      {"pal8_colours_after_v4_header", with_header(parts(2, 1, 8, {0x01, 0x03, 0xEE, 0xEE}, palette(4)), 108),
       2, 1, {colour(1), colour(3)}},
      {"pal8_colours_after_v5_header", with_header(parts(2, 1, 8, {0x02, 0x00, 0xEE, 0xEE}, palette(4)), 124),
       2, 1, {colour(2), colour(0)}},
      // The palette count runs 14 bytes past the colours and here past the file's end.
      {"palette_count_past_file_end", parts(1, 1, 8, {0x01, 0xEE, 0xEE, 0xEE}, palette(2)), 1, 1, {colour(1)}},
      {"rgb24_no_palette_tiny_file", parts(1, 1, 24, {0x30, 0x20, 0x10, 0xEE}), 1, 1, {0x102030}},
      // A last row without its padding still holds all its pixels.
      {"rgb24_last_row_unpadded",
       parts(3, 2, 24, std::vector<uint8_t>(kRgb24Rows.begin(), kRgb24Rows.end() - 3)), 3, 2,
       {0x131211, 0x161514, 0x191817, 0x030201, 0x060504, 0x090807}},

      // RLE8: run, end of line, literal of 3 with its pad byte (0xEE), delta, run, end.
      {"rle8_runs_literal_pad_delta",
       parts(4, 3, 8,
             {0x03, 0x01, 0x00, 0x00, 0x00, 0x03, 0x05, 0x06, 0x07, 0xEE, 0x00, 0x00,
              0x00, 0x02, 0x02, 0x00, 0x02, 0x04, 0x00, 0x01},
             palette(8), 1),
       4, 3,
       {c, c, colour(4), colour(4), colour(5), colour(6), colour(7), c, colour(1), colour(1), colour(1), c}},
      // A literal of even length has no pad: the end of line right after it must count.
      {"rle8_even_literal_no_pad",
       parts(2, -2, 8, {0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x01, 0x05, 0x00, 0x01},
             palette(8), 1),
       2, 2, {colour(1), colour(2), colour(5), c}},
      {"rle8_delta_down_top_down",
       parts(3, -3, 8, {0x00, 0x02, 0x01, 0x01, 0x01, 0x03, 0x00, 0x01}, palette(8), 1), 3, 3,
       {c, c, c, c, colour(3), c, c, c, c}},
      {"rle8_delta_up_bottom_up",
       parts(2, 3, 8, {0x00, 0x02, 0x01, 0x02, 0x01, 0x03, 0x00, 0x01}, palette(8), 1), 2, 3,
       {c, colour(3), c, c, c, c}},
      {"rle8_run_cut_at_right_edge",
       parts(2, -2, 8, {0x05, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x01}, palette(8), 1), 2, 2,
       {colour(1), colour(1), colour(2), c}},
      {"rle8_delta_past_right_edge",
       parts(2, -2, 8, {0x01, 0x01, 0x00, 0x02, 0xFF, 0x00, 0x02, 0x02, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01},
             palette(8), 1),
       2, 2, {colour(1), c, colour(3), c}},
      // Once the rows are used up decoding stops: no end-of-bitmap needed, nothing more read.
      {"rle8_delta_leaves_image", parts(2, 2, 8, {0x01, 0x01, 0x00, 0x02, 0x00, 0x05}, palette(8), 1), 2, 2,
       {c, c, colour(1), c}},
      {"rle8_end_of_line_past_last_row", parts(1, -1, 8, {0x01, 0x03, 0x00, 0x00}, palette(8), 1), 1, 1,
       {colour(3)}},

      // RLE4: run alternating nibbles, literal of 3 cut at the edge, end of line, literal
      // of 5 in 3 bytes plus pad, end.
      {"rle4_runs_literals_pad",
       parts(5, -2, 4,
             {0x03, 0x12, 0x00, 0x03, 0x34, 0x50, 0x00, 0x00, 0x00, 0x05, 0x67, 0x89, 0xA0, 0xEE, 0x00, 0x01},
             palette(16), 2),
       5, 2,
       {colour(1), colour(2), colour(1), colour(3), colour(4), colour(6), colour(7), colour(8), colour(9),
        colour(10)}},
      {"rle4_delta_then_run_cut",
       parts(2, 2, 4, {0x00, 0x02, 0x01, 0x01, 0x02, 0xF0, 0x00, 0x01}, palette(16), 2), 2, 2,
       {c, colour(15), c, c}},
  };
}

// Runs every case through a real file named after it, so a failure can be traced to its picture.
TEST_F(BmpLoad, DecodesSyntheticFiles) {
  for (const DecodeCase& tc : decode_cases()) {
    SCOPED_TRACE(tc.name);
    ASSERT_EQ(load_bytes(std::string(tc.name) + ".bmp", bmp_bytes(tc.parts)), kBmpOk);
    EXPECT_EQ(image_.width, tc.width);
    EXPECT_EQ(image_.height, tc.height);
    EXPECT_EQ(image_.size, static_cast<uint32_t>(tc.width * tc.height * 4));
    EXPECT_EQ(image_.tag, kImageTag);
    EXPECT_EQ(pixels_of(image_), tc.pixels);
    // The record is reused by the next case, so this picture has to be released before the next
    // load fills it.
    bmp_free(&image_);
  }
  // The log is not cleared inside the loop, so this one check covers all the cases: a successful
  // load writes nothing.
  EXPECT_TRUE(capture().log.empty());
}

struct CodeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  unsigned code;
};

// Builds a valid plain file whose data matches its size. The width must be positive, since a
// negative one would turn into a huge size_t; cases with a bad width or an extreme height edit a
// small valid file instead.
BmpParts rgb24(int32_t w, int32_t h) {
  // Rounds the row up to a multiple of four: a width of 3 gives (9 + 3) / 4 * 4 = 12, and a width
  // of 1 gives 4.
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
  // Negating in 64 bits keeps even the smallest int32_t in range, where a 32-bit negation would
  // overflow.
  const size_t rows = static_cast<size_t>(h < 0 ? -static_cast<int64_t>(h) : h);
  return parts(w, h, 24, std::vector<uint8_t>(stride * rows, 0x40));
}

// Works on its own copy of the parts, so one valid base serves many cases, and each differs from
// it only in the fields its edit sets. The pixel data is not rebuilt to match.
template <typename F>
std::vector<uint8_t> edited(BmpParts p, F edit) {
  edit(p);
  return bmp_bytes(p);
}

// Meant for shortening: a length beyond the current size would append zero bytes instead of
// cutting.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

// Limits are tested on both sides: a side of 16384 loads and 16385 does not; 4000 * 4000 =
// 16,000,000 pixels load and 4000 * 4001 do not. Those RLE files hold only an end-of-bitmap pair,
// which is a complete picture. The cuts count from 54, the 14 + 40 bytes of the two headers: 53 is
// one byte short, 54 + 6 ends in the second colour, and 54 + 12 + 5 ends in the second row.
std::vector<CodeCase> code_cases() {
  const BmpParts ok = rgb24(3, 2);
  const BmpParts pal8 = parts(2, 1, 8, {0x01, 0x01, 0, 0}, palette(4));
  return {
      {"bit_fields", edited(ok, [](BmpParts& p) { p.bits = 16; p.compression = 3; }), kBmpUnsupported},
      {"compression_4", edited(ok, [](BmpParts& p) { p.compression = 4; }), kBmpUnsupported},
      {"type_not_BM", edited(ok, [](BmpParts& p) { p.type = 0x4142; }), kBmpUnsupported},
      {"planes_0", edited(ok, [](BmpParts& p) { p.planes = 0; }), kBmpUnsupported},
      {"bit_count_2", edited(ok, [](BmpParts& p) { p.bits = 2; }), kBmpUnsupported},
      {"bit_count_64", edited(ok, [](BmpParts& p) { p.bits = 64; }), kBmpUnsupported},
      {"width_0", edited(ok, [](BmpParts& p) { p.width = 0; }), kBmpUnsupported},
      {"height_0", edited(ok, [](BmpParts& p) { p.height = 0; }), kBmpUnsupported},
      {"width_negative", edited(ok, [](BmpParts& p) { p.width = -3; }), kBmpUnsupported},
      {"data_offset_below_header_size", with_data_offset(bmp_bytes(ok), 39), kBmpUnsupported},
      // The 40 bytes of fields stay as they are; only the header's size field says OS/2.
      {"os2_header_12", edited(ok, [](BmpParts& p) { p.header_size = 12; }), kBmpUnsupported},
      {"header_39", edited(ok, [](BmpParts& p) { p.header_size = 39; }), kBmpUnsupported},
      {"width_16384", bmp_bytes(rgb24(16384, 1)), kBmpOk},
      {"width_16385", bmp_bytes(rgb24(16385, 1)), kBmpUnsupported},
      {"height_16384_top_down", bmp_bytes(rgb24(1, -16384)), kBmpOk},
      {"height_minus_16385", edited(ok, [](BmpParts& p) { p.height = -16385; }), kBmpUnsupported},
      {"height_int_min", edited(ok, [](BmpParts& p) { p.height = INT32_MIN; }), kBmpUnsupported},
      // A tiny RLE file may claim a huge picture: its pixels are counted, not only its sides.
      {"rle8_16384_by_16384", bmp_bytes(parts(16384, 16384, 8, {0x00, 0x01}, palette(256), 1)),
       kBmpUnsupported},
      {"rle8_16_million_pixels", bmp_bytes(parts(4000, 4000, 8, {0x00, 0x01}, palette(256), 1)), kBmpOk},
      {"rle8_one_row_more", bmp_bytes(parts(4000, 4001, 8, {0x00, 0x01}, palette(256), 1)),
       kBmpUnsupported},
      {"width_and_height_huge", edited(ok, [](BmpParts& p) { p.width = 0x7FFFFFFF; p.height = 0x7FFFFFFF; }),
       kBmpUnsupported},
      {"shorter_than_headers", cut(bmp_bytes(ok), 53), kBmpReadFailed},
      {"cut_inside_palette", cut(bmp_bytes(pal8), 54 + 6), kBmpReadFailed},
      {"cut_inside_pixels", cut(bmp_bytes(ok), 54 + 12 + 5), kBmpReadFailed},
      {"data_offset_past_end", with_data_offset(bmp_bytes(ok), 4000), kBmpReadFailed},
      {"rle8_with_4_bits", bmp_bytes(parts(2, 1, 4, {0x02, 0x01, 0x00, 0x01}, palette(16), 1)), kBmpReadFailed},
      {"rle4_with_8_bits", bmp_bytes(parts(2, 1, 8, {0x02, 0x01, 0x00, 0x01}, palette(16), 2)), kBmpReadFailed},
      {"rle8_ends_before_rows", bmp_bytes(parts(2, 2, 8, {0x01, 0x01}, palette(8), 1)), kBmpReadFailed},
      {"rle8_literal_cut_by_file_end", bmp_bytes(parts(4, 1, 8, {0x00, 0x04, 0x01, 0x02}, palette(8), 1)),
       kBmpReadFailed},
      {"rle8_delta_cut_by_file_end", bmp_bytes(parts(4, 1, 8, {0x00, 0x02, 0x01}, palette(8), 1)),
       kBmpReadFailed},
  };
}

TEST_F(BmpLoad, ResultCodesAndLasterrRow) {
  for (const CodeCase& tc : code_cases()) {
    SCOPED_TRACE(tc.name);
    // Without this, a "lasterr=" row from an earlier failing case would count for the present one.
    capture().clear();
    const unsigned code = load_bytes(std::string(tc.name) + ".bmp", tc.bytes);
    EXPECT_EQ(code, tc.code);
    // Only the reading failures write the row.
    EXPECT_EQ(logged_lasterr(), tc.code == kBmpReadFailed);
    // On failure the record must look empty, so that a caller who frees it or looks at its pixels
    // finds nothing.
    if (code == kBmpOk) {
      EXPECT_EQ(image_.tag, kImageTag);
      EXPECT_EQ(image_.size, static_cast<uint32_t>(image_.width) * image_.height * 4);
    } else {
      EXPECT_EQ(image_.pixels, nullptr);
      EXPECT_EQ(image_.tag, 0u);
      EXPECT_EQ(image_.size, 0u);
    }
    bmp_free(&image_);
  }
}

// A file that cannot be opened shares its result code with a truncated one; the number in the row
// is what names the cause, here ENOENT.
TEST_F(BmpLoad, MissingFileLogsErrno) {
  const std::string path = scratch_dir() + "/no_such_picture.bmp";
  EXPECT_EQ(bmp_load(path.c_str(), &image_), kBmpReadFailed);
  EXPECT_TRUE(capture().logged("lasterr=" + std::to_string(ENOENT)));
  EXPECT_EQ(image_.pixels, nullptr);
}

// In the refused list, names of three characters or fewer count as no path at all, while "a.bm"
// with four is a path with the wrong ending. The ending has to be the last four characters, so
// "x.bmp.png" fails, and its case does not matter.
TEST_F(BmpLoad, NameTest) {
  const std::vector<uint8_t> good = bmp_bytes(rgb24(1, 1));
  // Names that fail the test are never opened, so none of these exists.
  const struct {
    const char* path;
    unsigned code;
  } refused[] = {{"", kBmpNoPath}, {"bmp", kBmpNoPath}, {".bm", kBmpNoPath},
                 {"a.bm", kBmpNotBmpName}, {"x.bmp.png", kBmpNotBmpName}, {"x.bmpp", kBmpNotBmpName},
                 {"picture", kBmpNotBmpName}};
  for (const auto& tc : refused) {
    SCOPED_TRACE(tc.path);
    EXPECT_EQ(bmp_load(tc.path, &image_), tc.code);
  }
  EXPECT_EQ(bmp_load(nullptr, &image_), kBmpNoPath);
  EXPECT_TRUE(capture().log.empty());

  for (const char* name : {"LOGO.BMP", "Kavro.BmP", ".bmp"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(load_bytes(name, good), kBmpOk);
    bmp_free(&image_);
  }
  // This file exists and holds a good picture, so only its name can be the reason for the refusal.
  EXPECT_EQ(bmp_load(write_file("a.bm", good).c_str(), &image_), kBmpNotBmpName);
  EXPECT_EQ(bmp_load(write_file("LOGO.BMP", good).c_str(), nullptr), kBmpNoPath);
}

// The content decides once the name has passed: a PNG does not start with "BM", so it is
// unsupported rather than unreadable, and no row is logged.
TEST_F(BmpLoad, PngNamedBmpIsRefused) {
  QImage png(4, 4, QImage::Format_RGB32);
  png.fill(0x00336699);
  const std::string path = scratch_dir() + "/x.bmp";
  ASSERT_TRUE(png.save(QString::fromStdString(path), "PNG"));
  EXPECT_EQ(bmp_load(path.c_str(), &image_), kBmpUnsupported);
  EXPECT_FALSE(logged_lasterr());
}

// bmp_free goes by the tag that a successful load sets, not by whether pixels is null. The foreign
// record has plausible sizes and a non-null pointer but no tag, so it must come back unchanged.
TEST_F(BmpLoad, FreeOnlyTouchesTaggedRecords) {
  uint32_t not_heap[2] = {7, 8};
  DecodedImage foreign;
  foreign.width = 2;
  foreign.height = 1;
  foreign.pixels = not_heap;
  foreign.size = 8;
  bmp_free(&foreign);  // freeing a stack array would crash or trip the address sanitizer
  EXPECT_EQ(foreign.pixels, not_heap);
  EXPECT_EQ(foreign.size, 8u);
  bmp_free(nullptr);

  ASSERT_EQ(load_bytes("free.bmp", bmp_bytes(rgb24(2, 2))), kBmpOk);
  bmp_free(&image_);
  EXPECT_EQ(image_.pixels, nullptr);
  EXPECT_EQ(image_.tag, 0u);
  bmp_free(&image_);  // a second free of the same record is harmless
}

// The second load starts with a record that still describes the first picture. When it fails, none
// of the old values may remain, or a caller could go on using the earlier size and pointer.
TEST_F(BmpLoad, FailedReloadEmptiesTheRecord) {
  ASSERT_EQ(load_bytes("first.bmp", bmp_bytes(rgb24(2, 2))), kBmpOk);
  BmpParts bad = rgb24(2, 2);
  bad.compression = 3;
  EXPECT_EQ(load_bytes("second.bmp", bmp_bytes(bad)), kBmpUnsupported);
  EXPECT_EQ(image_.pixels, nullptr);
  EXPECT_EQ(image_.tag, 0u);
  EXPECT_EQ(image_.width, 0);
  EXPECT_EQ(image_.height, 0);
}

}  // namespace
