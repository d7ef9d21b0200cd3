// Items records as the import's own CSV file: each column's stored bytes as the text the
// import reads back to the same bytes, the header row and one line a record, and whether an
// import of that line gives the record back as it is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/importtable.h"

constexpr char kItemsCsvSeparator = ';';
// A column's text: a text field's bytes widened to UTF-8 (at most 3 bytes each) or a number.
constexpr int kColumnTextSize = 3 * kColumnValueSize + 1;
// One line: every column quoted with its quotes doubled, the separators and "\r\n".
constexpr int kItemsCsvLineSize = kMaxImportColumns * (2 * kColumnTextSize + 3) + 3;

// The bytes of one record of the table: the sum of its columns' widths.
int import_record_size(const ImportColumn* columns);

// The text of a column's stored value (column_width bytes at value) that the import converts
// back: a text up to its NUL, as preview_utf8 shows it; an integer in decimal as the preview
// shows it; a number with its own decimals, '.' and no separators. Returns true when an
// import of that text gives exactly these bytes back (an empty text gives the column's
// default; the line reader drops control characters, and a line break becomes a blank).
bool column_to_text(const ImportColumn* column, const uint8_t* value, char* text, size_t size);

// The header row: the titles of the file columns in table order, separated by ';', then
// "\r\n". Returns the length written (out is kept NUL-terminated).
size_t items_csv_header(const ImportColumn* columns, char* out, size_t size);
// One record's line in the header's columns, a field quoted where it holds a ';', a '"' or a
// line break, then "\r\n". lost (may be null) is set to the first column, internal ones
// included, whose bytes an import of the line does not give back, or to null when it gives
// the whole record back. Returns the length written.
size_t items_csv_line(const ImportColumn* columns, const uint8_t* record, char* out, size_t size,
                      const ImportColumn** lost);
