// The storage file that lets simulated terminals continue where they stopped: every device's
// record, clock, catalogue, FS media and written blocks, replaced atomically on save.
//
// Layout (numbers little-endian): "KVSIMST1", u32 device count, then per device: u32 address
// (network order), the 74-byte device record, i64 clock offset in seconds, u32 catalogue
// length and bytes, u32 media length and bytes, u32 block count and per block u32 number and
// 512 bytes; the file ends with "KEND".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "device.h"

namespace kavrosim {

namespace {

// Turns the simulated devices into one byte stream and back. storage_save pushes the fields
// through Writer into a ".tmp" file next to the target and then renames it over the old one;
// storage_load reads the whole file into memory and walks it with Reader in the same field order,
// so the two must change together. Writer and Reader each hold an ok flag that stays false after a
// failure, which lets a long run of calls be checked once at the end.
constexpr char kMagic[8] = {'K', 'V', 'S', 'I', 'M', 'S', 'T', '1'};
constexpr char kTrailer[4] = {'K', 'E', 'N', 'D'};

struct Writer {
  FILE* f;
  bool ok = true;
  void bytes(const void* p, size_t n) {
    // A length of 0 skips fwrite, so an empty vector, whose data() may be null, needs no special
    // case.
    if (ok && n && fwrite(p, 1, n, f) != n) ok = false;
  }
  void u32(uint32_t v) {
    // Split by shifts, so the order does not depend on the host: 0x01020304 goes out as 04 03 02
    // 01.
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(b, 4);
  }
  void i64(int64_t v) {
    uint64_t u = uint64_t(v);
    u32(uint32_t(u));
    u32(uint32_t(u >> 32));
  }
};

struct Reader {
  // Only a reference: the vector must outlive the Reader and stay unchanged while pointers from
  // take are in use.
  const std::vector<uint8_t>& data;
  size_t pos = 0;
  bool ok = true;
  const uint8_t* take(size_t n) {
    // pos never passes data.size(), so the subtraction cannot wrap. With 10 bytes, pos 8 and n 4,
    // 2 < 4 fails and pos stays 8.
    if (!ok || data.size() - pos < n) {
      ok = false;
      return nullptr;
    }
    const uint8_t* p = data.data() + pos;
    pos += n;
    return p;
  }
  uint32_t u32() {
    const uint8_t* p = take(4);
    return p ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
             : 0;
  }
  int64_t i64() {
    // Each initializer finishes before the next begins, so the low word is read first, as
    // Writer::i64 wrote it.
    uint64_t lo = u32(), hi = u32();
    return int64_t(lo | hi << 32);
  }
  bool vec(std::vector<uint8_t>* out, size_t limit) {
    uint32_t n = u32();
    // Clearing ok first makes take return null, so an oversized length copies nothing and out
    // keeps what it had.
    if (n > limit) ok = false;
    const uint8_t* p = take(n);
    if (p) out->assign(p, p + n);
    return ok;
  }
};

bool read_file(const char* path, std::vector<uint8_t>* out, bool* missing) {
  *missing = false;
  FILE* f = fopen(path, "rb");
  if (!f) {
    // No file yet is a success with out left empty; the caller tells it from an empty file by
    // missing.
    if (errno == ENOENT) {
      *missing = true;
      return true;
    }
    fprintf(stderr, "kavro-sim: cannot open storage file %s: %s\n", path, strerror(errno));
    return false;
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
  bool ok = !ferror(f);
  fclose(f);
  if (!ok) fprintf(stderr, "kavro-sim: cannot read storage file %s\n", path);
  return ok;
}

}  // namespace

// Tries the very name storage_save will write, and leaves the file at path untouched.
bool storage_writable(const char* path) {
  std::string tmp = std::string(path) + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "kavro-sim: cannot create %s: %s\n", tmp.c_str(), strerror(errno));
    return false;
  }
  fclose(f);
  unlink(tmp.c_str());
  return true;
}

bool storage_save(const char* path, const std::vector<Device>& devices) {
  std::string tmp = std::string(path) + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "kavro-sim: cannot create %s: %s\n", tmp.c_str(), strerror(errno));
    return false;
  }
  Writer w{f};
  w.bytes(kMagic, sizeof kMagic);
  w.u32(uint32_t(devices.size()));
  for (const Device& d : devices) {
    w.u32(d.ip);
    w.bytes(d.record.data(), d.record.size());
    w.i64(d.clock_offset);
    w.u32(uint32_t(d.catalogue.size()));
    w.bytes(d.catalogue.data(), d.catalogue.size());
    w.u32(uint32_t(d.fs_media.size()));
    w.bytes(d.fs_media.data(), d.fs_media.size());
    w.u32(uint32_t(d.blocks.size()));
    for (const auto& [number, block] : d.blocks) {
      w.u32(number);
      w.bytes(block.data(), block.size());
    }
  }
  w.bytes(kTrailer, sizeof kTrailer);
  if (w.ok && fflush(f) != 0) w.ok = false;
  // fflush hands stdio's buffer to the system and fsync pushes it to the disk. Both come before
  // the rename, so that path does not come to name a file whose contents are still on their way.
  if (w.ok && fsync(fileno(f)) != 0) w.ok = false;
  if (fclose(f) != 0) w.ok = false;
  // rename is tried only when every write succeeded; otherwise the previous file stays in place
  // and the temporary one is removed.
  if (!w.ok || rename(tmp.c_str(), path) != 0) {
    fprintf(stderr, "kavro-sim: cannot write storage file %s: %s\n", path, strerror(errno));
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool storage_load(const char* path, std::vector<Device>* stored) {
  stored->clear();
  std::vector<uint8_t> data;
  bool missing;
  if (!read_file(path, &data, &missing)) return false;
  if (missing) return true;
  Reader r{data};
  const uint8_t* magic = r.take(sizeof kMagic);
  if (!magic || memcmp(magic, kMagic, sizeof kMagic) != 0) {
    fprintf(stderr, "kavro-sim: %s is not a simulator storage file\n", path);
    return false;
  }
  uint32_t count = r.u32();
  // Testing r.ok ends the loop at the first short read, so a damaged count of millions does not
  // build millions of devices.
  for (uint32_t i = 0; i < count && r.ok; i++) {
    Device d;
    d.ip = r.u32();
    if (const uint8_t* p = r.take(kRecordSize)) memcpy(d.record.data(), p, kRecordSize);
    d.clock_offset = r.i64();
    r.vec(&d.catalogue, kMaxPayload);
    r.vec(&d.fs_media, kFsMediaSize);
    uint32_t blocks = r.u32();
    for (uint32_t b = 0; b < blocks && r.ok; b++) {
      uint32_t number = r.u32();
      const uint8_t* p = r.take(kBlockSize);
      // Indexing creates the entry; a block number that comes twice keeps its later contents.
      if (p) memcpy(d.blocks[number].data(), p, kBlockSize);
    }
    stored->push_back(std::move(d));
  }
  const uint8_t* trailer = r.take(sizeof kTrailer);
  // Bytes left after the trailer count as damage too, and the list is emptied so that the caller
  // never gets part of the devices.
  if (!r.ok || !trailer || memcmp(trailer, kTrailer, sizeof kTrailer) != 0 ||
      r.pos != data.size()) {
    fprintf(stderr, "kavro-sim: storage file %s is damaged\n", path);
    stored->clear();
    return false;
  }
  return true;
}

}  // namespace kavrosim
