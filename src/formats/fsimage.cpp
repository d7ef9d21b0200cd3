// The web file-system image: the work and rebuild buffers, the packing of a folder
// and the merge of icon files into an image fetched from the device.
#include "formats/fsimage.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "services/log.h"
#include "services/boxes.h"
#include "services/wait.h"
#include "services/text.h"
#include "services/le.h"

namespace {

constexpr uint32_t kPieceSize = 1024;  // packing copies a file in pieces of this size

// Zero-initialised arrays cost no memory until a page of them is touched; the high-water
// marks say how far each buffer was ever written, so clearing one touches no more than
// that and a small update never pays for the whole 24 MiB.
uint8_t g_work[kImageBufferSize + 1];
uint8_t g_rebuild[kImageBufferSize + 1];
uint32_t g_work_dirty = 0;
uint32_t g_rebuild_dirty = 0;

uint32_t g_image_length = kImageHeaderSize;
uint32_t g_file_count = 0;

// The 32-byte entry headers of the fetched image and where each one's data starts.
uint8_t g_directory[kDirectoryRows][kEntryHeaderSize];
uint32_t g_data_offset[kDirectoryRows];

void mark_work(uint32_t end) { g_work_dirty = std::max(g_work_dirty, std::min(end, kImageBufferSize)); }
void mark_rebuild(uint32_t end) { g_rebuild_dirty = std::max(g_rebuild_dirty, std::min(end, kImageBufferSize)); }

void write_entry_header(uint8_t* at, const char* name, uint32_t data_length) {
  memset(at, 0, kEntryHeaderSize);
  put_le16(at + kEntMarker, kEntryMarker);
  memcpy(at + kEntName, name, strlen(name));  // at most 23 characters: the NUL is already there
  put_le32(at + kEntDataLength, data_length);
}

const char* file_name(const char* path) {
  const char* name = path_file_name(path);
  return name ? name : "";
}

// The entry's name as a C string, also when the device left no terminator in the field.
void entry_name(const uint8_t* entry, char out[kEntryNameMax + 2]) {
  memcpy(out, entry + kEntName, kEntryNameMax + 1);
  out[kEntryNameMax + 1] = 0;
}

// The folder's names in byte order: verify compares packed bytes, so the same folder must
// pack the same way wherever it was copied to, whatever order the file system lists in.
bool list_folder(const char* folder, std::vector<std::string>* names) {
  DIR* dir = opendir(folder);
  if (!dir) return false;
  while (dirent* e = readdir(dir)) names->emplace_back(e->d_name);
  closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

// Directories (and pipes, devices, sockets) are not packed. A name that cannot be looked
// at any more is handed to image_add_file, whose open then reports it.
bool is_packed_kind(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return true;
  return S_ISREG(st.st_mode);
}

}  // namespace

uint8_t* image_work() { return g_work; }
const uint8_t* image_rebuilt() { return g_rebuild; }

uint8_t* image_work_at(uint32_t offset, uint32_t length) {
  if (offset > kImageBufferSize || length > kImageBufferSize - offset) return nullptr;
  mark_work(offset + length);
  return g_work + offset;
}

void image_reset() {
  g_image_length = kImageHeaderSize;
  g_file_count = 0;
}

bool image_add_file(const char* folder, const char* name) {
  if (strlen(name) > static_cast<size_t>(kEntryNameMax)) {
    log_line("ERROR: Name '%s' too long", name);
    log_line("       Filename must not exceed 23 chars in total");
    return false;
  }
  char path[kFolderTextMax + 1 + kEntryNameMax + 1];
  snprintf(path, sizeof path, "%s%s", folder, name);
  log_line("- Adding '%s'", name);

  FILE* f = fopen(path, "rb");
  if (!f) {
    log_line("ERROR: Cant %s '%s'...", "open", name);
    return false;
  }
  long end = -1;
  if (fseek(f, 0, SEEK_END) == 0) end = ftell(f);
  if (end < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    log_line("ERROR: Cant %s '%s'...", "read", name);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(end);
  if (g_image_length + size + kEntryHeaderSize > kImageBufferSize) {
    fclose(f);
    log_line("ERROR: File '%s' cant be added to free image space", name);
    log_line("       Size needed: %llu, size free: %u (missing %llu bytes)",
             static_cast<unsigned long long>(size + kEntryHeaderSize), kImageBufferSize - g_image_length,
             static_cast<unsigned long long>(g_image_length + size + kEntryHeaderSize - kImageBufferSize));
    return false;
  }

  write_entry_header(g_work + g_image_length, name, static_cast<uint32_t>(size));
  g_image_length += kEntryHeaderSize;
  mark_work(g_image_length);
  // Exactly the size the entry header states: a file that shrank since is a failed read,
  // and bytes a growing file gained meanwhile stay out.
  for (uint64_t left = size; left > 0;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kPieceSize));
    const size_t got = fread(g_work + g_image_length, 1, piece, f);
    g_image_length += static_cast<uint32_t>(got);
    mark_work(g_image_length);
    if (got != piece) {
      log_line("ERROR: Cant %s '%s'...", "read", name);
      fclose(f);
      return false;
    }
    left -= piece;
  }
  fclose(f);
  ++g_file_count;
  return true;
}

void image_finish() {
  memset(g_work, 0, kImageHeaderSize);
  put_le32(g_work + kImgMagic, kImageMagic);
  put_le32(g_work + kImgTransferLength, g_image_length + 1);
  put_le32(g_work + kImgLength, g_image_length);
  put_le16(g_work + kImgEntryCount, static_cast<uint16_t>(g_file_count));
  mark_work(kImageHeaderSize);
}

bool image_pack_folder(char* folder, size_t size) {
  if (!folder[0]) {
    error_box(nullptr, "No folder specified for update");
    log_line("ERROR: Aborted, no folder specified");
    return false;
  }
  size_t n = strlen(folder);
  if (folder[n - 1] != '/' && n + 1 < size) {
    folder[n] = '/';
    folder[n + 1] = 0;
  }
  std::vector<std::string> names;
  if (folder[strlen(folder) - 1] != '/' || !list_folder(folder, &names)) {
    log_line("ERROR: Aborted, could not find files in '%s'", folder);
    return false;
  }

  // The byte sent after the image is then always 0, and verify compares the same bytes
  // however long an image the buffer held before.
  memset(g_work, 0, g_work_dirty);
  image_reset();
  log_line("Started packing folder [%s]...", folder);

  char path[kFolderTextMax + 1 + 256];
  for (const std::string& name : names) {
    pump_pending_messages();
    snprintf(path, sizeof path, "%s%s", folder, name.c_str());  // a name has at most 255 bytes
    if (!is_packed_kind(path)) continue;
    if (name == "makefs.exe" || name == "fsimage.h") continue;  // the image maker's own files
    if (g_file_count == kPackFilesMax) {
      log_line("ERROR: Too many files in '%s', an image holds at most %u", folder, kPackFilesMax);
      return false;
    }
    if (!image_add_file(folder, name.c_str())) return false;
  }
  image_finish();
  return true;
}

bool image_insert_file(const char* path, uint8_t* image) {
  const char* name = file_name(path);
  if (strlen(name) > static_cast<size_t>(kEntryNameMax)) {
    error_box(nullptr, "Icon file name [%s] is longer than %d characters", name, kEntryNameMax);
    return false;
  }
  FILE* f = fopen(path, "rb");
  if (!f) {
    error_box(nullptr, "Failed loading new image file '%s'", path);
    return false;
  }
  long end = -1;
  if (fseek(f, 0, SEEK_END) == 0) end = ftell(f);
  if (end <= 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    error_box(nullptr, "Failed loading new image file '%s'", path);
    return false;
  }
  const uint32_t length = le32(image + kImgLength);
  const uint64_t size = static_cast<uint64_t>(end);
  if (size > kInsertFileMax || uint64_t{length} + kEntryHeaderSize + size > kImageBufferSize) {
    fclose(f);
    error_box(nullptr, "Image '%s' too big or not enough room in device file system", path);
    return false;
  }
  uint8_t* data = image + length + kEntryHeaderSize;
  if (image == g_rebuild) mark_rebuild(length + kEntryHeaderSize + static_cast<uint32_t>(size));
  const size_t got = fread(data, 1, static_cast<size_t>(size), f);
  fclose(f);
  if (got < size) {
    error_box(nullptr, "Failed loading new image file '%s'", path);
    return false;
  }
  write_entry_header(image + length, name, static_cast<uint32_t>(got));
  put_le32(image + kImgLength, length + kEntryHeaderSize + static_cast<uint32_t>(got));
  put_le16(image + kImgEntryCount, static_cast<uint16_t>(le16(image + kImgEntryCount) + 1));
  return true;
}

bool image_merge(const uint8_t* fetched, uint32_t available, MergeList* list) {
  if (available < kImageHeaderSize || le32(fetched + kImgMagic) != kImageMagic) {
    error_box(nullptr, "Invalid format on device's file system. File system needs update before sending icons");
    return false;
  }
  const uint32_t length = le32(fetched + kImgLength);
  const uint32_t count = le16(fetched + kImgEntryCount);
  if (length > kImageBufferSize || length > available) {
    error_box(nullptr,
              "Device's file system claims %u bytes, more than the %u this tool can hold. File system needs "
              "update before sending icons",
              length, kImageBufferSize);
    return false;
  }
  if (count > static_cast<uint32_t>(kDirectoryRows)) {
    error_box(nullptr,
              "Device's file system holds %u files, more than the %d this tool can merge into. File system "
              "needs update before sending icons",
              count, kDirectoryRows);
    return false;
  }

  uint64_t offset = kImageHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (offset + kEntryHeaderSize > length) {
      error_box(nullptr,
                "Directory entry %u runs past the end of device's file system. File system needs update "
                "before sending icons",
                i + 1);
      return false;
    }
    memcpy(g_directory[i], fetched + offset, kEntryHeaderSize);
    if (le16(g_directory[i] + kEntMarker) != kEntryMarker) {
      error_box(nullptr,
                "Invalid directory entry on device's file system. File system needs update before sending icons");
      return false;
    }
    g_data_offset[i] = static_cast<uint32_t>(offset + kEntryHeaderSize);
    offset += kEntryHeaderSize + uint64_t{le32(g_directory[i] + kEntDataLength)};
    if (offset > length) {
      error_box(nullptr,
                "Directory entry %u runs past the end of device's file system. File system needs update "
                "before sending icons",
                i + 1);
      return false;
    }
  }

  memset(g_rebuild, 0, g_rebuild_dirty);
  put_le32(g_rebuild + kImgMagic, kImageMagic);
  put_le32(g_rebuild + kImgLength, kImageHeaderSize);
  mark_rebuild(kImageHeaderSize);
  for (int j = 0; j < list->count; ++j) list->placed[j] = false;

  char name[kEntryNameMax + 2];
  for (uint32_t i = 0; i < count; ++i) {
    entry_name(g_directory[i], name);
    int found = -1;
    for (int j = 0; j < list->count && found < 0; ++j) {
      if (strcasecmp(file_name(list->path[j]), name) == 0) found = j;
    }
    if (found < 0) {
      const uint32_t at = le32(g_rebuild + kImgLength);
      const uint32_t data = le32(g_directory[i] + kEntDataLength);
      // A replacement larger than the file it replaced can leave too little room for the rest.
      if (uint64_t{at} + kEntryHeaderSize + data > kImageBufferSize) {
        error_box(nullptr, "Not enough room in device file system to keep '%s'", name);
        return false;
      }
      memcpy(g_rebuild + at, g_directory[i], kEntryHeaderSize);
      memcpy(g_rebuild + at + kEntryHeaderSize, fetched + g_data_offset[i], data);
      put_le32(g_rebuild + kImgLength, at + kEntryHeaderSize + data);
      put_le16(g_rebuild + kImgEntryCount, static_cast<uint16_t>(le16(g_rebuild + kImgEntryCount) + 1));
      mark_rebuild(at + kEntryHeaderSize + data);
      continue;
    }
    log_line("Replacing [%s]", file_name(list->path[found]));
    if (!image_insert_file(list->path[found], g_rebuild)) return false;
    list->placed[found] = true;
  }
  for (int j = 0; j < list->count; ++j) {
    if (list->placed[j]) continue;
    log_line("Inserting [%s]", file_name(list->path[j]));
    if (!image_insert_file(list->path[j], g_rebuild)) return false;
  }
  return true;
}
