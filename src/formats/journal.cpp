// The journal index reader and the line records: pure layout rules, plus the block reads
// through the device commands, so the reader can be driven by a device or by raw bytes.
#include "formats/journal.h"

#include <cstring>

#include "link/commands.h"

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint8_t g_block[512];

}  // namespace

bool journal_take_block(const uint8_t block[512], JournalIndex* index) {
  for (int k = 0; k < kIndexRecordsPerBlock; ++k) {
    const uint8_t* r = block + k * kIndexRecordSize;
    if (index->count >= kJournalIndexMax) return false;
    if (le16(r) != kJournalIndexTag) return false;
    const JournalRecord rec{le16(r + 2), le16(r + 4), le32(r + 6), le32(r + 10)};
    if (index->count > 0) {
      const JournalRecord& last = index->rec[index->count - 1];
      if (rec.date < last.date || rec.z <= last.z) return false;
    }
    index->rec[index->count++] = rec;
  }
  return true;
}

bool journal_read_index(uint32_t target, JournalIndex* index) {
  index->count = 0;
  for (int b = 0; b < kJournalIndexBlocks; ++b) {
    if (!read_block(target, kJournalIndexBlock + static_cast<uint32_t>(b), g_block)) return false;
    if (!journal_take_block(g_block, index)) return true;
  }
  return true;
}

uint32_t journal_line_block(uint64_t line) {
  return kJournalLineBlock + static_cast<uint32_t>(line / kLinesPerBlock);
}

int journal_line_text(const uint8_t block[512], uint64_t line, char text[kLineTextMax + 1]) {
  const uint8_t* from = block + (line % kLinesPerBlock) * kLineRecordSize + kLineTextOffset;
  const void* nul = memchr(from, 0, kLineTextMax);
  const int n = nul ? static_cast<int>(static_cast<const uint8_t*>(nul) - from) : kLineTextMax;
  memcpy(text, from, n);
  text[n] = 0;
  return n;
}
