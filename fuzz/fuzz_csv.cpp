// Fuzz target: the import's CSV reading over arbitrary file bytes, split into lines the way
// the line reader gives them. Every record built in one pass must hold exactly what
// csv_field and the column conversions give field by field, stay within its record_size
// bytes, and its preview row must be valid UTF-8 within its buffer.
#include <cstdint>
#include <cstring>

#include "formats/csv.h"
#include "formats/importtable.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

char g_header[kHeaderLineSize];
char g_line[kCsvLineSize];
char g_field[kCsvLineSize];
char g_row[kPreviewRowSize + 1];
uint8_t g_record[512 + 64];
uint8_t g_value[kColumnValueSize];

bool valid_utf8(const unsigned char* p) {
  while (*p) {
    int n = *p < 0x80 ? 1 : (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : (*p & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0) return false;
    for (int k = 1; k < n; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += n;
  }
  return true;
}

// One line as read_text_line keeps it: bytes below 32 dropped, at most size - 1 kept.
size_t next_line(const uint8_t* data, size_t size, size_t at, char* out, size_t out_size) {
  size_t stored = 0;
  for (; at < size && data[at] != '\n'; ++at)
    if (data[at] >= 32 && stored < out_size - 1) out[stored++] = static_cast<char>(data[at]);
  out[stored] = 0;
  return at < size ? at + 1 : at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int choice = static_cast<int>(data[0] % 5) - 1;  // -1 (no selection) .. 3
  size_t at = next_line(data, size, 1, g_header, sizeof g_header);
  csv_strip_bom(g_header);
  const char separator = csv_separator(choice, g_header);
  ImportDescriptor& d = items_import();
  static bool staged = import_staging_reset(&d);  // record_size; the buffer itself is not used here
  check(staged);
  if (import_recognise_columns(&d, g_header, separator) == 0) return 0;

  for (int lines = 0; at < size && lines < 64; ++lines) {
    at = next_line(data, size, at, g_line, sizeof g_line);
    if (csv_line_skipped(g_line)) continue;
    memset(g_record, 0xA5, sizeof g_record);
    import_build_record(&d, g_line, separator, g_record, g_row, kPreviewRowSize);
    for (size_t k = static_cast<size_t>(d.record_size); k < sizeof g_record; ++k) check(g_record[k] == 0xA5);
    check(strlen(g_row) < kPreviewRowSize);
    check(valid_utf8(reinterpret_cast<const unsigned char*>(g_row)));

    const uint8_t* slot = g_record;
    for (const ImportColumn* c = d.columns; c->name[0]; ++c) {
      int n = c->source == kSourceInternal || c->csv_column < 0
                  ? -1
                  : csv_field(c->csv_column, g_line, g_field, separator, sizeof g_field);
      memset(g_value, 0, sizeof g_value);
      if (n <= 0) column_default(c, g_value);
      else column_from_text(c, g_field, g_value);
      check(memcmp(slot, g_value, static_cast<size_t>(column_width(c))) == 0);
      slot += column_width(c);
    }
  }
  return 0;
}
