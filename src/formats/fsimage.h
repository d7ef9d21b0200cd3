// The device's web file-system image: a 16-byte header, then one 32-byte directory
// entry per file followed by its bytes. Packing a folder into the work buffer, and
// merging files into a fetched image in the rebuild buffer.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kImageMagic = 0x0000FEEDu;
constexpr uint16_t kEntryMarker = 0xDEAD;
constexpr uint32_t kImageHeaderSize = 16;
constexpr uint32_t kEntryHeaderSize = 32;
constexpr uint32_t kImageBufferSize = 0x1800000;  // 24 MiB: no image is longer

// Image header fields.
constexpr int kImgMagic = 0;
constexpr int kImgTransferLength = 4;
constexpr int kImgLength = 8;
constexpr int kImgEntryCount = 12;
// Directory entry fields.
constexpr int kEntMarker = 0;
constexpr int kEntName = 4;
constexpr int kEntDataLength = 28;

constexpr int kEntryNameMax = 23;          // characters; the field holds 24 with the NUL
constexpr int kDirectoryRows = 250;        // entries a fetched image may hold
constexpr uint32_t kInsertFileMax = 1000000;
constexpr uint32_t kPackFilesMax = 65535;  // the entry count is 16 bits
constexpr int kFolderTextMax = 2051;       // the web-app folder text, without the NUL

// The files image_merge puts into a fetched image, in list order.
constexpr int kMergeFilesMax = 30;
constexpr int kMergePathMax = 1999;
struct MergeList {
  char path[kMergeFilesMax][kMergePathMax + 1];
  bool placed[kMergeFilesMax];
  int count;
};

// The two program-lifetime buffers. Both are followed by one spare byte that stays 0, so
// the byte after an image that fills the buffer exists too.
uint8_t* image_work();
const uint8_t* image_rebuilt();
// The work buffer from offset for length bytes, for a fetch to read into; nullptr when
// the range does not lie inside the buffer.
uint8_t* image_work_at(uint32_t offset, uint32_t length);

// Packs every plain file of folder into a new image in the work buffer (cleared first).
// folder holds up to `size` bytes; a separator is appended to it when it lacks one.
bool image_pack_folder(char* folder, size_t size);
void image_reset();
bool image_add_file(const char* folder, const char* name);
void image_finish();

// Validates the fetched image (available: how many of its bytes lie in memory) and builds
// in the rebuild buffer the image where each listed file replaces the entry of its name
// or, where there is none, is appended. Marks the files it placed in list->placed.
bool image_merge(const uint8_t* fetched, uint32_t available, MergeList* list);
// Appends the file at path as a directory entry to image, a buffer of kImageBufferSize.
bool image_insert_file(const char* path, uint8_t* image);
