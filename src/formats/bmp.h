// The program's own BMP reader: turns a .bmp file (uncompressed, RLE8 or RLE4) into
// 32-bit pixels for the logo and the Welcome picture.
#pragma once
#include <cstdint>

// Set in DecodedImage::tag while the record owns its pixel memory.
constexpr uint32_t kImageTag = 0x18301928;

// Results of bmp_load.
constexpr unsigned kBmpOk = 0;
constexpr unsigned kBmpNoPath = 1;            // no path or record given, or a path under 4 characters
constexpr unsigned kBmpNotBmpName = 2;        // the path does not end in ".bmp" (any case)
constexpr unsigned kBmpReadFailed = 0x10002;  // cannot open, short file, RLE with the wrong bit count
constexpr unsigned kBmpUnsupported = 0x10003;
constexpr unsigned kBmpNoMemory = 0x10004;

// The largest width or height bmp_load takes, and the most pixels in all; anything bigger
// is not a picture of ours (a few bytes of RLE can claim gigabytes of pixels).
constexpr int32_t kBmpMaxSide = 16384;
constexpr int64_t kBmpMaxPixels = 16000000;

struct DecodedImage {
  int32_t width = 0;   // both positive once loaded
  int32_t height = 0;
  // width * height values 0x00RRGGBB, top row first, each row left to right. Pixels of
  // palette files are the four palette bytes as the file stores them, so their top byte
  // is the palette's reserved byte.
  uint32_t* pixels = nullptr;
  uint32_t size = 0;   // bytes of pixel memory, width * height * 4
  uint32_t tag = 0;    // kImageTag while pixels is owned
};

// Decodes the file into image. A record that still owns pixels is freed first; on any
// failure the record is left empty. A result of kBmpReadFailed also writes "lasterr=%u"
// (errno) to the log.
unsigned bmp_load(const char* path, DecodedImage* image);

// Frees the pixels of a record that carries kImageTag and empties it; any other record
// is left as it is.
void bmp_free(DecodedImage* image);
