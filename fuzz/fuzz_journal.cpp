// Fuzz target: the journal index reader over arbitrary index blocks, and the line texts of
// arbitrary line blocks. It links the journal sources (the layout rules and the operations
// that read the device) with its own read_block, so the device is the input itself.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/journal.h"
#include "link/commands.h"
#include "ops/journal.h"
#include "services/boxes.h"
#include "services/busy.h"
#include "services/log.h"

namespace {

const uint8_t* g_data;
size_t g_size;
int g_fail_at;     // the index of the block read that fails, -1 for none
int g_reads;       // blocks asked for so far
bool g_out_of_order;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Block k of the input; bytes beyond the input read as an erased device does.
void input_block(int k, uint8_t dest[512]) {
  memset(dest, 0xFF, 512);
  const size_t at = static_cast<size_t>(k) * 512;
  if (at < g_size) memcpy(dest, g_data + at, g_size - at < 512 ? g_size - at : 512);
}

// What the index should hold: records taken in one flat run over the blocks the reader
// could see, independent of how it walks them.
int expected_count(int blocks_seen) {
  int n = 0;
  uint16_t last_z = 0, last_date = 0;
  uint8_t block[512];
  for (int b = 0; b < blocks_seen; ++b) {
    input_block(b, block);
    for (int k = 0; k < kIndexRecordsPerBlock; ++k) {
      const uint8_t* r = block + 16 * k;
      const uint16_t tag = static_cast<uint16_t>(r[0] | r[1] << 8);
      const uint16_t z = static_cast<uint16_t>(r[2] | r[3] << 8);
      const uint16_t date = static_cast<uint16_t>(r[4] | r[5] << 8);
      if (tag != kJournalIndexTag || (n > 0 && (date < last_date || z <= last_z))) return n;
      last_z = z;
      last_date = date;
      ++n;
    }
  }
  return n;
}

JournalIndex g_index;

}  // namespace

bool read_block(uint32_t, uint32_t block, uint8_t dest[512]) {
  if (block != kJournalIndexBlock + static_cast<uint32_t>(g_reads)) g_out_of_order = true;
  const int k = g_reads++;
  if (k == g_fail_at) {
    memset(dest, 0x5A, 256);  // a failed read may leave the low half behind
    return false;
  }
  input_block(k, dest);
  return true;
}

// The rest of the journal operations (the download and the erase) is not driven here.
bool erase_journal(uint32_t) { return false; }
ReportTo::ReportTo(Reporter&) : before_(nullptr) {}
ReportTo::~ReportTo() {}
void busy_text(int, const char*, ...) {}
void busy_hide() {}
int log_line(const char*, ...) { return 0; }
int info_box(Dialog*, const char*, ...) { return 0; }
int error_box(Dialog*, const char*, ...) { return 0; }

// Layout of an input: one byte naming the block read that fails (values from 96 on: none),
// then the index blocks one after another. The same bytes also serve as line blocks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_fail_at = data[0] < kJournalIndexBlocks ? data[0] : -1;
  g_data = data + 1;
  g_size = size - 1;
  g_reads = 0;
  g_out_of_order = false;
  g_index.count = 12345;

  const bool ok = journal_read_index(0x0100007Fu, &g_index);
  check(!g_out_of_order);
  check(g_reads >= 1 && g_reads <= kJournalIndexBlocks);
  check(ok == (g_fail_at == -1 || g_reads - 1 != g_fail_at));
  check(g_index.count >= 0 && g_index.count <= kJournalIndexMax);
  if (ok) {
    const int expected = expected_count(g_reads);
    check(g_index.count == expected);
    // A read stops exactly when a record ends the index, or after the last block.
    check(g_reads == kJournalIndexBlocks || expected < g_reads * kIndexRecordsPerBlock);
    check(expected_count(g_reads - 1) == (g_reads - 1) * kIndexRecordsPerBlock);
  }
  for (int k = 1; k < g_index.count; ++k) {
    check(g_index.rec[k].z > g_index.rec[k - 1].z);
    check(g_index.rec[k].date >= g_index.rec[k - 1].date);
  }
  for (int k = 0; k < g_index.count; ++k) {
    const JournalRecord& r = g_index.rec[k];
    const uint64_t end = uint64_t{r.first_line} + r.line_count;
    check(journal_line_block(end) >= kJournalLineBlock);  // no wrap for any range end
  }

  uint8_t block[512];
  input_block(0, block);
  char text[kLineTextMax + 1];
  for (uint64_t line = 0; line < 8; ++line) {
    const int n = journal_line_text(block, line * 0x9E3779B97F4A7C15ull, text);
    check(n >= 0 && n <= kLineTextMax && text[n] == 0 && strlen(text) == static_cast<size_t>(n));
  }
  return 0;
}
