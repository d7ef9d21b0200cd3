// The device's storage unit: every area of its storage is a run of 512-byte blocks,
// addressed by a 32-bit block number and moved over the wire as two 256-byte halves.
#pragma once
#include <cstdint>

constexpr int kBlockSize = 512;
constexpr int kHalfBlockSize = 256;
constexpr uint32_t kLastBlock = 0xFFFFFFFFu;

// Blocks needed for `bytes` bytes.
constexpr uint32_t blocks_for(uint64_t bytes) {
  return static_cast<uint32_t>((bytes + kBlockSize - 1) / kBlockSize);
}

// Whether a run of count blocks from first stays within the block numbers (a run past
// the last one would wrap to block 0). A run of none always does.
constexpr bool run_fits(uint32_t first, uint64_t count) {
  return count == 0 || uint64_t{first} + count - 1 <= kLastBlock;
}
