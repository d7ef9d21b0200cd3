// Helpers of the BMP reader tests: BMP files assembled byte by byte and a scratch
// directory to put them in.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/bmp.h"

struct BmpParts {
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t header_size = 40;     // only the size field; the 40 bytes of fields are always written
  uint16_t planes = 1;
  uint16_t type = 0x4D42;
  std::vector<uint32_t> palette;  // written straight after the info header
  std::vector<uint8_t> data;      // pixel data, right after the palette
};

inline void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

inline void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

inline std::vector<uint8_t> bmp_bytes(const BmpParts& p) {
  const uint32_t header_end = 14 + (p.header_size > 40 ? p.header_size : 40);
  const uint32_t offset = header_end + 4 * static_cast<uint32_t>(p.palette.size());
  std::vector<uint8_t> v;
  put16(v, p.type);
  put32(v, offset + static_cast<uint32_t>(p.data.size()));
  put32(v, 0);
  put32(v, offset);
  put32(v, p.header_size);
  put32(v, static_cast<uint32_t>(p.width));
  put32(v, static_cast<uint32_t>(p.height));
  put16(v, p.planes);
  put16(v, p.bits);
  put32(v, p.compression);
  put32(v, static_cast<uint32_t>(p.data.size()));
  put32(v, 2835);
  put32(v, 2835);
  put32(v, static_cast<uint32_t>(p.palette.size()));
  put32(v, 0);
  v.resize(header_end, 0);
  for (uint32_t c : p.palette) put32(v, c);
  v.insert(v.end(), p.data.begin(), p.data.end());
  return v;
}

// The same file with another data offset in its file header.
inline std::vector<uint8_t> with_data_offset(std::vector<uint8_t> bytes, uint32_t offset) {
  for (int i = 0; i < 4; ++i) bytes[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
  return bytes;
}

// A directory of its own for the test run, created on first use, removed at exit.
inline const std::string& scratch_dir() {
  struct Dir {
    std::string path;
    Dir() {
      char pattern[] = "/tmp/kavro_bmp_XXXXXX";
      const char* made = mkdtemp(pattern);
      path = made ? made : "/tmp";
    }
    ~Dir() {
      std::error_code ignored;
      if (path != "/tmp") std::filesystem::remove_all(path, ignored);
    }
  };
  static const Dir dir;
  return dir.path;
}

inline std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = scratch_dir() + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f) {
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}
