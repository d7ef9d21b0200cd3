// Fuzz target: bmp_load and bmp_free over arbitrary file bytes, saved under a .bmp name.
// It links only the reader, with its own log_line, so neither Qt nor the log window is
// needed; the checks below trap when a result breaks the reader's promises.
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "formats/bmp.h"
#include "services/log.h"
#include "services/text.h"

namespace {

int g_lasterr_lines;
char g_path[64];

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

int log_line(const char* fmt, ...) {
  char text[kLogLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (strncmp(text, "lasterr=", 8) == 0) g_lasterr_lines++;
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_path[0]) snprintf(g_path, sizeof g_path, "/tmp/fuzz_bmp_%d.bmp", static_cast<int>(getpid()));
  FILE* f = fopen(g_path, "wb");
  if (!f) return 0;
  const bool written = size == 0 || fwrite(data, 1, size, f) == size;
  fclose(f);
  if (!written) return 0;

  DecodedImage image;
  g_lasterr_lines = 0;
  const unsigned code = bmp_load(g_path, &image);
  check(code == kBmpOk || code == kBmpReadFailed || code == kBmpUnsupported || code == kBmpNoMemory);
  check(g_lasterr_lines == (code == kBmpReadFailed ? 1 : 0));
  if (code == kBmpOk) {
    check(image.tag == kImageTag && image.pixels != nullptr);
    check(image.width >= 1 && image.width <= kBmpMaxSide && image.height >= 1 && image.height <= kBmpMaxSide);
    check(image.size == static_cast<uint32_t>(image.width) * static_cast<uint32_t>(image.height) * 4);
    // Reading the last pixel lets the sanitizer confirm the memory is as large as claimed.
    volatile uint32_t last = image.pixels[image.size / 4 - 1];
    (void)last;
  } else {
    check(image.tag == 0 && image.pixels == nullptr);
  }
  bmp_free(&image);
  check(image.tag == 0 && image.pixels == nullptr);
  return 0;
}
