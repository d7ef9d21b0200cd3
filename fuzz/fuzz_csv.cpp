// Fuzz target: the import's CSV reading over arbitrary file bytes, line by line with the services'
// line reader: each record built holds what csv_field and the column conversions give field by
// field, within record_size bytes, and its preview row and number notes stay within theirs.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "formats/csv.h"
#include "formats/importtable.h"
#include "fuzz_check.h"

namespace {

char g_header[kHeaderLineSize];
char g_line[kCsvLineSize];
char g_field[kCsvLineSize];
char g_row[kPreviewRowSize + 1];
uint8_t g_record[512 + 64];
uint8_t g_value[kColumnValueSize];

// Checks structure only: a lead byte sets the length and the rest must be continuation bytes, so
// 0xC3 needs one more byte of the form 10xxxxxx. A sequence cut off by the terminator fails there,
// since 0 is no continuation byte, and the walk never passes the end.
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

bool terminated(const char* text, size_t size) { return memchr(text, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The remainder 0 to 4 is shifted down by one, so a first byte of 7 gives 2 and then choice 1.
  const int choice = static_cast<int>(data[0] % 5) - 1;  // -1 (no selection) .. 3
  FILE* file = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
  if (!file) return 0;
  struct Closer {
    FILE* f;
    ~Closer() { fclose(f); }
  } closer{file};
  if (!read_text_line(file, g_header, sizeof g_header)) return 0;
  csv_strip_bom(g_header);
  const char separator = csv_separator(choice, g_header);
  ImportDescriptor& d = items_import();
  // Being static, the reset runs once per process, and later inputs reuse the descriptor it
  // prepared.
  static bool staged = import_staging_reset(&d);  // record_size; the buffer itself is not used here
  FUZZ_CHECK(staged);
  if (import_recognise_columns(&d, g_header, separator) == 0) return 0;

  for (int lines = 0; lines < 64 && read_text_line(file, g_line, sizeof g_line); ++lines) {
    if (csv_line_skipped(g_line)) continue;
    // Refilled for every line, so that bytes left by an earlier record cannot pass for this one's
    // and a write past record_size shows as a changed 0xA5.
    memset(g_record, 0xA5, sizeof g_record);
    NumberNotes notes;
    import_build_record(&d, g_line, separator, g_record, g_row, kPreviewRowSize, &notes);
    FUZZ_CHECK(terminated(notes.refused_text, sizeof notes.refused_text));
    FUZZ_CHECK(terminated(notes.comma_text, sizeof notes.comma_text));
    FUZZ_CHECK(terminated(notes.comma_stored, sizeof notes.comma_stored));
    FUZZ_CHECK((notes.refused == nullptr) == (notes.fault == BcdTextFault::none));
    FUZZ_CHECK((notes.comma == nullptr) == (notes.commas == 0));
    for (size_t k = static_cast<size_t>(d.record_size); k < sizeof g_record; ++k) FUZZ_CHECK(g_record[k] == 0xA5);
    FUZZ_CHECK(strlen(g_row) < kPreviewRowSize);
    FUZZ_CHECK(valid_utf8(reinterpret_cast<const unsigned char*>(g_row)));

    const uint8_t* slot = g_record;
    // The column table ends at an empty name. Each column takes its width in the record, mapped or
    // not, so slot moves on every turn.
    for (const ImportColumn* c = d.columns; c->name[0]; ++c) {
      int n = c->source == kSourceInternal || c->csv_column < 0
                  ? -1
                  : csv_field(c->csv_column, g_line, g_field, separator, sizeof g_field);
      memset(g_value, 0, sizeof g_value);
      // An unmapped or internal column (-1) and an empty field (0) both expect the column's
      // default.
      if (n <= 0) column_default(c, g_value);
      else column_from_text(c, g_field, g_value);
      FUZZ_CHECK(memcmp(slot, g_value, static_cast<size_t>(column_width(c))) == 0);
      slot += column_width(c);
    }
  }
  return 0;
}
