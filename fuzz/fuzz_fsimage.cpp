// Fuzz target: image_merge over arbitrary fetched images, with a chosen few of four
// small icon files listed. The fetched bytes lie in a buffer of exactly their size, so
// any read past what the device sent is caught; a merged image is walked and checked.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/fsimage.h"
#include "fuzz_check.h"
#include "services/le.h"

namespace {

// The icon files an input may list; ICONS1.JPG in capitals, as names match in any case.
const char* const kIconNames[4] = {"ICONS1.JPG", "logo.jpg", "icons9.jpg", "new.jpg"};
char g_dir[64];
MergeList g_list;

void icon_path(int i, char path[128]) { snprintf(path, 128, "%s/%s", g_dir, kIconNames[i]); }

// The icon files go with the run (a crash leaves them for the input to be replayed).
void remove_icons() {
  char path[128];
  for (int i = 0; i < 4; ++i) {
    icon_path(i, path);
    unlink(path);
  }
  rmdir(g_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  snprintf(g_dir, sizeof g_dir, "/tmp/kavro-fuzz-fsimage-%d", static_cast<int>(getpid()));
  if (mkdir(g_dir, 0700) != 0) abort();
  atexit(remove_icons);
  for (int i = 0; i < 4; ++i) {
    char path[128];
    icon_path(i, path);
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

  Told told;
  ReportTo to(told);
  const bool ok = image_merge(fetched.data(), static_cast<uint32_t>(fetched.size()), &g_list);
  // A refused merge says why in one box; a merge that went through shows none.
  FUZZ_CHECK(told.boxes == (ok ? 0 : 1));
  if (!ok) return 0;

  // The merged image: whole entries back to back, exactly as long as its header says, holding
  // every fetched entry that no listed file replaced plus one entry per file not placed.
  const uint8_t* img = image_rebuilt();
  FUZZ_CHECK(le32(img) == kImageMagic && le32(img + kImgTransferLength) == 0);
  const uint32_t length = le32(img + kImgLength);
  const uint32_t count = le16(img + kImgEntryCount);
  FUZZ_CHECK(length <= kImageBufferSize);
  uint32_t fetched_count = le16(fetched.data() + kImgEntryCount);
  uint32_t expected = fetched_count;
  for (int j = 0; j < g_list.count; ++j) expected += g_list.placed[j] ? 0 : 1;
  FUZZ_CHECK(count == expected);
  uint64_t at = kImageHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    FUZZ_CHECK(at + kEntryHeaderSize <= length);
    FUZZ_CHECK(le16(img + at) == kEntryMarker);
    at += kEntryHeaderSize + uint64_t{le32(img + at + kEntDataLength)};
  }
  FUZZ_CHECK(at == length);
  return 0;
}
