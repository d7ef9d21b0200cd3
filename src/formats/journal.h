// The electronic journal as the device stores it: the index of Z reports in blocks
// 0x240000 to 0x24005F, with the rules that end it, and the numbered 64-byte line records
// from block 0x240060 on.
#pragma once
#include <cstdint>

constexpr uint32_t kJournalIndexBlock = 0x240000;
constexpr int kJournalIndexBlocks = 96;
constexpr int kIndexRecordsPerBlock = 32;
constexpr int kIndexRecordSize = 16;
constexpr int kJournalIndexMax = kJournalIndexBlocks * kIndexRecordsPerBlock;  // 3,072
constexpr uint16_t kJournalIndexTag = 0x5AE9;

constexpr uint32_t kJournalLineBlock = 0x240060;
constexpr int kLinesPerBlock = 8;
constexpr int kLineRecordSize = 64;
constexpr int kLineTextOffset = 12;
constexpr int kLineTextMax = 52;  // a text without NUL fills the record to its end

// One Z report. The date packs day (bits 0-4), month (5-8) and year less 2000 (9-15), so
// comparing two dates as numbers compares them in time.
struct JournalRecord {
  uint16_t z;
  uint16_t date;
  uint32_t first_line;
  uint32_t line_count;
};

struct JournalIndex {
  JournalRecord rec[kJournalIndexMax];
  int count;
};

inline unsigned journal_day(uint16_t date) { return date & 0x1Fu; }
inline unsigned journal_month(uint16_t date) { return (date >> 5) & 0x0Fu; }
inline unsigned journal_year(uint16_t date) { return date >> 9; }  // less 2000

// Appends the records of one index block in byte order. False at the first record that
// ends the index (a foreign tag, a date earlier than the last record's, a Z number not
// above it, or a full table): neither it nor anything after it is taken. The reader that
// asks the device for the blocks is the E-Journal operation's (ops/journal.h).
bool journal_take_block(const uint8_t block[512], JournalIndex* index);

// Journal line n lies in block 0x240060 + n / 8 at byte (n mod 8) x 64. Line numbers are
// 64-bit because a range ends at first line + line count, which may pass 2^32; the block
// number still fits in 32 bits.
uint32_t journal_line_block(uint64_t line);
// Copies line n's text out of its block, up to the first NUL or the record's end;
// returns its length (0 to 52).
int journal_line_text(const uint8_t block[512], uint64_t line, char text[kLineTextMax + 1]);
