// The progress bar: a percentage of work done, and the bar of a run that moves blocks.
#pragma once
#include <cstdint>

void progress(int32_t done, int32_t total);
int progress_position(int32_t done, int32_t total);  // the percentage progress() sets

// The bar of a run that moves blocks: blocks done of blocks to do, set only when its figure
// changes (a run moves thousands of blocks).
struct BlockProgress {
  uint64_t done = 0;
  uint64_t total = 0;
  int shown = -1;
};
void block_progress_start(BlockProgress& p, uint64_t total);  // the bar at 0
void block_progress_add(BlockProgress& p, uint64_t more);      // work found on the way
void block_progress_step(BlockProgress& p);                    // one more block done
void block_progress_end(BlockProgress& p, bool complete);      // 100 when complete, else 0
