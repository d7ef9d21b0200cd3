// The chunked FS media transfers and the block runs, over the single-request commands.
#include "link/transfer.h"

#include <cstring>

#include "link/commands.h"
#include "services/progress.h"

namespace {

// Needs offset below total, since the unsigned subtraction would wrap otherwise; the loops'
// conditions ensure it. A total of 1000 gives pieces of 480, 480 and 40.
uint32_t piece_at(uint32_t offset, uint32_t total) { return total - offset < kChunk ? total - offset : kChunk; }

void show(uint32_t done, uint32_t total) { progress(static_cast<int32_t>(done), static_cast<int32_t>(total)); }

}  // namespace

bool fs_write(uint32_t target, const uint8_t* src, uint32_t total) {
  for (uint32_t offset = 0; offset < total;) {
    const uint32_t piece = piece_at(offset, total);
    if (!write_fs_block(target, offset, piece, src + offset)) return false;
    offset += piece;
    show(offset, total);
  }
  return true;
}

bool fs_read(uint32_t target, uint8_t* dest, uint32_t from, uint32_t total) {
  // The offsets are absolute, so dest needs room for total bytes even when from is not 0: from 480
  // of 1000 fills dest[480] to dest[999] and leaves the start untouched.
  for (uint32_t offset = from; offset < total;) {
    const uint32_t piece = piece_at(offset, total);
    if (!read_fs_block(target, offset, piece, dest + offset)) return false;
    offset += piece;
    show(offset, total);
  }
  return true;
}

Compare fs_compare(uint32_t target, const uint8_t* expected, uint32_t total) {
  uint8_t piece_read[kChunk];
  for (uint32_t offset = 0; offset < total;) {
    const uint32_t piece = piece_at(offset, total);
    if (!read_fs_block(target, offset, piece, piece_read)) return Compare::failed;
    // Only piece bytes count: after a short last piece the buffer's tail still holds the piece
    // before.
    if (memcmp(piece_read, expected + offset, piece) != 0) return Compare::differs;
    offset += piece;
    show(offset, total);
  }
  return Compare::same;
}

bool write_block_run(uint32_t target, uint32_t first, const uint8_t* src, uint32_t count, uint32_t* at) {
  for (uint32_t k = 0; k < count; ++k) {
    // The size_t factor keeps the byte offset from being computed in 32 bits where size_t is
    // wider.
    if (!write_block(target, first + k, src + size_t{kBlockSize} * k)) {
      *at = first + k;
      return false;
    }
    show(k, count);
  }
  return true;
}

Compare compare_block_run(uint32_t target, uint32_t first, const uint8_t* expected, uint32_t count, uint32_t* at) {
  uint8_t block[kBlockSize];
  // The block number is stored before each read, so both early returns report it; after a full
  // match it is the last block, and with count 0 it stays unset.
  for (uint32_t k = 0; k < count; ++k) {
    *at = first + k;
    if (!read_block(target, first + k, block)) return Compare::failed;
    if (memcmp(block, expected + size_t{kBlockSize} * k, kBlockSize) != 0) return Compare::differs;
    show(k, count);
  }
  return Compare::same;
}
