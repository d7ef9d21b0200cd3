// What an imported device record looks like: the import descriptor of the Items database,
// its column table in record order, the column kinds and their conversions, the staging
// buffer the records are laid out in as device blocks, and the imported-records bitmap.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kImportNameSize = 120;
constexpr int kHeaderLineSize = 4000;
constexpr int kColumnValueSize = 200;   // the value buffer a column is converted into
constexpr int kImportBitmapSize = 8192; // 65,536 record bits
constexpr int kMaxImportColumns = 32;

enum : int32_t {
  kColumnText = 0,
  kColumnByte = 1,
  kColumnWord = 2,
  kColumnLong = 3,
  kColumnBcd = 4,
  kColumnByteIndex = 5,
  kColumnWordIndex = 6,
};

enum : int32_t { kSourceInternal = 1, kSourceFile = 2 };

struct ImportColumn {
  const char* name;  // a leading '<' marks a text-like, left-aligned column; '_' an internal one
  int32_t kind;
  int32_t preview_width;
  int32_t csv_column;  // CSV field feeding the column, -1 for none; set at every parse
  int32_t text_length;
  int32_t min_value, max_value;
  int32_t default_value;
  const char* min_text;
  const char* max_text;
  const char* default_text;
  int32_t decimals;
  int32_t source;
};

struct ImportDescriptor {
  char name[kImportNameSize];
  char header_line[kHeaderLineSize];
  ImportColumn* columns;  // ended by a row with an empty name
  int32_t record_size;
  int32_t record_count;
  int32_t max_records;
  int32_t records_per_block;
  uint8_t* staging;
  uint32_t clear_statistics;
};

// The staging buffer holds record_size x max_records x 2 bytes of the Items table.
constexpr size_t kStagingSize = 140u * 10000u * 2u;

ImportDescriptor& items_import();   // the one importable database
uint8_t* import_bitmap();           // kImportBitmapSize bytes

int column_width(const ImportColumn* column);  // 0 for a kind outside 0 to 6
void column_default(const ImportColumn* column, uint8_t value[kColumnValueSize]);
void column_from_text(const ImportColumn* column, const char* text, uint8_t value[kColumnValueSize]);
// Valid until the next call.
const char* column_preview_text(const ImportColumn* column, const uint8_t* value);
// The column's name as the CSV header and the preview title carry it: without the '<'.
const char* column_title(const ImportColumn* column);

// Starts a parse: clears the bitmap and the count, recomputes record_size and
// records_per_block from the column table, and zero-fills the staging buffer. False when
// the records do not fit the staging buffer or a block.
bool import_staging_reset(ImportDescriptor* d);
// Where record i lies in the staging buffer: block i / records_per_block, then its slot.
size_t import_record_offset(const ImportDescriptor* d, int32_t record);
void import_mark_record(int32_t record);
