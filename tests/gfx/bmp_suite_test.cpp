// bmp_load over the BMP Suite: the good files against Qt's own reader, the refusals
// by design, and every bad or questionable file loaded without harm.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/capture.h"
#include "formats/bmp.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const char* sub) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::path(KAVRO_BMPSUITE) / sub))
    if (e.is_regular_file() && e.path().extension() == ".bmp") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

uint16_t bit_count_of(const fs::path& path) {
  uint8_t h[30] = {};
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  const size_t n = fread(h, 1, sizeof h, f);
  fclose(f);
  return n == sizeof h ? static_cast<uint16_t>(h[28] | h[29] << 8) : 0;
}

struct Refusal {
  unsigned code;
  const char* why;
};

// Files the reader turns down on purpose, keyed "dir/name".
const std::map<std::string, Refusal> kRefusedByDesign = {
    {"g/pal8os2.bmp", {kBmpUnsupported, "OS/2 info header of 12 bytes"}},
    {"g/rgb16-565.bmp", {kBmpUnsupported, "bit fields (16-bit 5-6-5)"}},
    {"g/rgb16-565pal.bmp", {kBmpUnsupported, "bit fields (16-bit 5-6-5, with a palette)"}},
    {"g/rgb16bfdef.bmp", {kBmpUnsupported, "bit fields (16-bit, default masks spelled out)"}},
    {"g/rgb32bf.bmp", {kBmpUnsupported, "bit fields (32-bit)"}},
    {"g/rgb32bfdef.bmp", {kBmpUnsupported, "bit fields (32-bit, default masks spelled out)"}},
    {"q/pal8os2v2-16.bmp", {kBmpUnsupported, "OS/2 2.x info header of 16 bytes"}},
    {"q/pal8os2sp.bmp", {kBmpUnsupported, "OS/2 info header of 12 bytes"}},
    {"q/pal8os2-hs.bmp", {kBmpUnsupported, "OS/2 info header of 12 bytes"}},
    {"q/pal8os2-sz.bmp", {kBmpUnsupported, "OS/2 info header of 12 bytes"}},
    {"q/rgb24png.bmp", {kBmpUnsupported, "PNG inside (compression 5)"}},
    {"q/rgb24jpeg.bmp", {kBmpUnsupported, "JPEG inside (compression 4)"}},
    {"q/rgb16-231.bmp", {kBmpUnsupported, "bit fields"}},
    {"q/rgba16-4444.bmp", {kBmpUnsupported, "bit fields"}},
    {"q/rgba32-1010102.bmp", {kBmpUnsupported, "bit fields"}},
    {"q/pal2.bmp", {kBmpUnsupported, "2 bits per pixel"}},
    {"q/rgba64.bmp", {kBmpUnsupported, "64 bits per pixel"}},
    {"b/rgb16-880.bmp", {kBmpUnsupported, "bit fields"}},
    {"b/badbitcount.bmp", {kBmpUnsupported, "bit count 30000"}},
    {"b/badplanes.bmp", {kBmpUnsupported, "30000 planes"}},
    {"b/badwidth.bmp", {kBmpUnsupported, "negative width"}},
    {"b/reallybig.bmp", {kBmpUnsupported, "3,000,000 by 2,000,000 pixels"}},
    {"b/shortfile.bmp", {kBmpReadFailed, "pixel data cut short"}},
};

std::string key_of(const fs::path& path) {
  return path.parent_path().filename().string() + "/" + path.filename().string();
}

class BmpSuite : public testing::Test {
 protected:
  void SetUp() override {
    capture().install();
    capture().clear();
  }
  void TearDown() override {
    bmp_free(&image_);
    capture().uninstall();
  }
  DecodedImage image_;
};

TEST_F(BmpSuite, RefusalsByDesignKeepTheirCodes) {
  for (const auto& [key, refusal] : kRefusedByDesign) {
    SCOPED_TRACE(key + ": " + refusal.why);
    const fs::path path = fs::path(KAVRO_BMPSUITE) / key;
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(bmp_load(path.c_str(), &image_), refusal.code);
    EXPECT_EQ(image_.pixels, nullptr);
  }
}

// Qt widens a 5-bit channel v to 8 bits as (v << 3) | (v >> 2); the reader keeps v * 8,
// i.e. v << 3. So the two agree exactly on the top five bits of each channel, and the
// reader's low three bits are zero: ours == qt & 0xF8 for every channel of a 16-bit file.
TEST_F(BmpSuite, GoodFilesMatchQt) {
  for (const fs::path& path : files_in("g")) {
    const std::string key = key_of(path);
    SCOPED_TRACE(key);
    const unsigned code = bmp_load(path.c_str(), &image_);
    if (kRefusedByDesign.count(key)) {
      EXPECT_NE(code, kBmpOk);
      continue;
    }
    ASSERT_EQ(code, kBmpOk);
    QImage qt(QString::fromStdString(path.string()));
    // Every good file here is one Qt reads; if it ever stops, the comparison must not
    // quietly shrink.
    ASSERT_FALSE(qt.isNull()) << "Qt refused it";
    qt = qt.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image_.width, qt.width());
    ASSERT_EQ(image_.height, qt.height());
    const uint32_t mask = bit_count_of(path) == 16 ? 0x00F8F8F8u : 0x00FFFFFFu;
    int mismatches = 0;
    for (int y = 0; y < qt.height(); ++y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(qt.constScanLine(y));
      for (int x = 0; x < qt.width(); ++x) {
        // The top byte of a palette pixel is the palette's reserved byte, not colour.
        const uint32_t ours = image_.pixels[y * image_.width + x] & 0x00FFFFFFu;
        const uint32_t theirs = line[x] & mask;
        if (ours != theirs && mismatches++ == 0)
          ADD_FAILURE() << "first difference at (" << x << ", " << y << "): 0x" << std::hex << ours
                        << " vs Qt 0x" << theirs;
      }
    }
    EXPECT_EQ(mismatches, 0);
    bmp_free(&image_);
  }
}

// The address sanitizer build is what shows these stay inside the file and the pixels;
// here every result must be a defined one and a loaded record must be whole.
TEST_F(BmpSuite, BadAndQuestionableFilesLoadSafely) {
  for (const char* sub : {"b", "q"}) {
    for (const fs::path& path : files_in(sub)) {
      SCOPED_TRACE(key_of(path));
      const unsigned code = bmp_load(path.c_str(), &image_);
      EXPECT_TRUE(code == kBmpOk || code == kBmpReadFailed || code == kBmpUnsupported ||
                  code == kBmpNoMemory)
          << std::hex << code;
      if (code != kBmpOk) {
        EXPECT_EQ(image_.pixels, nullptr);
        EXPECT_EQ(image_.tag, 0u);
        continue;
      }
      ASSERT_NE(image_.pixels, nullptr);
      EXPECT_EQ(image_.tag, kImageTag);
      EXPECT_GE(image_.width, 1);
      EXPECT_GE(image_.height, 1);
      EXPECT_LE(image_.width, kBmpMaxSide);
      EXPECT_LE(image_.height, kBmpMaxSide);
      EXPECT_EQ(image_.size, static_cast<uint32_t>(image_.width) * image_.height * 4);
      // Touch every pixel, so the sanitizer checks the memory really is that large.
      uint32_t all = 0;
      for (uint32_t i = 0; i < image_.size / 4; ++i) all |= image_.pixels[i];
      volatile uint32_t keep = all;
      (void)keep;
      bmp_free(&image_);
      EXPECT_EQ(image_.tag, 0u);
    }
  }
}

}  // namespace
