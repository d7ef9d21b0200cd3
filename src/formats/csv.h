// Reading the import's CSV lines: fields with their quoting, the separator choice, header
// recognition, one staged record and its preview row per data line, and the preview's
// character set.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/bcd.h"
#include "formats/importtable.h"

constexpr int kCsvLineSize = 4000;  // a line as the line reader keeps it, with its NUL
// A preview row: every field of a line once, plus the defaults and tabs of 32 columns,
// each character widened to at most 3 bytes of UTF-8.
constexpr int kPreviewRowSize = 3 * (kCsvLineSize + kMaxImportColumns * 32);

// Appends field `wanted` of `line` to `out` (kept NUL-terminated; out_size bytes) and
// returns its character count, or -1 when the line has fewer fields. An empty field leaves
// `out` untouched. A tab inside a field (a quoted one, with the tab separator) is read as one
// blank, as a line break inside a quoted field is, here and in the records: a preview row
// keeps one cell per column and the device gets no control character.
int csv_field(int wanted, const char* line, char* out, char separator, size_t out_size = kCsvLineSize);
// Index of the left-most header field equal to `name` (A to Z in any case), or -1.
int csv_find_column(const char* header, const char* name, char separator);
// The separator choices: 0 to 2 are the positions of the Database imports page's list
// ("Auto detect", "Comma (,)", "Semicolon (;)"), -1 is that list without a selection; tab is
// a choice of the command line only, past the page's three.
constexpr int kCsvSeparatorNone = -1;
constexpr int kCsvSeparatorAuto = 0;
constexpr int kCsvSeparatorComma = 1;
constexpr int kCsvSeparatorSemicolon = 2;
constexpr int kCsvSeparatorTab = 3;
// The separator for the comma (','), semicolon (';') and tab ('\t') choices, others above 0
// (','), or for auto and none the one the header suggests: ';' for a header with a ';' and no
// ',', else ';' when it has fewer commas than full stops, else ','. Never a tab: the page's
// detection is what it always was.
char csv_separator(int choice, const char* header);
// The line ends inside a field whose opening quote stood at the field's start: the field
// goes on in the next line of the file, as spreadsheets write a text with line breaks. A
// quote in the middle of a field quotes only the rest of its own line.
bool csv_quote_open(const char* line, char separator);

// Drops a UTF-8 byte-order mark in front of the header line, in place.
void csv_strip_bom(char* header);
// Sets csv_column of every column from the header; returns how many were found.
int import_recognise_columns(ImportDescriptor* d, const char* header, char separator);
// A line of fewer than 3 characters, or of blanks only, holds no record.
bool csv_line_skipped(const char* line);
// What the number fields of one line say about themselves: the first that cannot be stored
// as written, and the decimal commas. Field texts are kept as read, cut to kNoteTextSize - 1
// bytes (cut_* tells).
constexpr int kNoteTextSize = 48;
struct NumberNotes {
  const ImportColumn* refused = nullptr;
  BcdTextFault fault = BcdTextFault::none;
  char refused_text[kNoteTextSize] = {};
  bool cut_refused = false;
  int commas = 0;                        // fields that look like decimal commas
  const ImportColumn* comma = nullptr;   // the first of them
  char comma_text[kNoteTextSize] = {};
  bool cut_comma = false;
  char comma_stored[kBcdTextSize] = {};  // the number it is stored as, plain
};
// Converts one data line into the record at `record` (record_size bytes) and its
// tab-separated preview row, one cell per file column, shown as preview_utf8 gives it.
// Reads the columns as the last import_recognise_columns set them. notes (may be null) are
// filled in for the BCD fields the line gives.
void import_build_record(const ImportDescriptor* d, const char* line, char separator, uint8_t* record,
                         char* row, size_t row_size, NumberNotes* notes = nullptr);

// The preview's text of field bytes: unchanged when they are valid UTF-8, otherwise read
// as Windows-1253 (the device's code page); a byte that code page leaves undefined shows
// as U+FFFD. Always NUL-terminated; returns the length written.
size_t preview_utf8(const char* in, char* out, size_t out_size);
// The device's bytes of a text read from a UTF-8 file: true, with out filled (at most
// out_size bytes with the NUL), when in is valid UTF-8 holding characters beyond ASCII that
// Windows-1253 has every one of; false (out untouched) for a text to keep as it is read.
bool device_text(const char* in, char* out, size_t out_size);
