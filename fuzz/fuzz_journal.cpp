// Fuzz target: the E-Journal index read (journal_read_index, through the link) over arbitrary
// index blocks, and the line texts of arbitrary line blocks; the terminal behind the scripted
// endpoint answers each half-block read from the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "formats/journal.h"
#include "fuzz_check.h"
#include "link/link_settings.h"
#include "ops/journal.h"
#include "script_net.h"
#include "services/le.h"

namespace {

constexpr uint32_t kDevice = 0x0100007F;  // 127.0.0.1

const uint8_t* g_data;
size_t g_size;
int g_fail_at;     // the index of the block read that the terminal refuses, -1 for none
int g_fail_half;   // and which half of it
int g_reads;       // blocks asked for so far
bool g_out_of_order;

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
      const uint16_t tag = le16(r), z = le16(r + 2), date = le16(r + 4);
      if (tag != kJournalIndexTag || (n > 0 && (date < last_date || z <= last_z))) return n;
      last_z = z;
      last_date = date;
      ++n;
    }
  }
  return n;
}

// The terminal: each half read answered at once, from the input's blocks in order.
void answer(uint32_t to, const uint8_t* req, size_t len) {
  FUZZ_CHECK(to == kDevice && len == 7 && req[1] == 0x43 && req[6] < 2);
  const uint32_t block = le32(req + 2);
  const int half = req[6];
  if (block != kJournalIndexBlock + static_cast<uint32_t>(g_reads - (half == 1))) g_out_of_order = true;
  const int k = static_cast<int>(block - kJournalIndexBlock);
  if (half == 0) ++g_reads;
  if (k < 0 || k >= kJournalIndexBlocks) return;
  uint8_t reply[2 + 256] = {'~', 1};
  uint8_t whole[512];
  input_block(k, whole);
  memcpy(reply + 2, whole + 256 * half, 256);
  if (k == g_fail_at && half == g_fail_half) reply[1] = 0;
  net_arrive(net_now() + 200, kDevice, reply, sizeof reply);
}

}  // namespace

// Layout of an input: one byte naming the block read that the terminal refuses (bits 0-6,
// values from 96 on: none; bit 7: its high half), then the index blocks one after another.
// The same bytes also serve as line blocks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_fail_at = (data[0] & 0x7F) < kJournalIndexBlocks ? data[0] & 0x7F : -1;
  g_fail_half = data[0] >> 7;
  g_data = data + 1;
  g_size = size - 1;
  g_reads = 0;
  g_out_of_order = false;
  link_reset_endpoint();
  net_reset(answer);
  Told told;
  ReportTo to(told);
  auto index = std::make_unique<JournalIndex>();
  index->count = 12345;

  const bool ok = journal_read_index(kDevice, index.get());
  FUZZ_CHECK(!g_out_of_order);
  FUZZ_CHECK(g_reads >= 1 && g_reads <= kJournalIndexBlocks);
  FUZZ_CHECK(ok == (g_fail_at == -1 || g_reads - 1 != g_fail_at));
  if (!ok) {
    char line[64];
    snprintf(line, sizeof line, "-- Failed reading %c-block 0x%04lX", g_fail_half ? 'H' : 'L',
             static_cast<unsigned long>(kJournalIndexBlock + static_cast<uint32_t>(g_fail_at)));
    FUZZ_CHECK(told.lines.size() == 1 && told.lines[0] == line);
  } else {
    FUZZ_CHECK(told.lines.empty());
  }
  FUZZ_CHECK(index->count >= 0 && index->count <= kJournalIndexMax);
  if (ok) {
    const int expected = expected_count(g_reads);
    FUZZ_CHECK(index->count == expected);
    // A read stops exactly when a record ends the index, or after the last block.
    FUZZ_CHECK(g_reads == kJournalIndexBlocks || expected < g_reads * kIndexRecordsPerBlock);
    FUZZ_CHECK(expected_count(g_reads - 1) == (g_reads - 1) * kIndexRecordsPerBlock);
  }
  for (int k = 1; k < index->count; ++k) {
    FUZZ_CHECK(index->rec[k].z > index->rec[k - 1].z);
    FUZZ_CHECK(index->rec[k].date >= index->rec[k - 1].date);
  }
  for (int k = 0; k < index->count; ++k) {
    const JournalRecord& r = index->rec[k];
    const uint64_t end = uint64_t{r.first_line} + r.line_count;
    FUZZ_CHECK(journal_line_block(end) >= kJournalLineBlock);  // no wrap for any range end
  }

  uint8_t block[512];
  input_block(0, block);
  char text[kLineTextMax + 1];
  for (uint64_t line = 0; line < 8; ++line) {
    const int n = journal_line_text(block, line * 0x9E3779B97F4A7C15ull, text);
    FUZZ_CHECK(n >= 0 && n <= kLineTextMax && text[n] == 0 && strlen(text) == static_cast<size_t>(n));
  }
  return 0;
}
