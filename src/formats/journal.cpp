// The journal index records and the line records: pure layout rules over blocks as the
// device stores them, whoever read the blocks.
#include "formats/journal.h"

#include <cstring>

#include "services/le.h"

// The count carries over between calls, so it must be 0 before the first block; the order check
// then also spans block borders.
bool journal_take_block(const uint8_t block[512], JournalIndex* index) {
  for (int k = 0; k < kIndexRecordsPerBlock; ++k) {
    const uint8_t* r = block + k * kIndexRecordSize;
    if (index->count >= kJournalIndexMax) return false;
    if (le16(r) != kJournalIndexTag) return false;
    const JournalRecord rec{le16(r + 2), le16(r + 4), le32(r + 6), le32(r + 10)};
    if (index->count > 0) {
      const JournalRecord& last = index->rec[index->count - 1];
      // Records may share a date, but a repeated Z number ends the index.
      if (rec.date < last.date || rec.z <= last.z) return false;
    }
    index->rec[index->count++] = rec;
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
  // With no NUL found, n is 52 and this fills the 53rd byte.
  text[n] = 0;
  return n;
}
