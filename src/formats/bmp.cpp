// bmp_load and bmp_free: the BMP reader behind the logo and the Welcome picture. It
// reads the file through stdio and never touches a byte outside the file or the pixels.
#include "formats/bmp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "services/log.h"
#include "services/le.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteBytes = 1024;  // 256 entries of 4 bytes
constexpr uint16_t kTypeBM = 0x4D42;

struct FileHeader {
  uint16_t type;
  uint32_t file_size;
  uint16_t reserved1;
  uint16_t reserved2;
  uint32_t data_offset;
};

struct InfoHeader {
  uint32_t header_size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bit_count;
  uint32_t compression;
  uint32_t image_size;
  int32_t x_resolution;
  int32_t y_resolution;
  uint32_t colours_used;
  uint32_t colours_important;
};

// Everything one bmp_load call works with.
struct Load {
  DecodedImage* image;
  FILE* file;
  uint64_t file_length;
  int read_error;  // errno at the moment a read failed
  FileHeader fh;
  InfoHeader ih;
  uint32_t palette[256];
  bool bottom_up;
};

// Reads n bytes at the current position; false if the file has fewer left.
bool read_bytes(Load& ld, void* buf, size_t n) {
  if (n == 0) return true;
  if (fread(buf, 1, n, ld.file) == n) return true;
  ld.read_error = errno;
  return false;
}

bool seek_to(Load& ld, uint64_t pos) {
  if (fseeko(ld.file, static_cast<off_t>(pos), SEEK_SET) == 0) return true;
  ld.read_error = errno;
  return false;
}

bool read_at(Load& ld, uint64_t pos, void* buf, size_t n) {
  return seek_to(ld, pos) && read_bytes(ld, buf, n);
}

void put_pixel(Load& ld, int64_t row, int64_t x, uint32_t pixel) {
  // RLE runs and deltas may point anywhere; what falls outside the image is dropped.
  const DecodedImage& img = *ld.image;
  if (row < 0 || row >= img.height || x < 0 || x >= img.width) return;
  img.pixels[row * img.width + x] = pixel;
}

// Only files named *.bmp (any case) are read at all.
unsigned check_name(const char* path) {
  const size_t len = strlen(path);
  if (len < 4) return kBmpNoPath;
  static const char kSuffix[] = ".bmp";
  for (int i = 0; i < 4; ++i) {
    char c = path[len - 4 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return kBmpNotBmpName;
  }
  return kBmpOk;
}

// The 14-byte file header and the 40-byte info header, read field by field.
bool open_and_read_headers(Load& ld, const char* path) {
  ld.file = fopen(path, "rb");
  if (!ld.file) {
    ld.read_error = errno;
    return false;
  }
  // The length bounds the palette read; it cannot bound the pixel reads, which stop
  // at the first one that comes up short.
  if (fseeko(ld.file, 0, SEEK_END) != 0) {
    ld.read_error = errno;
    return false;
  }
  const off_t end = ftello(ld.file);
  if (end < 0) {
    ld.read_error = errno;
    return false;
  }
  ld.file_length = static_cast<uint64_t>(end);

  uint8_t h[kFileHeaderSize + kInfoHeaderSize];
  if (!read_at(ld, 0, h, sizeof h)) return false;
  ld.fh.type = le16(h + 0);
  ld.fh.file_size = le32(h + 2);
  ld.fh.reserved1 = le16(h + 6);
  ld.fh.reserved2 = le16(h + 8);
  ld.fh.data_offset = le32(h + 10);
  const uint8_t* i = h + kFileHeaderSize;
  ld.ih.header_size = le32(i + 0);
  ld.ih.width = static_cast<int32_t>(le32(i + 4));
  ld.ih.height = static_cast<int32_t>(le32(i + 8));
  ld.ih.planes = le16(i + 12);
  ld.ih.bit_count = le16(i + 14);
  ld.ih.compression = le32(i + 16);
  ld.ih.image_size = le32(i + 20);
  ld.ih.x_resolution = static_cast<int32_t>(le32(i + 24));
  ld.ih.y_resolution = static_cast<int32_t>(le32(i + 28));
  ld.ih.colours_used = le32(i + 32);
  ld.ih.colours_important = le32(i + 36);
  return true;
}

// What this reader takes: "BM", one plane, no compression beyond bit fields, a pixel
// depth it knows, a header at least 40 bytes long and a size within the limits.
bool acceptable(const Load& ld) {
  const InfoHeader& ih = ld.ih;
  if (ld.fh.type != kTypeBM || ih.planes != 1 || ih.compression > 3) return false;
  if (ih.width == 0 || ih.height == 0) return false;
  if (ld.fh.data_offset < ih.header_size) return false;
  switch (ih.bit_count) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
  }
  // The 12- to 39-byte headers (OS/2) lay their fields out differently, so the fields
  // read above are not theirs.
  if (ih.header_size < kInfoHeaderSize) return false;
  // Keeps width * height * 4 far from overflow and refuses sizes no picture of ours has;
  // a negative width is no image at all.
  const int64_t rows = ih.height < 0 ? -static_cast<int64_t>(ih.height) : ih.height;
  return ih.width > 0 && ih.width <= kBmpMaxSide && rows <= kBmpMaxSide &&
         ih.width * rows <= kBmpMaxPixels;
}

// The colour table. The colours start right after the info header, whatever its size. The count
// is min(data offset - header size, 1024): for a 40-byte header that reaches 14 bytes
// past the colours into the pixel data, or past the end of a small file. So the read
// is taken as far as the file goes, and counts as short only when the file ends before
// the data offset, i.e. inside the colours themselves.
bool read_palette(Load& ld) {
  memset(ld.palette, 0, sizeof ld.palette);
  const uint64_t start = kFileHeaderSize + static_cast<uint64_t>(ld.ih.header_size);
  uint64_t wanted = ld.fh.data_offset - ld.ih.header_size;
  if (wanted > kPaletteBytes) wanted = kPaletteBytes;
  const uint64_t held = ld.file_length > start ? ld.file_length - start : 0;
  const uint64_t colours = ld.fh.data_offset > start ? ld.fh.data_offset - start : 0;
  const uint64_t needed = wanted < colours ? wanted : colours;
  if (held < needed) {
    ld.read_error = errno;
    return false;
  }
  const size_t n = static_cast<size_t>(wanted < held ? wanted : held);
  uint8_t bytes[kPaletteBytes] = {};
  if (!read_at(ld, start, bytes, n)) return false;
  for (int e = 0; e < 256; ++e) ld.palette[e] = le32(bytes + 4 * e);
  return true;
}

// A positive height stores the rows bottom up; a negative one top down.
void orient(Load& ld) {
  ld.image->width = ld.ih.width;
  ld.image->height = ld.ih.height < 0 ? -ld.ih.height : ld.ih.height;
  ld.bottom_up = ld.ih.height > 0;
}

// One 32-bit pixel per picture pixel, zeroed, so rows an RLE stream skips stay black.
bool allocate(Load& ld) {
  DecodedImage& img = *ld.image;
  const size_t count = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
  img.pixels = static_cast<uint32_t*>(calloc(count, sizeof(uint32_t)));
  if (!img.pixels) return false;
  img.tag = kImageTag;
  img.size = static_cast<uint32_t>(count * sizeof(uint32_t));
  return true;
}

void decode_row(const Load& ld, const uint8_t* src, uint32_t* out) {
  const int32_t w = ld.image->width;
  switch (ld.ih.bit_count) {
    case 1:
      for (int32_t x = 0; x < w; ++x) out[x] = ld.palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
      break;
    case 4:
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t b = src[x >> 1];
        out[x] = ld.palette[(x & 1) ? (b & 0x0F) : (b >> 4)];
      }
      break;
    case 8:
      for (int32_t x = 0; x < w; ++x) out[x] = ld.palette[src[x]];
      break;
    case 16:
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t v = le16(src + 2 * x);
        const uint32_t blue = v & 0x1F, green = (v >> 5) & 0x1F, red = (v >> 10) & 0x1F;
        out[x] = (red * 8) << 16 | (green * 8) << 8 | (blue * 8);
      }
      break;
    case 24:
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = src + 3 * x;
        out[x] = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
      }
      break;
    case 32:
      for (int32_t x = 0; x < w; ++x) out[x] = le32(src + 4 * x) & 0x00FFFFFF;
      break;
  }
}

// Plain rows, each padded to four bytes in the file.
unsigned decode_uncompressed(Load& ld) {
  const DecodedImage& img = *ld.image;
  const uint64_t bits = static_cast<uint64_t>(ld.ih.bit_count) * static_cast<uint64_t>(img.width);
  const uint64_t stride = (bits + 31) / 32 * 4;
  // Only the bytes of the row's pixels are read, not its padding, so a file whose last
  // row lacks the padding still loads.
  const size_t row_bytes = static_cast<size_t>((bits + 7) / 8);
  uint8_t* row = static_cast<uint8_t*>(malloc(row_bytes));
  if (!row) return kBmpNoMemory;
  unsigned code = kBmpOk;
  for (int32_t r = 0; r < img.height; ++r) {
    if (!read_at(ld, ld.fh.data_offset + static_cast<uint64_t>(r) * stride, row, row_bytes)) {
      code = kBmpReadFailed;
      break;
    }
    const int32_t out_row = ld.bottom_up ? img.height - 1 - r : r;
    decode_row(ld, row, img.pixels + static_cast<size_t>(out_row) * img.width);
  }
  free(row);
  return code;
}

// RLE8 and RLE4: runs, literal runs, end of line, end of picture and deltas.
unsigned decode_rle(Load& ld) {
  const bool rle8 = ld.ih.compression == 1;
  if ((rle8 && ld.ih.bit_count != 8) || (!rle8 && ld.ih.bit_count != 4)) {
    ld.read_error = errno;
    return kBmpReadFailed;
  }
  if (!seek_to(ld, ld.fh.data_offset)) return kBmpReadFailed;
  const int32_t height = ld.image->height;
  const int64_t step = ld.bottom_up ? -1 : 1;
  int64_t row = ld.bottom_up ? height - 1 : 0;
  int64_t x = 0;
  uint64_t pos = ld.fh.data_offset;
  while (row >= 0 && row < height) {
    uint8_t pair[2];
    if (!read_bytes(ld, pair, 2)) return kBmpReadFailed;
    pos += 2;
    const unsigned count = pair[0], value = pair[1];
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i) {
        const unsigned index = rle8 ? value : (i & 1) ? (value & 0x0F) : (value >> 4);
        put_pixel(ld, row, x + i, ld.palette[index]);
      }
      x += count;
    } else if (value == 0) {
      row += step;
      x = 0;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      uint8_t delta[2];
      if (!read_bytes(ld, delta, 2)) return kBmpReadFailed;
      pos += 2;
      x += delta[0];
      row += step * delta[1];
    } else {
      uint8_t bytes[255];
      const size_t n = rle8 ? value : (value + 1) / 2;
      if (!read_bytes(ld, bytes, n)) return kBmpReadFailed;
      pos += n;
      for (unsigned i = 0; i < value; ++i) {
        const unsigned index = rle8 ? bytes[i] : (i & 1) ? (bytes[i / 2] & 0x0F) : (bytes[i / 2] >> 4);
        put_pixel(ld, row, x + i, ld.palette[index]);
      }
      x += value;
      // The pad keeps runs on even file positions; a missing pad byte at the very end
      // shows up as the next read coming up short.
      if (pos & 1) {
        if (fgetc(ld.file) != EOF) ++pos;
      }
    }
  }
  return kBmpOk;
}

// Every exit after the name test passes here: the file closed, the read error logged,
// and a failed picture dropped whole.
unsigned finish(Load& ld, unsigned code) {
  const int error = ld.read_error;
  if (ld.file) fclose(ld.file);
  if (code == kBmpReadFailed) log_line("lasterr=%u", static_cast<unsigned>(error));
  if (code != kBmpOk) {
    bmp_free(ld.image);
    *ld.image = DecodedImage{};  // also drops the width and height orient() set
  }
  return code;
}

}  // namespace

unsigned bmp_load(const char* path, DecodedImage* image) {
  if (!path || !image) return kBmpNoPath;
  bmp_free(image);
  *image = DecodedImage{};

  const unsigned named = check_name(path);
  if (named != kBmpOk) return named;

  Load ld{};
  ld.image = image;
  errno = 0;
  if (!open_and_read_headers(ld, path)) return finish(ld, kBmpReadFailed);
  if (!acceptable(ld)) return finish(ld, kBmpUnsupported);
  if (!read_palette(ld)) return finish(ld, kBmpReadFailed);
  orient(ld);
  if (!allocate(ld)) return finish(ld, kBmpNoMemory);

  unsigned code;
  switch (ld.ih.compression) {
    case 0: code = decode_uncompressed(ld); break;
    case 1: case 2: code = decode_rle(ld); break;
    default: code = kBmpUnsupported; break;  // bit fields are accepted but not decoded
  }
  return finish(ld, code);
}

void bmp_free(DecodedImage* image) {
  if (!image || image->tag != kImageTag) return;
  free(image->pixels);
  *image = DecodedImage{};
}
