// The import's CSV reading: field splitting with quotes, the separator choice, header
// recognition, record building and the preview's character set. Knows nothing of files
// or controls; the Database imports page feeds it the lines.
#include "formats/csv.h"

#include <cstdio>
#include <cstring>

#include "formats/bcd.h"

namespace {

char g_field[kCsvLineSize];
uint8_t g_value[kColumnValueSize];

// Header recognition prepares each column's default once per parse, since most lines of a
// large file leave many columns to their defaults.
struct ColumnDefault {
  uint8_t value[kColumnValueSize];
  char preview[kBcdGroupedTextSize + kColumnValueSize];
};
ColumnDefault g_defaults[kMaxImportColumns];
int g_fields_used = 0;  // 1 + the highest CSV field any column reads

// A data line split once: the text of each field, NUL-terminated, one after another.
char g_texts[3 * kCsvLineSize];
int g_starts[kCsvLineSize];
int g_counts[kCsvLineSize];

bool ascii_equal_nocase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
    char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// Windows-1253 bytes 0x80 to 0xFF as Unicode; 0 where the code page defines nothing.
const uint16_t kCp1253High[128] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0,      0x2030, 0,      0x2039, 0,
    0,      0,      0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0,      0x2122,
    0,      0x203A, 0,      0,      0,      0,      0x00A0, 0x0385, 0x0386, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0,      0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x2015, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x0384, 0x00B5, 0x00B6, 0x00B7, 0x0388, 0x0389, 0x038A, 0x00BB, 0x038C, 0x00BD, 0x038E, 0x038F, 0x0390,
    0x0391, 0x0392, 0x0393, 0x0394, 0x0395, 0x0396, 0x0397, 0x0398, 0x0399, 0x039A, 0x039B, 0x039C, 0x039D,
    0x039E, 0x039F, 0x03A0, 0x03A1, 0,      0x03A3, 0x03A4, 0x03A5, 0x03A6, 0x03A7, 0x03A8, 0x03A9, 0x03AA,
    0x03AB, 0x03AC, 0x03AD, 0x03AE, 0x03AF, 0x03B0, 0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B5, 0x03B6, 0x03B7,
    0x03B8, 0x03B9, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BE, 0x03BF, 0x03C0, 0x03C1, 0x03C2, 0x03C3, 0x03C4,
    0x03C5, 0x03C6, 0x03C7, 0x03C8, 0x03C9, 0x03CA, 0x03CB, 0x03CC, 0x03CD, 0x03CE, 0,
};

// Length of the UTF-8 sequence at p (1 to 4), or 0 when it is not well-formed.
int utf8_sequence(const unsigned char* p) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  int n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  for (int k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[k] & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

bool valid_utf8(const char* text) {
  for (auto p = reinterpret_cast<const unsigned char*>(text); *p;) {
    int n = utf8_sequence(p);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

size_t put_utf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | cp >> 6);
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | cp >> 12);
  out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  return 3;
}

// Appends a cell (and the tab before every cell but the first) to the row.
void append_cell(char* row, size_t row_size, size_t* len, const char* text) {
  if (*len > 0 && *len + 1 < row_size) {
    row[(*len)++] = '\t';
    row[*len] = 0;
  }
  if (*len < row_size) *len += preview_utf8(text, row + *len, row_size - *len);
}

// Keeps the start of a field text for a message, never half a UTF-8 character; true when cut.
bool keep_note(char* out, const char* text) {
  size_t n = strlen(text);
  const bool cut = n >= static_cast<size_t>(kNoteTextSize);
  if (cut) {
    n = kNoteTextSize - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(out, text, n);
  out[n] = 0;
  return cut;
}

void note_number(NumberNotes* notes, const ImportColumn* c, const char* text, const uint8_t* value) {
  if (!notes->refused) {
    const BcdTextFault fault = bcd_text_fault(text);
    if (fault != BcdTextFault::none) {
      notes->refused = c;
      notes->fault = fault;
      notes->cut_refused = keep_note(notes->refused_text, text);
    }
  }
  if (!bcd_text_decimal_comma(text)) return;
  if (notes->commas++ > 0) return;
  notes->comma = c;
  notes->cut_comma = keep_note(notes->comma_text, text);
  bcd_to_text(value, -1, notes->comma_stored);
}

}  // namespace

namespace {

// The one walk over a line that both csv_field and the record builder use: `take` gets
// every character of the fields, `end` each field's end, so both read a line alike.
template <typename Take, typename End>
void csv_walk(const char* line, char separator, Take take, End end) {
  int field = 0;
  bool quoted = false;
  bool field_start = true;
  for (const char* p = line;; ++p) {
    const char c = *p;
    if (c == 0) {
      end(field, true);
      return;
    }
    if (c == separator && !quoted) {
      if (!end(field, false)) return;
      ++field;
      field_start = true;
      continue;
    }
    if (c == '"') {
      // A quote that opens a field always opens the quotes, so the empty quoted field ""
      // stays empty and """" holds one quote, as spreadsheet programs write them.
      if (!field_start && p[1] == '"') {
        ++p;
      } else {
        quoted = !quoted;
        field_start = false;
        continue;
      }
    }
    field_start = false;
    take(field, c == '\t' ? ' ' : c);
  }
}

}  // namespace

int csv_field(int wanted, const char* line, char* out, char separator, size_t out_size) {
  int count = 0, result = -1;
  csv_walk(
      line, separator,
      [&](int field, char c) {
        if (field == wanted && static_cast<size_t>(count) + 1 < out_size) {
          out[count++] = c;
          out[count] = 0;
        }
      },
      [&](int field, bool) {
        if (field != wanted) return field < wanted;
        result = count;
        return false;
      });
  return result;
}

int csv_find_column(const char* header, const char* name, char separator) {
  for (int index = 0;; ++index) {
    int n = csv_field(index, header, g_field, separator, sizeof g_field);
    if (n < 0) return -1;
    if (n == 0) continue;
    if (ascii_equal_nocase(g_field, name)) return index;
  }
}

char csv_separator(int choice, const char* header) {
  if (choice == kCsvSeparatorComma) return ',';
  if (choice == kCsvSeparatorSemicolon) return ';';
  if (choice == kCsvSeparatorTab) return '\t';
  if (choice > kCsvSeparatorAuto) return ',';
  int commas = 0, stops = 0, semicolons = 0;
  for (const char* p = header; *p; ++p) {
    commas += *p == ',';
    stops += *p == '.';
    semicolons += *p == ';';
  }
  if (semicolons > 0 && commas == 0) return ';';
  return commas < stops ? ';' : ',';
}

bool csv_quote_open(const char* line, char separator) {
  bool quoted = false, opened_at_start = false, field_start = true;
  for (const char* p = line; *p; ++p) {
    const char c = *p;
    if (c == separator && !quoted) {
      field_start = true;
      continue;
    }
    if (c == '"') {
      // The same reading of quotes as csv_walk: "" inside a field is one literal quote.
      if (!field_start && p[1] == '"') {
        ++p;
      } else {
        quoted = !quoted;
        if (quoted) opened_at_start = field_start;
      }
    }
    field_start = false;
  }
  return quoted && opened_at_start;
}

void csv_strip_bom(char* header) {
  if (strncmp(header, "\xEF\xBB\xBF", 3) == 0) memmove(header, header + 3, strlen(header + 3) + 1);
}

int import_recognise_columns(ImportDescriptor* d, const char* header, char separator) {
  int found = 0, n = 0;
  g_fields_used = 0;
  for (ImportColumn* c = d->columns; c->name[0] && n < kMaxImportColumns; ++c, ++n) {
    c->csv_column = csv_find_column(header, column_title(c), separator);
    if (c->csv_column != -1) ++found;
    // A line holds fewer fields than kCsvLineSize; a column further right never gets one.
    if (c->source != kSourceInternal && c->csv_column >= g_fields_used && c->csv_column < kCsvLineSize)
      g_fields_used = c->csv_column + 1;
    ColumnDefault& def = g_defaults[n];
    memset(def.value, 0, sizeof def.value);
    column_default(c, def.value);
    snprintf(def.preview, sizeof def.preview, "%s", column_preview_text(c, def.value));
  }
  return found;
}

bool csv_line_skipped(const char* line) {
  if (strlen(line) < 3) return true;
  for (const char* p = line; *p; ++p)
    if (*p != ' ') return false;
  return true;
}

void import_build_record(const ImportDescriptor* d, const char* line, char separator, uint8_t* record, char* row,
                         size_t row_size, NumberNotes* notes) {
  // Split the fields the columns read, once, by the rules of csv_field.
  int fields = 0;
  size_t used = 0;
  if (g_fields_used > 0) {
    g_starts[0] = 0;
    g_counts[0] = 0;
    csv_walk(
        line, separator,
        [&](int field, char c) {
          // Room stays for the NUL of every field the columns read.
          if (field < g_fields_used && used + kCsvLineSize + 1 < sizeof g_texts) {
            g_texts[used++] = c;
            ++g_counts[field];
          }
        },
        [&](int field, bool) {
          if (field >= g_fields_used) return false;
          g_texts[used++] = 0;
          fields = field + 1;
          if (field + 1 < g_fields_used) {
            g_starts[field + 1] = static_cast<int>(used);
            g_counts[field + 1] = 0;
          }
          return field + 1 < g_fields_used;
        });
  }

  size_t len = 0;
  if (row_size) row[0] = 0;
  int n = 0;
  for (const ImportColumn* c = d->columns; c->name[0] && n < kMaxImportColumns; ++c, ++n) {
    const bool internal = c->source == kSourceInternal;
    const int field = internal ? -1 : c->csv_column;
    const int width = column_width(c);
    if (field < 0 || field >= fields || g_counts[field] == 0) {
      memcpy(record, g_defaults[n].value, static_cast<size_t>(width));
      if (!internal) append_cell(row, row_size, &len, g_defaults[n].preview);
    } else {
      const char* text = g_texts + g_starts[field];
      append_cell(row, row_size, &len, text);
      memset(g_value, 0, sizeof g_value);
      // The preview shows the text as read; the device keeps its own code page.
      char local[kCsvLineSize];
      if (c->kind == kColumnText && device_text(text, local, sizeof local)) column_from_text(c, local, g_value);
      else column_from_text(c, text, g_value);
      memcpy(record, g_value, static_cast<size_t>(width));
      if (notes && c->kind == kColumnBcd) note_number(notes, c, text, g_value);
    }
    record += width;
  }
}

bool device_text(const char* in, char* out, size_t out_size) {
  if (out_size == 0 || !valid_utf8(in)) return false;
  bool wide = false;
  size_t len = 0;
  for (auto p = reinterpret_cast<const unsigned char*>(in); *p;) {
    const int n = utf8_sequence(p);
    uint32_t cp = p[0];
    if (n > 1) {
      cp = p[0] & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
      for (int k = 1; k < n; ++k) cp = cp << 6 | (p[k] & 0x3F);
    }
    unsigned char byte = static_cast<unsigned char>(cp);
    if (cp >= 0x80) {
      wide = true;
      int found = -1;
      for (int b = 0; b < 128 && found < 0; ++b)
        if (kCp1253High[b] == cp) found = b;
      if (found < 0) return false;  // a character the device cannot show: kept as read
      byte = static_cast<unsigned char>(0x80 + found);
    }
    if (len + 1 >= out_size) break;
    out[len++] = static_cast<char>(byte);
    p += n;
  }
  out[len] = 0;
  return wide;
}

size_t preview_utf8(const char* in, char* out, size_t out_size) {
  if (out_size == 0) return 0;
  size_t len = 0;
  if (valid_utf8(in)) {
    len = strlen(in);
    if (len >= out_size) {
      len = out_size - 1;
      // Never cut a character in two.
      while (len > 0 && (static_cast<unsigned char>(in[len]) & 0xC0) == 0x80) --len;
    }
    memcpy(out, in, len);
    out[len] = 0;
    return len;
  }
  for (auto p = reinterpret_cast<const unsigned char*>(in); *p; ++p) {
    uint32_t cp = *p < 0x80 ? *p : kCp1253High[*p - 0x80];
    if (cp == 0) cp = 0xFFFD;
    char utf8[3];
    size_t n = put_utf8(cp, utf8);
    if (len + n >= out_size) break;
    memcpy(out + len, utf8, n);
    len += n;
  }
  out[len] = 0;
  return len;
}
