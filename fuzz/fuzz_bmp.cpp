// Fuzz target: bmp_load and bmp_free over arbitrary file bytes, saved under a .bmp name, with a
// reporter of its own for the reader's log line; the checks stop the run on a broken promise.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "formats/bmp.h"
#include "fuzz_check.h"

namespace {

char g_path[64];

int lasterr_lines(const Told& told) {
  int n = 0;
  for (const std::string& l : told.lines) n += l.compare(0, 8, "lasterr=") == 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_path[0]) snprintf(g_path, sizeof g_path, "/tmp/fuzz_bmp_%d.bmp", static_cast<int>(getpid()));
  FILE* f = fopen(g_path, "wb");
  if (!f) return 0;
  const bool written = size == 0 || fwrite(data, 1, size, f) == size;
  fclose(f);
  if (!written) return 0;

  DecodedImage image;
  Told told;
  ReportTo to(told);
  const unsigned code = bmp_load(g_path, &image);
  FUZZ_CHECK(code == kBmpOk || code == kBmpReadFailed || code == kBmpUnsupported || code == kBmpNoMemory);
  FUZZ_CHECK(lasterr_lines(told) == (code == kBmpReadFailed ? 1 : 0));
  if (code == kBmpOk) {
    FUZZ_CHECK(image.tag == kImageTag && image.pixels != nullptr);
    FUZZ_CHECK(image.width >= 1 && image.width <= kBmpMaxSide && image.height >= 1 && image.height <= kBmpMaxSide);
    FUZZ_CHECK(image.size == static_cast<uint32_t>(image.width) * static_cast<uint32_t>(image.height) * 4);
    // Reading the last pixel lets the sanitizer confirm the memory is as large as claimed.
    volatile uint32_t last = image.pixels[image.size / 4 - 1];
    (void)last;
  } else {
    FUZZ_CHECK(image.tag == 0 && image.pixels == nullptr);
  }
  bmp_free(&image);
  FUZZ_CHECK(image.tag == 0 && image.pixels == nullptr);
  return 0;
}
