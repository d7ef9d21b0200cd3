// Fuzz target: image_merge over arbitrary fetched images, with a chosen few of four
// small icon files listed. The fetched bytes lie in a buffer of exactly their size, so
// any read past what the device sent is caught; a merged image is walked and checked.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "formats/fsimage.h"
#include "services/log.h"
#include "services/boxes.h"
#include "services/wait.h"
#include "services/text.h"
#include "services/le.h"

namespace {

// Two of the names are in the fuzzer's dictionary-friendly demo image (icons1.jpg, logo.jpg).
const char* const kIconNames[4] = {"ICONS1.JPG", "logo.jpg", "icons9.jpg", "new.jpg"};
char g_dir[64];
MergeList g_list;
int g_boxes;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

int count_text(const char* fmt, va_list ap, int limit) {
  char text[kLogLineMax + 1];
  int n = vsnprintf(text, sizeof text, fmt, ap);
  check(n >= 0 && n <= limit);
  return n;
}

}  // namespace

int log_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = count_text(fmt, ap, kLogLineMax);
  va_end(ap);
  return n;
}

int error_box(Dialog*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = count_text(fmt, ap, kBoxTextMax);
  va_end(ap);
  ++g_boxes;
  return n;
}

void pump_pending_messages() {}

const char* path_file_name(const char* path) {
  if (!path || !*path) return nullptr;
  const char* p = path + strlen(path);
  while (p > path && p[-1] != '/' && p[-1] != '\\') --p;
  return p;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  snprintf(g_dir, sizeof g_dir, "/tmp/kavro-fuzz-fsimage-%d", static_cast<int>(getpid()));
  if (mkdir(g_dir, 0700) != 0) return 0;
  for (int i = 0; i < 4; ++i) {
    char path[128];
    snprintf(path, sizeof path, "%s/%s", g_dir, kIconNames[i]);
    FILE* f = fopen(path, "wb");
    if (!f) abort();
    for (int k = 0; k < 40 + 13 * i; ++k) fputc('a' + i, f);
    fclose(f);
  }
  return 0;
}

// Layout of an input: one byte choosing the listed icon files (bits 0-3, bit 4 lists the
// first one a second time), then the fetched image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  std::vector<uint8_t> fetched(data + 1, data + size);
  g_list.count = 0;
  for (int i = 0; i < 5; ++i) {
    if (!(choice & (1 << i))) continue;
    snprintf(g_list.path[g_list.count++], sizeof g_list.path[0], "%s/%s", g_dir, kIconNames[i % 4]);
  }

  const int boxes = g_boxes;
  const bool ok = image_merge(fetched.data(), static_cast<uint32_t>(fetched.size()), &g_list);
  if (!ok) {
    check(g_boxes == boxes + 1);
    return 0;
  }
  check(g_boxes == boxes);

  // The merged image: whole entries back to back, exactly as long as its header says, holding
  // every fetched entry that no listed file replaced plus one entry per file not placed.
  const uint8_t* img = image_rebuilt();
  check(le32(img) == kImageMagic && le32(img + kImgTransferLength) == 0);
  const uint32_t length = le32(img + kImgLength);
  const uint32_t count = le16(img + kImgEntryCount);
  check(length <= kImageBufferSize);
  uint32_t fetched_count = le16(fetched.data() + kImgEntryCount);
  uint32_t expected = fetched_count;
  for (int j = 0; j < g_list.count; ++j) expected += g_list.placed[j] ? 0 : 1;
  check(count == expected);
  uint64_t at = kImageHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    check(at + kEntryHeaderSize <= length);
    check(le16(img + at) == kEntryMarker);
    at += kEntryHeaderSize + uint64_t{le32(img + at + kEntDataLength)};
  }
  check(at == length);
  return 0;
}
